// One open COM port, the line towards one BBS host program: opening it with a
// port record's line parameters, a reader thread that pulls received bytes
// into a ring of 256 slots and announces each filled slot to the main window,
// a writer thread that takes the port's output queue (PortOutput) to the
// device, raising and dropping DTR, and finding the COM ports there are.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/message.h"
#include "platform/comm/comm.h"
#include "serial/PortOutput.h"

// The receive ring: this many slots of this many bytes.
constexpr int COM_SLOT_COUNT = 256;
constexpr int COM_SLOT_SIZE = 2048;

// The messages a port posts to its window, each with wParam the row given to
// Open and lParam from PortMessageParam. 0 posts none.
struct PortMessages {
    UINT data = 0;    // a slot was filled (lParam's slot names it); take it with TakeSlot
    UINT room = 0;    // the output queue has room again after HoldsCallerBack was true
    UINT gone = 0;    // the device has gone away; the reader has ended (after its last data message)
    UINT hungUp = 0;  // a DTR drop that waited behind bytes has been made
};

// What a port message's lParam carries: the opening that posted it, so that
// a message of a port since closed and replaced is told apart, and for a
// data message the slot.
struct PortMessageParam {
    DWORD generation = 0;
    int slot = 0;

    LPARAM Encode() const;
    static PortMessageParam Decode(LPARAM lParam);
};

// Threads: everything here is called on the UI thread, except ReadThreadProc,
// the body of the port's reader thread, and the writer thread's loop. The
// reader shares m_hComm, m_bThreadRun, the ring and its counters with the UI
// thread; a slot changes hands through its data message. The writer takes the
// output queue's pieces under m_outMutex, so that the UI thread never waits
// for the device.
class CSerialPort {
public:
    CSerialPort();
    // Closes the port first.
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens the port `name` (such as "COM3") exclusively with the given line
    // parameters (stopBits 2 means two stop bits, anything else one; parity 0
    // none, 1 odd, 2 even) and starts the reader and the writer, which post
    // `messages` with wParam `index` to hWnd. An open object is closed first,
    // with a pause of 100 ms. Each opening takes a generation of its own
    // (Generation) and starts at slot 0. False when the port cannot be opened
    // or its threads cannot be started: the object is then closed, without a
    // thread.
    [[nodiscard]] bool Open(const std::string& name, DWORD baud, BYTE byteSize, int stopBits, int parity,
                            HWND hWnd, const PortMessages& messages, int index);

    // Gives up what still waits for the device (traced as "Sdrop"), drops DTR
    // (traced), stops the reader and the writer and waits until they have
    // ended, then closes the port. Does nothing on a closed object.
    void Close();

    // Hands `count` bytes from a caller to the port (traced first when the
    // trace is on) and returns at once; PortOutput::Write says what becomes
    // of them. Every byte given up is traced as "Sdrop" with the row and count.
    void Write(const void* data, int count);
    // The same for a text of the relay's own (RING, CONNECT, OK), which
    // stops at the queue's ceiling (PortOutput::WriteOwnText).
    void WriteOwnText(const void* data, int count);

    // Raises or drops DTR once the bytes handed over before it have gone to
    // the device (at once when none wait), and traces it (tag "DTR", data
    // "ON" or "OFF") when the trace is on. Does nothing at all on a closed
    // object.
    void SetDTR(bool on);
    // Drops DTR at once, ahead of what waits, and traces it as SetDTR does.
    void DropDtrNow();

    // True while the output queue is at its bound, so that the caller is to
    // be held back; the room message follows once it is below it again.
    bool HoldsCallerBack();
    // True while a DTR drop waits behind bytes: the host has not yet been
    // told that a call ended. The hang-up message follows once it has.
    bool HangUpWaiting();

    // DSR of the line: false on a closed object; true on a device without
    // modem lines (a pseudo-terminal), whose calls a signal it cannot carry
    // must not cut.
    bool DsrOn() const;
    // The device the port's name resolved to, for reports; empty when closed.
    std::string DeviceName() const;

    // The reader thread's body; `param` is the port object. Returns 0.
    static unsigned ReadThreadProc(void* param);

    // For the data message's handler: copies the bytes of `slot` (0 to 255)
    // into `dest` (room for COM_SLOT_SIZE bytes), frees the slot for the
    // reader and returns the byte count. Every data message of the current
    // opening must be taken exactly once, in the order the messages come:
    // the reader never fills a slot whose last message has not been taken,
    // and waits instead (a data message that could not be posted frees its
    // slot by itself).
    DWORD TakeSlot(int slot, BYTE* dest);

    // The names COM1 to COM50, in ascending order, of the ports that can be
    // opened now: the ports held open by anyone, this program included, and
    // the missing ones are left out. `ports` is emptied first.
    static void EnumComPorts(std::vector<std::string>& ports);
    // True when the port `name` can be opened now; it is closed again at once
    // and nothing is set on it.
    static bool IsComPortPresent(const std::string& name);

    // Whether Write and SetDTR trace; set by the owner after Open.
    void SetDebugLog(BOOL on);

    // The current opening's, nonzero once opened: carried in every message.
    DWORD Generation() const { return m_nGeneration; }

private:
    BOOL m_bDebugLog = FALSE;                    // trace Write and SetDTR
    std::atomic<HANDLE> m_hComm;                 // the open port; INVALID_HANDLE_VALUE while closed
    HWND m_hNotifyWnd = nullptr;                 // receives the messages
    PortMessages m_messages;                     // what it receives
    std::unique_ptr<std::thread> m_pReadThread;  // the reader; null while there is none
    std::atomic<int> m_nReadSlot{0};             // the slot the next read fills; advanced by the reader only
    DWORD m_dwReadLen[COM_SLOT_COUNT] = {};      // each slot's byte count, 0 to COM_SLOT_SIZE
    BYTE m_ReadBuf[COM_SLOT_COUNT][COM_SLOT_SIZE];  // the receive ring
    std::atomic<bool> m_bThreadRun{false};          // the reader's loop runs while set
    int m_nPortIndex = 0;     // the row given to Open: wParam of the messages, "S%d" of the trace
    DWORD m_nGeneration = 0;

    void StartOpening();
    bool StartThreads(HANDLE h);
    void Post(UINT msg, int slot = 0);
    // The reader's wait until the slot it is about to fill has been taken;
    // false when the reader is to stop instead.
    bool WaitForFreeSlot();
    void PostSlot(int slot, DWORD count);
    void ReleaseSlot();

    // The writer thread's body.
    void WriterLoop(HANDLE h);
    void Queue(const void* data, int count, void (PortOutput::*write)(const BYTE*, size_t));
    void WakeWriterForWork();
    PortOutput::Device OutputDevice(HANDLE h);
    void TraceDtr(bool on) const;
    void TraceDrop(size_t count) const;

    std::mutex m_outMutex;                 // guards the three members after m_outChanged
    std::condition_variable m_outChanged;  // work queued, the writer told to stop
    PortOutput m_output;
    bool m_bWriterRun = false;
    BOOL m_bTraceOutput = FALSE;                  // m_bDebugLog for the writer's trace lines
    std::unique_ptr<std::thread> m_pWriteThread;  // the writer; UI thread only

    std::mutex m_ringMutex;
    std::condition_variable m_ringChanged;  // a slot taken, the reader told to stop
    std::uint64_t m_nSlotsFilled = 0;       // by the reader only
    std::uint64_t m_nSlotsTaken = 0;        // guarded by m_ringMutex
};
