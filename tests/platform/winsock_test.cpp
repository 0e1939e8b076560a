// Tests of the socket layer on real loopback connections: the notifications a
// window receives, their order, and that nothing fires over and over.
#include "platform/sockets/winsock.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/pump.h"
#include "support/winsock_calls.h"

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr UINT kNotify = WM_APP + 1;

struct Note {
    SOCKET sock;
    WORD event;
    WORD error;
};

// A window that records the socket notifications it is sent.
class Recorder : public MessageTarget {
public:
    bool PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == kNotify)
            notes.push_back({static_cast<SOCKET>(wParam), LOWORD(lParam), HIWORD(lParam)});
        return true;
    }
    LRESULT SendMessage(UINT, WPARAM, LPARAM) override { return 0; }

    std::vector<Note> For(SOCKET s) const
    {
        std::vector<Note> out;
        for (const Note& n : notes)
            if (n.sock == s)
                out.push_back(n);
        return out;
    }
    int Count(SOCKET s, long event) const
    {
        int c = 0;
        for (const Note& n : notes)
            c += n.sock == s && n.event == event;
        return c;
    }

    std::vector<Note> notes;
};

using pump::PumpUntil;

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

ws::SOCKADDR_IN Loopback(WORD port)
{
    ws::SOCKADDR_IN a{};
    a.sin_family = ws::WS_AF_INET;
    a.sin_port = ws::HostToNet16(port);
    a.sin_addr.s_addr = ws::HostToNet32(wstest::kLoopback);
    return a;
}

WORD PortOf(SOCKET s)
{
    const int port = wstest::BoundPort(s);
    EXPECT_GT(port, 0) << std::strerror(errno);
    return static_cast<WORD>(port);
}

// A listener on an ephemeral loopback port, registered for FD_ACCEPT.
SOCKET Listen(Recorder& win, WORD& port)
{
    SOCKET s = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    ws::SOCKADDR_IN a = Loopback(0);
    EXPECT_EQ(ws::bind(s, &a, sizeof a), 0) << ws::WSAGetLastError();
    EXPECT_EQ(ws::WSAAsyncSelect(s, &win, kNotify, ws::WS_FD_ACCEPT), 0);
    EXPECT_EQ(ws::listen(s, 5), 0) << ws::WSAGetLastError();
    port = PortOf(s);
    return s;
}

SOCKET Connect(WORD port)
{
    SOCKET s = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    ws::SOCKADDR_IN a = Loopback(port);
    EXPECT_EQ(wstest::Connect(s, a), 0) << std::strerror(errno);
    return s;
}

// A connected pair: the server side accepted and registered with events.
struct Pair {
    Recorder win;
    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    ws::SOCKADDR_IN peer{};

    explicit Pair(long events)
    {
        WORD port = 0;
        listener = Listen(win, port);
        client = Connect(port);
        EXPECT_TRUE(PumpUntil([&] { return win.Count(listener, ws::WS_FD_ACCEPT) == 1; }));
        int len = sizeof peer;
        server = ws::accept(listener, &peer, &len);
        EXPECT_NE(server, INVALID_SOCKET) << ws::WSAGetLastError();
        EXPECT_EQ(ws::WSAAsyncSelect(server, &win, kNotify, events), 0);
    }
    ~Pair()
    {
        for (SOCKET s : {server, client, listener})
            if (s != INVALID_SOCKET)
                ws::closesocket(s);
    }
    void CloseClient()
    {
        ws::closesocket(client);
        client = INVALID_SOCKET;
    }
};

int Send(SOCKET s, const std::string& text)
{
    return ws::send(s, text.data(), static_cast<int>(text.size()), 0);
}

std::string Recv(SOCKET s, int max = 4096)
{
    std::string buf(static_cast<size_t>(max), '\0');
    const int n = ws::recv(s, buf.data(), max, 0);
    return n > 0 ? buf.substr(0, static_cast<size_t>(n)) : std::string();
}

