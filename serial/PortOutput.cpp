// A port's output queue: bytes and DTR changes in order, the bound, the
// ceiling, and the stuck-device rule.
#include "serial/PortOutput.h"

#include <algorithm>
#include <cstring>

PortOutput::PortOutput(Device device) : m_device(std::move(device))
{
}

void PortOutput::Write(const BYTE* bytes, size_t count)
{
    if (count == 0)
        return;
    if (!Idle()) {
        Append(bytes, count);
        return;
    }
    bool failed = false;
    const size_t taken = WriteNow(bytes, count, failed);
    if (taken == count) {
        m_stuck = false;  // the device takes all it is offered again
        return;
    }
    // A failed device loses what it did not take, and so does a stuck one.
    if (failed || m_stuck)
        Lose(count - taken);
    else
        Append(bytes + taken, count - taken);
}

// With nothing waiting: the device gets the bytes piece by piece for as
// long as it takes each whole. The count it took.
size_t PortOutput::WriteNow(const BYTE* bytes, size_t count, bool& failed)
{
    size_t done = 0;
    while (done < count) {
        const size_t piece = std::min(count - done, COM_PIECE_SIZE);
        const long taken = m_device.writeNow(bytes + done, piece);
        failed = taken == kFailed;
        const size_t took = failed ? 0 : std::min(static_cast<size_t>(taken), piece);
        m_taken += took;
        done += took;
        if (took < piece)
            break;
    }
    return done;
}

void PortOutput::WriteOwnText(const BYTE* bytes, size_t count)
{
    // A host that keeps asking for answers it never reads must not make the
    // queue grow without end.
    if (Waiting() > 0 && Waiting() + count > COM_OUTPUT_CEILING) {
        Lose(count);
        return;
    }
    Write(bytes, count);
}

void PortOutput::SetDtr(bool on)
{
    if (Idle())
        m_device.setDtr(on);
    else
        m_dtrChanges.push_back({m_taken + Waiting(), on});
}

void PortOutput::SetDtrNow(bool on)
{
    m_dtrChanges.clear();
    m_device.setDtr(on);
}

void PortOutput::Discard()
{
    GiveUp(Waiting());
    m_dtrChanges.clear();
}

bool PortOutput::HoldsCallerBack()
{
    if (Waiting() < COM_OUTPUT_BOUND)
        return false;
    m_roomWanted = true;
    return true;
}

bool PortOutput::HangUpWaiting() const
{
    return std::any_of(m_dtrChanges.begin(), m_dtrChanges.end(), [](const DtrChange& c) { return !c.on; });
}

size_t PortOutput::NextPiece(BYTE* dest)
{
    MakeDueDtrChanges();
    size_t count = std::min(Waiting(), COM_PIECE_SIZE);
    if (!m_dtrChanges.empty())
        count = std::min(count, static_cast<size_t>(m_dtrChanges.front().at - m_taken));
    if (count > 0)
        std::memcpy(dest, m_bytes.data() + m_head, count);
    m_pieceSize = count;
    return count;
}

void PortOutput::PieceWritten(size_t written, WriteResult result)
{
    Take(written);
    switch (result) {
    case WriteResult::Done:
        m_stalledMs = 0;
        m_stuck = false;
        break;
    case WriteResult::TimedOut: OnTimedOut(); break;
    case WriteResult::Failed: GiveUpAll(); break;
    }
    TellRoom();
}

// A short piece times out soon; the device is stuck only once its writes
// have timed out for as long as a whole piece may take. Until then what was
// not taken is offered again.
void PortOutput::OnTimedOut()
{
    m_stalledMs += WriteTimeoutMs(m_pieceSize);
    if (m_stalledMs < WriteTimeoutMs(COM_PIECE_SIZE))
        return;
    m_stalledMs = 0;
    m_stuck = true;
    GiveUpAll();
}

void PortOutput::Append(const BYTE* bytes, size_t count)
{
    if (m_head > 0 && m_head >= Waiting()) {
        m_bytes.erase(0, m_head);
        m_head = 0;
    }
    m_bytes.append(reinterpret_cast<const char*>(bytes), count);
}

void PortOutput::Take(size_t count)
{
    count = std::min(count, Waiting());
    m_head += count;
    m_taken += count;
    if (m_head == m_bytes.size()) {
        m_bytes.clear();
        m_head = 0;
    }
}

// Queued bytes that will never reach the device.
void PortOutput::GiveUp(size_t count)
{
    if (count == 0)
        return;
    Take(count);
    Lose(count);
}

// Bytes that never reach the device: told, for the trace.
void PortOutput::Lose(size_t count) const
{
    if (count > 0 && m_device.dropped)
        m_device.dropped(count);
}

void PortOutput::MakeDueDtrChanges()
{
    while (!m_dtrChanges.empty() && m_dtrChanges.front().at <= m_taken) {
        const bool on = m_dtrChanges.front().on;
        m_dtrChanges.pop_front();
        m_device.setDtr(on);
        if (!on && m_device.hungUp)
            m_device.hungUp();
    }
}

// Everything that waits is given up; the DTR changes among it are made in
// their order, so that a call that ended is hung up now.
void PortOutput::GiveUpAll()
{
    GiveUp(Waiting());
    MakeDueDtrChanges();
}

void PortOutput::TellRoom()
{
    if (!m_roomWanted || Waiting() >= COM_OUTPUT_BOUND)
        return;
    m_roomWanted = false;
    if (m_device.room)
        m_device.room();
}
