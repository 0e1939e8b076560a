// What a port holds for its device, in order: the bytes, the DTR changes
// between them, the bound that holds a caller back, the ceiling on the
// relay's own texts, and the rule for a device that has stopped taking
// bytes. No threads and no device of its own: the port's writer asks for
// the next piece, writes it, and reports how the write went; the device and
// the owner's notices are reached through the Device calls.
//
// A device is stuck once its writes have timed out for as long as a whole
// piece may take (a host that reads nothing, or less than about 100 bytes a
// second): then everything that waits is given up, the DTR changes among it
// are made, and until the device takes all it is offered again whatever it
// does not take at once is given up too. So a stuck host holds neither its
// caller nor its line; a slow host loses nothing, since the bound holds its
// caller back instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/base/wintypes.h"

// The most the device is handed in one write: the size of its output queue.
constexpr size_t COM_PIECE_SIZE = 2048;
// The write time-out: a write of n bytes gives up after
// n * COM_WRITE_MS_PER_BYTE + COM_WRITE_MS_CONSTANT ms.
constexpr DWORD COM_WRITE_MS_PER_BYTE = 10;
constexpr DWORD COM_WRITE_MS_CONSTANT = 100;
constexpr DWORD WriteTimeoutMs(size_t count)
{
    return static_cast<DWORD>(count) * COM_WRITE_MS_PER_BYTE + COM_WRITE_MS_CONSTANT;
}
// The bytes a port's output queue may hold before its caller is held back.
constexpr size_t COM_OUTPUT_BOUND = 64 * 1024;
// The most a port's output queue holds for the relay's own texts: a text that
// does not fit below it is dropped. Only a caller's bytes, which the bound
// above already holds back, may take the queue past it.
constexpr size_t COM_OUTPUT_CEILING = 4 * COM_OUTPUT_BOUND;

class PortOutput {
public:
    // What the queue needs of the device and of its owner. Every call is
    // made with the owner's lock held, as the queue's own calls are.
    struct Device {
        // Hands the device what it takes now, without waiting: the count
        // taken (0 when it takes none now), or kFailed.
        std::function<long(const BYTE* bytes, size_t count)> writeNow;
        // Raises (true) or drops (false) DTR.
        std::function<void(bool on)> setDtr;
        // Told how many bytes were given up; may be empty.
        std::function<void(size_t count)> dropped;
        // Fewer than COM_OUTPUT_BOUND bytes wait again, after HoldsCallerBack
        // was true.
        std::function<void()> room;
        // A DTR drop that waited behind bytes has been made.
        std::function<void()> hungUp;
    };
    static constexpr long kFailed = -1;

    // How the device took a piece.
    enum class WriteResult {
        Done,      // all of it
        TimedOut,  // not all within the write time-out
        Failed,    // the device failed
    };

    explicit PortOutput(Device device);

    // A caller's bytes: never dropped while the device is neither stuck nor
    // failed (the bound holds the caller back instead), whatever the queue
    // holds. With nothing waiting they go to the device at once, as far as it
    // takes them.
    void Write(const BYTE* bytes, size_t count);
    // A text of the relay's own (RING, CONNECT, OK): the same, but dropped
    // whole when it would take a non-empty queue past COM_OUTPUT_CEILING.
    void WriteOwnText(const BYTE* bytes, size_t count);
    // A DTR change once the bytes queued before it have gone: at once when
    // nothing waits.
    void SetDtr(bool on);
    // A DTR change now, ahead of the bytes that wait (which stay queued);
    // the DTR changes that wait are given up.
    void SetDtrNow(bool on);
    // Gives up every byte and DTR change that waits.
    void Discard();

    // True while COM_OUTPUT_BOUND bytes or more wait: the caller is to be
    // held back, and Device::room follows once fewer wait again.
    bool HoldsCallerBack();
    // The bytes waiting for the device.
    size_t Waiting() const { return m_bytes.size() - m_head; }
    // True while a DTR drop waits behind bytes.
    bool HangUpWaiting() const;

    // --- the writer -----------------------------------------------------------
    // True when the writer has a piece to write or a DTR change to make.
    bool HasWork() const { return Waiting() > 0 || !m_dtrChanges.empty(); }
    // Makes the DTR changes that are due and copies the next piece into
    // `dest` (room for COM_PIECE_SIZE bytes): at most that many bytes, none
    // after the next DTR change. Returns its size, 0 when none waits.
    size_t NextPiece(BYTE* dest);
    // How the write of that piece went: `written` of its bytes were taken.
    void PieceWritten(size_t written, WriteResult result);

private:
    // A DTR change due once m_taken reaches `at`.
    struct DtrChange {
        std::uint64_t at;
        bool on;
    };

    bool Idle() const { return Waiting() == 0 && m_dtrChanges.empty(); }
    size_t WriteNow(const BYTE* bytes, size_t count, bool& failed);
    void Append(const BYTE* bytes, size_t count);
    void Take(size_t count);
    void GiveUp(size_t count);
    void Lose(size_t count) const;
    void OnTimedOut();
    void MakeDueDtrChanges();
    void GiveUpAll();
    void TellRoom();

    Device m_device;
    std::string m_bytes;  // from m_head on: the bytes waiting, oldest first
    size_t m_head = 0;
    std::uint64_t m_taken = 0;  // bytes that have left the queue, written or given up
    std::deque<DtrChange> m_dtrChanges;
    size_t m_pieceSize = 0;    // of the piece the writer was last given
    DWORD m_stalledMs = 0;     // write time-outs since the device last took a whole piece
    bool m_stuck = false;
    bool m_roomWanted = false;
};