// Accept, read and close arrive in that order, each once, and the accepted
// socket carries the caller's address; FD_ACCEPT waits for accept.
TEST(WinsockTest, AcceptReadCloseInOrder)
{
    Recorder win;
    WORD port = 0;
    SOCKET listener = Listen(win, port);
    SOCKET c1 = Connect(port);
    SOCKET c2 = Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return win.Count(listener, ws::WS_FD_ACCEPT) == 1; }));
    PumpFor(100);
    EXPECT_EQ(win.Count(listener, ws::WS_FD_ACCEPT), 1) << "FD_ACCEPT again before accept";

    ws::SOCKADDR_IN peer{};
    int len = sizeof peer;
    SOCKET s1 = ws::accept(listener, &peer, &len);
    ASSERT_NE(s1, INVALID_SOCKET);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(peer.sin_family, ws::WS_AF_INET);
    EXPECT_EQ(wstest::NetToHost32(peer.sin_addr.s_addr), wstest::kLoopback);
    EXPECT_EQ(wstest::NetToHost16(peer.sin_port), PortOf(c1));
    // The second waiting caller is announced after the first accept.
    ASSERT_TRUE(PumpUntil([&] { return win.Count(listener, ws::WS_FD_ACCEPT) == 2; }));
    SOCKET s2 = ws::accept(listener, nullptr, nullptr);
    ASSERT_NE(s2, INVALID_SOCKET);
    EXPECT_NE(s2, s1);

    ASSERT_EQ(ws::WSAAsyncSelect(s1, &win, kNotify, ws::WS_FD_READ | ws::WS_FD_CLOSE), 0);
    ASSERT_EQ(Send(c1, "hello"), 5);
    ASSERT_TRUE(PumpUntil([&] { return win.Count(s1, ws::WS_FD_READ) == 1; }));
    EXPECT_EQ(Recv(s1), "hello");
    ws::closesocket(c1);
    ASSERT_TRUE(PumpUntil([&] { return win.Count(s1, ws::WS_FD_CLOSE) == 1; }));
    char c;
    EXPECT_EQ(ws::recv(s1, &c, 1, 0), 0) << "end of stream after the close";
    PumpFor(100);
    const std::vector<Note> got = win.For(s1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, ws::WS_FD_READ);
    EXPECT_EQ(got[1].event, ws::WS_FD_CLOSE);
    EXPECT_EQ(got[1].error, 0) << "an orderly close carries no error";

    for (SOCKET s : {s1, s2, c2, listener})
        EXPECT_EQ(ws::closesocket(s), 0);
}

// A caller that sends and closes while nothing is read still gets its close
// reported, after the read; afterwards the socket stays quiet.
TEST(WinsockTest, CloseArrivesWhileBytesAreUnread)
{
    Pair p(ws::WS_FD_READ | ws::WS_FD_CLOSE);
    ASSERT_EQ(Send(p.client, std::string(3000, 'x')), 3000);
    p.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_CLOSE) == 1; }));
    const unsigned long reports = ws::ReadyReportsForTesting();
    PumpFor(200);
    EXPECT_EQ(ws::ReadyReportsForTesting(), reports) << "a readable, closed socket woke the loop again";
    const std::vector<Note> got = p.win.For(p.server);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, ws::WS_FD_READ);
    EXPECT_EQ(got[1].event, ws::WS_FD_CLOSE);

    // Reading part of it announces the rest at once, never a second close.
    char buf[1000];
    EXPECT_EQ(ws::recv(p.server, buf, sizeof buf, 0), 1000);
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_READ), 2);
    EXPECT_EQ(ws::recv(p.server, buf, sizeof buf, 0), 1000);
    EXPECT_EQ(ws::recv(p.server, buf, sizeof buf, 0), 1000);
    const unsigned long before = ws::ReadyReportsForTesting();
    EXPECT_EQ(ws::recv(p.server, buf, sizeof buf, 0), 0);
    PumpFor(100);
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_READ), 3) << "one FD_READ per recv that left bytes unread";
    EXPECT_EQ(ws::ReadyReportsForTesting(), before) << "the end of the stream woke the loop";
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_CLOSE), 1);
}

