// CSerialPort: opening and closing a COM port, the reader thread and its
// ring of slots, the writer thread that takes the output queue to the
// device, and DTR.
#include "serial/SerialPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "serial/DebugLog.h"

namespace {

// Each opening's generation, told apart from every other opening's (of this
// object or another) in the messages its port posts; 0 is never handed out.
std::atomic<DWORD> g_lastGeneration{0};

DWORD NextGeneration()
{
    for (;;) {
        const DWORD generation = ++g_lastGeneration;
        if (generation != 0)
            return generation;
    }
}

// A message's lParam: the slot in the low bits, the generation above them.
constexpr int kGenerationShift = 8;
static_assert(COM_SLOT_COUNT == 1 << kGenerationShift);

}  // namespace

LPARAM PortMessageParam::Encode() const
{
    return static_cast<LPARAM>(slot & (COM_SLOT_COUNT - 1)) |
           static_cast<LPARAM>(static_cast<std::uintptr_t>(generation) << kGenerationShift);
}

PortMessageParam PortMessageParam::Decode(LPARAM lParam)
{
    const auto bits = static_cast<std::uintptr_t>(lParam);
    return {static_cast<DWORD>(bits >> kGenerationShift), static_cast<int>(bits & (COM_SLOT_COUNT - 1))};
}

CSerialPort::CSerialPort() : m_hComm(INVALID_HANDLE_VALUE), m_output(PortOutput::Device{})
{
}

CSerialPort::~CSerialPort()
{
    Close();
}

