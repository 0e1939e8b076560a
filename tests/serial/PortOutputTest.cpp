// The port's output queue with a scripted device: order of bytes and DTR
// changes, the bound and the ceiling, the stuck-device rule, and pieces that
// were given up while the writer wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial/PortOutput.h"

namespace {

// A device that takes at most `takeNow` bytes when handed bytes directly
// (unlimited when negative), and records in `line` what it took, with DTR
// changes as [+] and [-].
struct ScriptedDevice {
    long takeNow = -1;
    bool failed = false;
    std::string line;
    std::vector<size_t> drops;
    int rooms = 0;
    int hangUps = 0;

    PortOutput::Device Calls()
    {
        PortOutput::Device d;
        d.writeNow = [this](const BYTE* bytes, size_t count) -> long {
            if (failed)
                return PortOutput::kFailed;
            const size_t taken = takeNow < 0 ? count : std::min(count, static_cast<size_t>(takeNow));
            line.append(reinterpret_cast<const char*>(bytes), taken);
            return static_cast<long>(taken);
        };
        d.setDtr = [this](bool on) { line += on ? "[+]" : "[-]"; };
        d.dropped = [this](size_t count) { drops.push_back(count); };
        d.room = [this] { ++rooms; };
        d.hungUp = [this] { ++hangUps; };
        return d;
    }
};

class PortOutputTest : public ::testing::Test {
protected:
    void Write(const std::string& s) { m_out.Write(reinterpret_cast<const BYTE*>(s.data()), s.size()); }
    void WriteOwnText(const std::string& s)
    {
        m_out.WriteOwnText(reinterpret_cast<const BYTE*>(s.data()), s.size());
    }

    // The writer's next piece, of which the device takes `taken` bytes
    // (all when negative) with the given result; its size.
    size_t WritePiece(long taken = -1, PortOutput::WriteResult result = PortOutput::WriteResult::Done)
    {
        BYTE piece[COM_PIECE_SIZE];
        const size_t n = m_out.NextPiece(piece);
        const size_t written = taken < 0 ? n : std::min(n, static_cast<size_t>(taken));
        m_device.line.append(reinterpret_cast<const char*>(piece), written);
        if (n > 0)
            m_out.PieceWritten(written, result);
        return n;
    }