// On an open connection, a recv that leaves bytes unread brings one more
// FD_READ through the loop, and one that takes the rest brings none.
TEST(WinsockTest, PartReadAnnouncesTheRestOnce)
{
    Pair p(ws::WS_FD_READ | ws::WS_FD_CLOSE);
    ASSERT_EQ(Send(p.client, std::string(3000, 'x')), 3000);
    ASSERT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_READ) == 1; }));
    EXPECT_EQ(Recv(p.server, 1000).size(), 1000u);
    ASSERT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_READ) == 2; }))
        << "the rest went unannounced";
    PumpFor(100);
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_READ), 2) << "FD_READ again before recv";
    EXPECT_EQ(Recv(p.server).size(), 2000u);
    PumpFor(100);
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_READ), 2) << "FD_READ with nothing to read";
    ASSERT_EQ(Send(p.client, "more"), 4);
    ASSERT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_READ) == 3; }));
    EXPECT_EQ(Recv(p.server), "more");
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_CLOSE), 0);
}

// A readable socket whose FD_READ was posted and not yet answered by recv
// produces no further notifications and does not wake the loop.
TEST(WinsockTest, UnansweredReadStaysQuiet)
{
    Pair p(ws::WS_FD_READ | ws::WS_FD_CLOSE);
    ASSERT_EQ(Send(p.client, "abc"), 3);
    ASSERT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_READ) == 1; }));
    const unsigned long reports = ws::ReadyReportsForTesting();
    ASSERT_EQ(Send(p.client, "def"), 3);
    PumpFor(200);
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_READ), 1);
    EXPECT_EQ(ws::ReadyReportsForTesting(), reports);

    // Registering again with FD_READ kept does not repeat the posted FD_READ;
    // dropping FD_READ from the set stops it.
    ASSERT_EQ(ws::WSAAsyncSelect(p.server, &p.win, kNotify, ws::WS_FD_READ | ws::WS_FD_CLOSE), 0);
    PumpFor(50);
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_READ), 1);
    ASSERT_EQ(ws::WSAAsyncSelect(p.server, &p.win, kNotify, ws::WS_FD_CLOSE), 0);
    EXPECT_EQ(Recv(p.server, 2), "ab");
    PumpFor(50);
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_READ), 1);
    EXPECT_EQ(Recv(p.server), "cdef");
}

// The recv that answers FD_READ re-arms the socket; when none comes, the
// close that follows still comes through.
TEST(WinsockTest, CloseComesAfterAnUnansweredRead)
{
    Pair p(ws::WS_FD_READ | ws::WS_FD_CLOSE);
    ASSERT_EQ(Send(p.client, "abc"), 3);
    ASSERT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_READ) == 1; }));
    p.CloseClient();
    EXPECT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_CLOSE) == 1; }))
        << "the close went unseen";
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_READ), 1);
}

// A socket registered for FD_READ alone sees the end of the stream without
// a notification and without waking the loop again and again.
TEST(WinsockTest, EndOfStreamWithoutCloseEventStaysQuiet)
{
    Pair p(ws::WS_FD_READ);
    const unsigned long before = ws::ReadyReportsForTesting();
    p.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return ws::ReadyReportsForTesting() > before; }));
    const unsigned long reports = ws::ReadyReportsForTesting();
    PumpFor(200);
    EXPECT_EQ(ws::ReadyReportsForTesting(), reports) << "the end of the stream woke the loop";
    EXPECT_TRUE(p.win.For(p.server).empty());
    // Asking for FD_CLOSE afterwards still reports the close that was seen.
    ASSERT_EQ(ws::WSAAsyncSelect(p.server, &p.win, kNotify, ws::WS_FD_READ | ws::WS_FD_CLOSE), 0);
    ASSERT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_CLOSE) == 1; }));
}