bool CSerialPort::Open(const std::string& name, DWORD baud, BYTE byteSize, int stopBits, int parity,
                       HWND hWnd, const PortMessages& messages, int index)
{
    if (m_hComm != INVALID_HANDLE_VALUE) {
        Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_hNotifyWnd = hWnd;
    m_messages = messages;
    m_nPortIndex = index;
    StartOpening();

    const std::string path = "\\\\.\\" + name;
    const HANDLE h = CreateCommFileA(path.c_str());
    if (h == INVALID_HANDLE_VALUE)
        return false;
    m_hComm = h;

    // The results of the set-up calls are not looked at: a port that takes a
    // setting badly still carries bytes, and the line shows what it got.
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // a read returns at once with what is queued
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = COM_WRITE_MS_PER_BYTE;
    timeouts.WriteTotalTimeoutConstant = COM_WRITE_MS_CONSTANT;
    SetCommTimeouts(h, &timeouts);

    DCB dcb{};
    GetCommState(h, &dcb);
    dcb.BaudRate = baud;
    dcb.ByteSize = byteSize;
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fParity = parity != 0 ? 1 : 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.DCBlength = DCB_LENGTH;
    SetCommState(h, &dcb);

    SetupComm(h, COM_SLOT_SIZE, COM_SLOT_SIZE);

    if (!StartThreads(h)) {
        // Without its reader the port would never deliver a byte, without
        // its writer never take one: it is closed again and the open counts
        // as failed.
        Close();
        return false;
    }
    return true;
}

// A new generation and an empty ring: messages an
// earlier opening left queued are not taken, and none of them can name a
// slot of this one. Runs while no reader or writer thread exists.
void CSerialPort::StartOpening()
{
    m_nGeneration = NextGeneration();
    m_nReadSlot = 0;
    std::lock_guard<std::mutex> lock(m_ringMutex);
    m_nSlotsFilled = 0;
    m_nSlotsTaken = 0;
}

bool CSerialPort::StartThreads(HANDLE h)
{
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        m_output = PortOutput(OutputDevice(h));
        m_bWriterRun = true;
    }
    m_bThreadRun = true;
    try {
        m_pReadThread = std::make_unique<std::thread>([this] { ReadThreadProc(this); });
        m_pWriteThread = std::make_unique<std::thread>([this, h] { WriterLoop(h); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// The output queue's view of the device and the window. Its calls run with
// m_outMutex held.
PortOutput::Device CSerialPort::OutputDevice(HANDLE h)
{
    PortOutput::Device device;
    device.writeNow = [h](const BYTE* bytes, size_t count) -> long {
        DWORD taken = 0;
        if (!WriteFileNow(h, bytes, static_cast<DWORD>(count), &taken))
            return PortOutput::kFailed;
        return static_cast<long>(taken);
    };
    device.setDtr = [h](bool on) { EscapeCommFunction(h, on ? SETDTR : CLRDTR); };
    device.dropped = [this](size_t count) { TraceDrop(count); };
    device.room = [this] { Post(m_messages.room); };
    device.hungUp = [this] { Post(m_messages.hungUp); };
    return device;
}

void CSerialPort::Post(UINT msg, int slot)
{
    if (msg != 0)
        PostMessageA(m_hNotifyWnd, msg, static_cast<WPARAM>(m_nPortIndex),
                     PortMessageParam{m_nGeneration, slot}.Encode());
}

unsigned CSerialPort::ReadThreadProc(void* param)
{
    CSerialPort* self = static_cast<CSerialPort*>(param);
    SetCommMask(self->m_hComm, EV_RXCHAR);

    while (self->m_bThreadRun) {
        const HANDLE h = self->m_hComm;
        if (h == INVALID_HANDLE_VALUE)
            break;
        DWORD mask = 0;
        if (!WaitCommEvent(h, &mask)) {
            // The device has gone (hung up, unplugged, failed), or the port
            // was closed under the reader.
            if (GetLastError() != ERROR_OPERATION_ABORTED)
                self->Post(self->m_messages.gone);
            break;
        }
        if ((mask & EV_RXCHAR) == 0)
            continue;  // woken to look at the run flag
        // Slot after slot, until a read comes back short: then everything
        // queued has been taken, and bytes beyond one slot never wait for the
        // next character. No queue query is needed on the way.
        while (self->m_bThreadRun && self->WaitForFreeSlot()) {
            const int slot = self->m_nReadSlot;
            DWORD got = 0;
            const bool readOk = ReadFile(h, self->m_ReadBuf[slot], COM_SLOT_SIZE, &got) != FALSE;
            if (readOk && got == 0)
                break;  // nothing was queued after all: back to the wait
            self->PostSlot(slot, readOk ? got : 0);
            if (!readOk || got < COM_SLOT_SIZE)
                break;  // a failed read goes back to the wait, which sees a gone device
        }
    }
    return 0;
}

// Hands a filled slot to the window: its message, or the slot back to the
// reader when the message cannot be posted.
void CSerialPort::PostSlot(int slot, DWORD count)
{
    m_dwReadLen[slot] = count;
    ++m_nSlotsFilled;
    const LPARAM lParam = PortMessageParam{m_nGeneration, slot}.Encode();
    if (!PostMessageA(m_hNotifyWnd, m_messages.data, static_cast<WPARAM>(m_nPortIndex), lParam))
        ReleaseSlot();  // nobody will take it
    m_nReadSlot = (slot + 1) % COM_SLOT_COUNT;
}

bool CSerialPort::WaitForFreeSlot()
{
    std::unique_lock<std::mutex> lock(m_ringMutex);
    // The slot about to be filled was last filled COM_SLOT_COUNT reads ago;
    // it is free once that read's message has been taken.
    m_ringChanged.wait(lock, [this] {
        return !m_bThreadRun || m_nSlotsFilled - m_nSlotsTaken < static_cast<std::uint64_t>(COM_SLOT_COUNT);
    });
    return m_bThreadRun;
}

void CSerialPort::ReleaseSlot()
{
    std::lock_guard<std::mutex> lock(m_ringMutex);
    ++m_nSlotsTaken;
    m_ringChanged.notify_all();
}

DWORD CSerialPort::TakeSlot(int slot, BYTE* dest)
{
    if (slot < 0 || slot >= COM_SLOT_COUNT)
        return 0;
    const DWORD count = std::min<DWORD>(m_dwReadLen[slot], COM_SLOT_SIZE);
    if (dest != nullptr && count > 0)
        std::memcpy(dest, m_ReadBuf[slot], count);
    ReleaseSlot();
    return count;
}

void CSerialPort::Write(const void* data, int count)
{
    Queue(data, count, &PortOutput::Write);
}

void CSerialPort::WriteOwnText(const void* data, int count)
{
    Queue(data, count, &PortOutput::WriteOwnText);
}

// Traces the bytes first, whatever becomes of them, then hands them to the
// output queue by `write`.
void CSerialPort::Queue(const void* data, int count, void (PortOutput::*write)(const BYTE*, size_t))
{
    if (m_bDebugLog)
        WriteDebugLog("S" + std::to_string(m_nPortIndex), data, count);
    if (count <= 0 || m_hComm == INVALID_HANDLE_VALUE)
        return;
    std::lock_guard<std::mutex> lock(m_outMutex);
    (m_output.*write)(static_cast<const BYTE*>(data), static_cast<size_t>(count));
    WakeWriterForWork();
}

// With m_outMutex held. Most writes go to the device at once and leave the
// writer nothing to do: it is woken only when they do not.
void CSerialPort::WakeWriterForWork()
{
    if (m_output.HasWork())
        m_outChanged.notify_all();
}

void CSerialPort::SetDTR(bool on)
{
    if (m_hComm == INVALID_HANDLE_VALUE)
        return;
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        m_output.SetDtr(on);
        WakeWriterForWork();
    }
    TraceDtr(on);
}

void CSerialPort::DropDtrNow()
{
    if (m_hComm == INVALID_HANDLE_VALUE)
        return;
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        m_output.SetDtrNow(false);
    }
    TraceDtr(false);
}

void CSerialPort::TraceDtr(bool on) const
{
    if (m_bDebugLog)
        WriteDebugLog("DTR", on ? "ON" : "OFF", on ? 2 : 3);
}

void CSerialPort::TraceDrop(size_t count) const
{
    if (!m_bTraceOutput)
        return;
    const std::string text = std::to_string(m_nPortIndex) + "," + std::to_string(count);
    WriteDebugLog("Sdrop", text.data(), static_cast<int>(text.size()));
}

void CSerialPort::SetDebugLog(BOOL on)
{
    m_bDebugLog = on;
    std::lock_guard<std::mutex> lock(m_outMutex);
    m_bTraceOutput = on;
}

bool CSerialPort::HoldsCallerBack()
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    return m_output.HoldsCallerBack();
}

bool CSerialPort::HangUpWaiting()
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    return m_output.HangUpWaiting();
}