    ScriptedDevice m_device;
    PortOutput m_out{m_device.Calls()};
};

std::string Bytes(size_t n, char c = 'a')
{
    return std::string(n, c);
}

// With nothing waiting, bytes and DTR changes reach the device at once.
// Behind bytes the device has not taken, DTR changes wait their turn: the
// writer's pieces hold at most COM_PIECE_SIZE bytes and never cross a
// change, and a drop that waited is told once it is made. A drop at once
// goes ahead of them all.
TEST_F(PortOutputTest, BytesAndDtrChangesKeepTheirOrder)
{
    Write("RING");
    m_out.SetDtr(true);
    EXPECT_EQ(m_device.line, "RING[+]");
    EXPECT_FALSE(m_out.HasWork());

    m_device.line.clear();
    m_device.takeNow = 0;
    const std::string block = Bytes(5000);
    Write(block);
    m_out.SetDtr(false);
    Write("tail");
    m_out.SetDtr(true);
    m_out.SetDtr(false);
    EXPECT_TRUE(m_out.HangUpWaiting());
    std::vector<size_t> pieces;
    while (m_out.HasWork())
        if (const size_t n = WritePiece())
            pieces.push_back(n);
    EXPECT_EQ(pieces, (std::vector<size_t>{2048, 2048, 904, 4}));
    EXPECT_TRUE(m_device.line == block + "[-]tail[+][-]");
    EXPECT_EQ(m_device.hangUps, 2);
    EXPECT_FALSE(m_out.HangUpWaiting());
    EXPECT_TRUE(m_device.drops.empty());

    // A drop at once, as the lines close, goes ahead of what waits and
    // takes the changes that wait with it.
    m_device.line.clear();
    Write("xy");
    m_out.SetDtr(true);
    m_out.SetDtrNow(false);
    while (m_out.HasWork())
        WritePiece();
    EXPECT_EQ(m_device.line, "[-]xy");
}

// The bound holds a caller back and says once when there is room again; the
// relay's own texts stop at the ceiling, without taking queued bytes with
// them, and a caller's bytes never do.
TEST_F(PortOutputTest, BoundAndCeiling)
{
    m_device.takeNow = 0;
    Write("HEAD" + Bytes(COM_OUTPUT_BOUND - 5));
    EXPECT_FALSE(m_out.HoldsCallerBack());
    Write("x");
    EXPECT_TRUE(m_out.HoldsCallerBack());

    for (int i = 0; m_device.drops.empty() && i < 100000; ++i)
        WriteOwnText("OK\r\n");
    EXPECT_EQ(m_device.drops, std::vector<size_t>{4});
    const size_t before = m_out.Waiting();
    EXPECT_LE(before, COM_OUTPUT_CEILING);
    WriteOwnText("OK\r\n");
    EXPECT_EQ(m_out.Waiting(), before) << "a text dropped at the ceiling took queued bytes with it";
    Write(Bytes(COM_OUTPUT_CEILING));
    EXPECT_EQ(m_out.Waiting(), before + COM_OUTPUT_CEILING) << "a caller's bytes were dropped at the ceiling";

    WritePiece();
    EXPECT_EQ(m_device.line.substr(0, 4), "HEAD");
    while (m_out.Waiting() >= COM_OUTPUT_BOUND)
        WritePiece();
    WritePiece();
    EXPECT_EQ(m_device.rooms, 1) << "room is told once, when the queue is below its bound";
}

// A short piece's time-out only offers it again. Once the writes have timed
// out for as long as a whole piece may take, everything that waits is given
// up, the DTR changes among it are made and the hang-up told. While stuck,
// what the device does not take whole at once is given up and nothing holds
// the caller back; once it takes all it is offered, bytes wait for it again.
// A failed device gives up what waits, too.
TEST_F(PortOutputTest, StuckDevice)
{
    m_out.SetDtr(true);
    m_device.takeNow = 0;
    Write("ab");
    BYTE piece[COM_PIECE_SIZE];
    ASSERT_EQ(m_out.NextPiece(piece), 2u);
    Write(Bytes(COM_OUTPUT_BOUND));
    m_out.SetDtr(false);
    EXPECT_TRUE(m_out.HoldsCallerBack());
    m_out.PieceWritten(0, PortOutput::WriteResult::TimedOut);
    EXPECT_TRUE(m_device.drops.empty()) << "a short piece's time-out gave up the queue";
    WritePiece(100, PortOutput::WriteResult::TimedOut);
    EXPECT_EQ(m_device.drops, std::vector<size_t>{COM_OUTPUT_BOUND + 2 - 100});
    EXPECT_EQ(m_device.line, "[+]ab" + Bytes(98) + "[-]");
    EXPECT_EQ(m_device.hangUps, 1);
    EXPECT_EQ(m_device.rooms, 1) << "the caller held back was not let go";

    m_device.takeNow = 3;
    Write(Bytes(2 * COM_OUTPUT_BOUND));
    EXPECT_FALSE(m_out.HoldsCallerBack()) << "a stuck device that takes a little held its caller back";
    m_device.takeNow = -1;
    Write("ghi");
    m_device.takeNow = 0;
    Write(Bytes(COM_OUTPUT_BOUND));
    EXPECT_TRUE(m_out.HoldsCallerBack()) << "bytes were given up after the device took all again";
    WritePiece(0, PortOutput::WriteResult::Failed);
    EXPECT_EQ(m_out.Waiting(), 0u) << "a failed device kept its queue";
}

}  // namespace