// Takes every descriptor the process may still open but `leave` of them (its
// soft limit lowered first, so that a large limit costs little); the returned
// call gives them back.
std::function<void()> TakeEveryDescriptor(int leave = 0)
{
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low{std::min<rlim_t>(saved.rlim_cur, 1024), saved.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &low);
    auto fds = std::make_shared<std::vector<int>>();
    for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO))
        fds->push_back(fd);
    for (; leave > 0 && !fds->empty(); --leave) {
        ::close(fds->back());
        fds->pop_back();
    }
    return [fds, saved] {
        for (int fd : *fds)
            ::close(fd);
        fds->clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    };
}

// An accept that finds no descriptor leaves the caller waiting without
// FD_ACCEPT coming back for him at once, and the caller is accepted as soon
// as a socket is closed. So does an accept that would leave fewer than a few
// descriptors for the files the program writes. The shortage is said on
// stderr once, also when the freed descriptor is taken at once again.
TEST(WinsockTest, AcceptWithoutDescriptorsRestsUntilOneIsFree)
{
#ifdef __SANITIZE_ADDRESS__
    // UBSan's checks open a pipe to probe memory: without a descriptor left
    // they report a false "invalid vptr" and end the program (Skiffa too,
    // at its first shortage in this build).
    GTEST_SKIP() << "UBSan reports false errors without descriptors";
#endif
    ws::SetAcceptPauseForTesting(3600 * 1000);  // here only a closed socket ends the rest
    Recorder win;
    WORD port = 0;
    SOCKET listener = Listen(win, port);
    SOCKET spare = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    SOCKET caller = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    ::testing::internal::CaptureStderr();
    const std::function<void()> giveBack = TakeEveryDescriptor();
    const auto onFailure = qScopeGuard(giveBack);
    ws::SOCKADDR_IN a = Loopback(port);
    ASSERT_EQ(wstest::Connect(caller, a), 0) << std::strerror(errno);
    ASSERT_TRUE(PumpUntil([&] { return win.Count(listener, ws::WS_FD_ACCEPT) == 1; }));
    EXPECT_EQ(ws::accept(listener, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEMFILE);
    const unsigned long reports = ws::ReadyReportsForTesting();
    PumpFor(200);
    EXPECT_EQ(win.Count(listener, ws::WS_FD_ACCEPT), 1) << "FD_ACCEPT again for a caller who cannot be taken";
    EXPECT_EQ(ws::ReadyReportsForTesting(), reports) << "the waiting caller woke the loop again";

    giveBack();
    ws::closesocket(spare);
    ASSERT_TRUE(PumpUntil([&] { return win.Count(listener, ws::WS_FD_ACCEPT) == 2; }));
    SOCKET taken = ws::accept(listener, nullptr, nullptr);
    EXPECT_NE(taken, INVALID_SOCKET) << ws::WSAGetLastError();

    SOCKET next = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    const std::function<void()> giveBackAgain = TakeEveryDescriptor(1);
    const auto onFailureAgain = qScopeGuard(giveBackAgain);
    ASSERT_EQ(wstest::Connect(next, a), 0) << std::strerror(errno);
    ASSERT_TRUE(PumpUntil([&] { return win.Count(listener, ws::WS_FD_ACCEPT) == 3; }));
    EXPECT_EQ(ws::accept(listener, nullptr, nullptr), INVALID_SOCKET) << "a caller took the last descriptor";
    const int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(file, 0) << "no descriptor left for a file";
    ::close(file);
    giveBackAgain();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string reason = std::strerror(EMFILE);
    EXPECT_NE(err.find(reason), std::string::npos) << err;
    EXPECT_EQ(err.find(reason, err.find(reason) + 1), std::string::npos) << "more than one line: " << err;
    ws::SetAcceptPauseForTesting(250);
    for (SOCKET s : {taken, next, caller, listener})
        ws::closesocket(s);
}

// A reset connection ends with FD_CLOSE carrying WSAECONNRESET.
TEST(WinsockTest, ResetGivesConnReset)
{
    Pair p(ws::WS_FD_READ | ws::WS_FD_CLOSE);
    ASSERT_TRUE(wstest::ResetOnClose(p.client));
    p.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_CLOSE) == 1; }));
    const std::vector<Note> got = p.win.For(p.server);
    EXPECT_EQ(got.back().event, ws::WS_FD_CLOSE);
    EXPECT_EQ(got.back().error, ws::WSAECONNRESET);
}

