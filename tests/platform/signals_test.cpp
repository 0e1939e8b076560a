// The exits the program does not choose: a lost X display under an Xlib call.
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/windows/signals.h"

// Last: Xlib's macros would clash with the others.
#include <X11/Xlib.h>

namespace {

constexpr char kDisplayVariable[] = "SKIFFA_TEST_XSERVER";

// An X server of the test's own (Xvfb on a display it picks itself), whose
// name the death test's child finds in the environment instead of starting
// one more.
class TestXServer {
public:
    TestXServer()
    {
        if (const char* named = std::getenv(kDisplayVariable)) {
            m_name = named;
            return;
        }
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it takes connections;
        // a server that cannot start closes the pipe without a word.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty()) {
            m_name = ":" + number;
            setenv(kDisplayVariable, m_name.c_str(), 1);
        }
    }
    ~TestXServer()
    {
        if (m_pid <= 0)
            return;
        unsetenv(kDisplayVariable);
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    TestXServer(const TestXServer&) = delete;
    TestXServer& operator=(const TestXServer&) = delete;

    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// Opens the display, breaks its connection and makes an Xlib call on it.
void LoseTheDisplayUnderAnXlibCall(const std::string& name)
{
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr)
        std::_Exit(3);
    ReportDisplayLossOnStderr();
    shutdown(ConnectionNumber(display), SHUT_RDWR);
    XSync(display, False);
    std::_Exit(4);  // not reached: the broken connection ends the process
}

}  // namespace

// The display goes away under an Xlib call: the process ends with status 1,
// as when the toolkit finds the connection broken, and says so in one line
// with the program's prefix, like every line it writes.
TEST(DisplayLoss, EndsWithStatusOneAndOnePrefixedLine)
{
    TestXServer server;
    if (server.Name().empty())
        GTEST_SKIP() << "no X server for the test (Xvfb is not installed)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // What the test program wrote before (the toolkit's notices) may stand
    // first; after the line, nothing.
    EXPECT_EXIT(LoseTheDisplayUnderAnXlibCall(server.Name()), testing::ExitedWithCode(1),
                "(^|\n)skiffa: The X11 connection broke \\[X server \":[0-9]+\"[^\n]*\\]\n$");
}
