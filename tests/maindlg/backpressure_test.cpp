// The relay with callers that send a block and close, and hosts that read
// slowly or not at all.
#include "relay_fixture.h"

#include <fstream>

#include "serial/SerialPort.h"

using namespace relaytest;

namespace {

// Bytes of every value in a pattern that does not repeat soon, none of them
// 0xFF, so that telnet leaves them as they are.
std::string Block(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) % 255);
    return s;
}

std::string Line(int n, const std::string& name)
{
    return "[COM" + std::to_string(n) + "]\nNAME=" + name + "\nRING=0\nCONNECT=0\nDSR=0\n";
}

}  // namespace

// A caller who sends a block and half-closes at once: every byte he sent
// reaches the host, in order, before the AFTER text of his close.
TEST_F(RelayTest, EveryByteBeforeTheCallersCloseReachesTheHost)
{
    auto host = Device("COM81");
    Run("[TEXT]\nAFTER=BYE\n" + Line(1, "COM81"), [&](CSkiffaDlg& dlg) {
        auto caller = Call(dlg);
        const std::string block = Block(300 * 1024);
        caller->Send(block);
        caller->HalfClose();
        const std::string got = HostGets(*host, "BYE");
        EXPECT_EQ(got.size(), block.size() + 3);
        EXPECT_TRUE(got == block + "BYE") << "the host's bytes differ from what the caller sent";
    });
}

// A slow host holds back only its own caller: another line still relays,
// and the relay stops reading him at the bound. His close ends the call at
// once, but the line holds until his last bytes, the AFTER text (however
// full the queue) and the DTR drop have reached the host in that order; no
// new caller gets it before.
TEST_F(RelayTest, SlowHostHoldsItsLineUntilItHasHadTheHangUp)
{
    auto slow = Device("COM82");
    auto other = Device("COM83");
    Run("[TEXT]\nAFTER=BYE\n[TIME]\nKEEP=0\n" + Line(1, "COM82") + Line(2, "COM83"), [&](CSkiffaDlg& dlg) {
        auto paster = Call(dlg);
        auto talker = Call(dlg);
        ASSERT_TRUE(slow->WaitForDtr(true, 5s));
        slow->SetOutputQueueFull(true);
        const std::string block = Block(COM_OUTPUT_BOUND + 40 * 1024);
        paster->Send(block);
        ASSERT_TRUE(WaitUntil([&] { return dlg.m_aPort[0].m_bReadHeld; })) << "the relay read on past its bound";
        talker->Send("ping");
        EXPECT_NE(HostGets(*other, "ping").find("ping"), std::string::npos) << "the other line is held too";

        // More than the ceiling of the relay's own texts waits for the host.
        const std::string more = Block(COM_OUTPUT_CEILING);
        dlg.m_aPort[0].m_pComm->Write(more.data(), static_cast<int>(more.size()));
        paster->HalfClose();
        EXPECT_TRUE(paster->WaitForEnd()) << "the call waits for the host to read";
        EXPECT_EQ(dlg.m_aPort[0].m_nState, LINE_HOLD) << "a line whose host has not had the hang-up shows free";
        // A hang-up message of an earlier call, late, while this call's drop waits.
        dlg.SendMessage(WM_COMHANGUP, 0, PortMessageParam{dlg.m_aPort[0].m_pComm->Generation(), 0}.Encode());
        EXPECT_EQ(dlg.m_aPort[0].m_nState, LINE_HOLD) << "a late message ended the hold";
        EXPECT_TRUE(slow->Dtr()) << "DTR dropped before the bytes queued before it";
        talker->Close();
        ASSERT_TRUE(WaitUntil([&] { return !dlg.m_aPort[1].HasCaller(); }));
        auto next = Call(dlg);
        EXPECT_TRUE(dlg.m_aPort[1].HasCaller()) << "a new call rang the host still busy with the last";

        slow->SetOutputQueueFull(false);
        const std::string got = HostGets(*slow, "BYE");
        const size_t read = std::min(got.find(more), block.size());  // of the block before `more`
        EXPECT_TRUE(got == block.substr(0, read) + more + block.substr(read) + "BYE")
            << "the slow host's bytes differ from what was sent";
        EXPECT_TRUE(slow->WaitForDtr(false, 5s));
        EXPECT_TRUE(WaitUntil([&] { return dlg.m_aPort[0].m_nState == LINE_IDLE; }))
            << "the line did not come back after the hang-up";
    });
}

// A host that takes nothing: once a write to it times out, what waits for
// it is given up and its caller is read again (his bytes given up too), so
// his close is seen, the call ends with its log line and the line comes
// back while the host is still stuck.
TEST_F(RelayTest, StuckHostGivesUpAndItsLineComesBack)
{
    auto stuck = Device("COM84");
    Run("[TEXT]\nAFTER=BYE\n[TIME]\nKEEP=0\n[LOG]\nENABLE=1\n" + Line(1, "COM84"), [&](CSkiffaDlg& dlg) {
        auto paster = Call(dlg);
        stuck->SetOutputQueueFull(true);
        ASSERT_TRUE(WaitUntil([&] {
            paster->SendWhatFits(Block(COM_OUTPUT_BOUND));
            return dlg.m_aPort[0].m_bReadHeld;
        })) << "the relay read on past its bound";
        paster->SendWhatFits(Block(4 * COM_OUTPUT_BOUND));  // his system holds the rest, his end behind it
        paster->Close();
        // Every write to the host times out, as the write time-out would.
        EXPECT_TRUE(WaitUntil(
            [&] {
                if (stuck->WaitForStalledWrite(0ms))
                    stuck->TimeOutStalledWrite();
                return !dlg.m_aPort[0].HasCaller();
            },
            10s))
            << "the caller's close never reached the relay";
        EXPECT_TRUE(WaitUntil([&] { return dlg.m_aPort[0].m_nState == LINE_IDLE; }));
        EXPECT_FALSE(stuck->Dtr());
        std::ifstream log(m_dir.File("Korvo_" + DateTime::GetCurrentTime().Format("%y%m%d") + ".log"));
        std::string line;
        EXPECT_TRUE(std::getline(log, line) && line.rfind("COM84,", 0) == 0) << "no log line for the call";

        auto next = Call(dlg);
        EXPECT_TRUE(dlg.m_aPort[0].HasCaller()) << "the stuck host's line did not come back";
    });
}