// FD_WRITE: once at registration while the socket can take bytes, then only
// after a send that would block, when the peer has read.
TEST(WinsockTest, WriteNotificationAfterBlockedSend)
{
    Pair p(ws::WS_FD_READ | ws::WS_FD_CLOSE);
    const int small = 4096;
    ASSERT_TRUE(wstest::SetSendBuffer(p.server, small));
    ASSERT_TRUE(wstest::SetReceiveBuffer(p.client, small));
    ASSERT_EQ(
        ws::WSAAsyncSelect(p.server, &p.win, kNotify, ws::WS_FD_READ | ws::WS_FD_CLOSE | ws::WS_FD_WRITE), 0);
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_WRITE), 1) << "a writable socket is announced at registration";

    const std::string chunk(16384, 'z');
    long long sent = 0;
    int r = 0;
    for (int i = 0; i < 10000; ++i) {
        r = Send(p.server, chunk);
        if (r != static_cast<int>(chunk.size()))
            break;
        sent += r;
    }
    if (r > 0)
        sent += r;
    ASSERT_TRUE(r == SOCKET_ERROR ? ws::WSAGetLastError() == ws::WSAEWOULDBLOCK : r >= 0)
        << "send failed with " << ws::WSAGetLastError();
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_WRITE), 1);

    // The client reads (non-blocking) until the server may write again.
    ASSERT_EQ(ws::WSAAsyncSelect(p.client, nullptr, 0, 0), 0);
    long long got = 0;
    ASSERT_TRUE(PumpUntil([&] {
        got += static_cast<long long>(Recv(p.client, 65536).size());
        return p.win.Count(p.server, ws::WS_FD_WRITE) == 2;
    }));
    EXPECT_GT(got, 0);
    PumpFor(100);
    EXPECT_EQ(p.win.Count(p.server, ws::WS_FD_WRITE), 2) << "FD_WRITE repeated without a blocked send";
}