bool CSerialPort::DsrOn() const
{
    const HANDLE h = m_hComm;
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD status = 0;
    if (!GetCommModemStatus(h, &status))
        return GetLastError() == ERROR_NOT_SUPPORTED;
    return (status & MS_DSR_ON) != 0;
}

std::string CSerialPort::DeviceName() const
{
    return GetCommDeviceName(m_hComm);
}

// The writer: takes the queue to the device piece by piece, and tells the
// queue how each write went.
void CSerialPort::WriterLoop(HANDLE h)
{
    BYTE piece[COM_PIECE_SIZE];
    std::unique_lock<std::mutex> lock(m_outMutex);
    for (;;) {
        m_outChanged.wait(lock, [this] { return !m_bWriterRun || m_output.HasWork(); });
        if (!m_bWriterRun)
            return;
        const size_t count = m_output.NextPiece(piece);
        if (count == 0)
            continue;
        lock.unlock();
        DWORD written = 0;
        const bool ok = WriteFile(h, piece, static_cast<DWORD>(count), &written) != FALSE;
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        lock.lock();
        if (!m_bWriterRun)
            return;
        m_output.PieceWritten(written, ok                       ? PortOutput::WriteResult::Done
                                       : error == ERROR_TIMEOUT ? PortOutput::WriteResult::TimedOut
                                                                : PortOutput::WriteResult::Failed);
    }
}

void CSerialPort::Close()
{
    const HANDLE h = m_hComm;
    if (h != INVALID_HANDLE_VALUE) {
        {
            std::lock_guard<std::mutex> lock(m_outMutex);
            m_bWriterRun = false;
            m_output.Discard();
            m_output.SetDtrNow(false);
            m_outChanged.notify_all();
        }
        TraceDtr(false);
        m_bThreadRun = false;
        {
            // Wakes a reader that waits for the consumer to take a slot.
            std::lock_guard<std::mutex> lock(m_ringMutex);
            m_ringChanged.notify_all();
        }
        SetCommMask(h, EV_RXCHAR);  // wakes a reader in WaitCommEvent, now or at its next wait
        PurgeComm(h, PURGE_RXCLEAR);
    }
    // The reader is woken and ends within moments; the port is closed only
    // once it can no longer touch it.
    if (m_pReadThread) {
        m_pReadThread->join();
        m_pReadThread.reset();
    }
    // Closing the handle ends a write the writer still waits in.
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (m_pWriteThread) {
        m_pWriteThread->join();
        m_pWriteThread.reset();
    }
    m_hComm = INVALID_HANDLE_VALUE;
}