// Handles count up, are never handed out again, and a closed or unknown
// handle fails every call with WSAENOTSOCK.
TEST(WinsockTest, HandlesAreNeverReused)
{
    std::set<SOCKET> seen;
    SOCKET last = 0;
    for (int i = 0; i < 50; ++i) {
        SOCKET s = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        EXPECT_GE(s, 1000u);
        EXPECT_GT(s, last);
        EXPECT_TRUE(seen.insert(s).second) << "handle " << s << " handed out twice";
        last = s;
        ASSERT_EQ(ws::closesocket(s), 0);
    }
    Recorder win;
    char buf[4];
    ws::SOCKADDR_IN a = Loopback(0);
    const std::vector<std::function<int()>> calls = {
        [&] { return ws::closesocket(last); },
        [&] { return ws::recv(last, buf, 4, 0); },
        [&] { return ws::send(last, buf, 4, 0); },
        [&] { return ws::shutdown(last, ws::WS_SD_SEND); },
        [&] { return ws::bind(last, &a, sizeof a); },
        [&] { return ws::listen(last, 5); },
        [&] { return ws::WSAAsyncSelect(last, &win, kNotify, ws::WS_FD_READ); },
        [&] { return ws::WSAAsyncSelect(12345, &win, kNotify, ws::WS_FD_READ); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        ws::WSASetLastError(0);
        EXPECT_EQ(calls[i](), SOCKET_ERROR) << "call " << i;
        EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTSOCK) << "call " << i;
    }
    EXPECT_EQ(ws::accept(last, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTSOCK);
}

// Sending to a peer that has gone reports an error and never raises SIGPIPE;
// sending after our own half-close reports WSAESHUTDOWN.
TEST(WinsockTest, SendToClosedPeerIsAnError)
{
    Pair p(ws::WS_FD_READ | ws::WS_FD_CLOSE);
    p.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return p.win.Count(p.server, ws::WS_FD_CLOSE) == 1; }));
    int r = 0;
    ASSERT_TRUE(PumpUntil([&] {
        r = Send(p.server, "are you there?");
        return r == SOCKET_ERROR;
    })) << "send to a closed peer kept succeeding";
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAECONNRESET);

    Pair q(ws::WS_FD_READ | ws::WS_FD_CLOSE);
    ASSERT_EQ(ws::shutdown(q.server, ws::WS_SD_SEND), 0);
    EXPECT_EQ(Send(q.server, "late"), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAESHUTDOWN);
    // The peer sees the end of the stream.
    char c;
    EXPECT_EQ(ws::recv(q.client, &c, 1, 0), 0);
}

// A second socket cannot bind a port that a listener holds.
TEST(WinsockTest, BindToPortInUseFails)
{
    Recorder win;
    WORD port = 0;
    SOCKET listener = Listen(win, port);
    SOCKET s = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    ws::SOCKADDR_IN a{};
    a.sin_family = ws::WS_AF_INET;
    a.sin_port = ws::HostToNet16(port);
    a.sin_addr.s_addr = ws::HostToNet32(ws::WS_INADDR_ANY);
    EXPECT_EQ(ws::bind(s, &a, sizeof a), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEADDRINUSE);
    ws::closesocket(s);
    ws::closesocket(listener);
}

// Start-up grants 1.1 to a request for 1.1 or more, refuses older versions
// and fails when a test asks it to.
TEST(WinsockTest, StartupVersions)
{
    ws::WSADATA data{};
    ASSERT_EQ(ws::WSAStartup(ws::WINSOCK_VERSION, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(ws::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(ws::WSAStartup(0x0001, &data), ws::WSAVERNOTSUPPORTED);
    ws::SetWSAStartupFailureForTesting(ws::WSASYSNOTREADY);
    EXPECT_EQ(ws::WSAStartup(ws::WINSOCK_VERSION, &data), ws::WSASYSNOTREADY);
    ws::SetWSAStartupFailureForTesting(0);
    EXPECT_EQ(ws::WSAStartup(ws::WINSOCK_VERSION, &data), 0);
    EXPECT_EQ(ws::WSACleanup(), 0);
    EXPECT_EQ(ws::WSACleanup(), 0);
    EXPECT_EQ(ws::WSACleanup(), 0);
    EXPECT_EQ(ws::WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
}

// Port numbers and addresses go out in network byte order.
TEST(WinsockTest, ByteOrder)
{
    const WORD port = ws::HostToNet16(0x1234);
    const auto* pb = reinterpret_cast<const BYTE*>(&port);
    EXPECT_EQ(pb[0], 0x12);
    EXPECT_EQ(pb[1], 0x34);
    const DWORD addr = ws::HostToNet32(0xC0A8010A);
    const auto* ab = reinterpret_cast<const BYTE*>(&addr);
    EXPECT_EQ(ab[0], 192);
    EXPECT_EQ(ab[3], 10);
    EXPECT_EQ(wstest::NetToHost32(addr), 0xC0A8010Au);
    EXPECT_EQ(wstest::NetToHost16(port), 0x1234);
}

}  // namespace
