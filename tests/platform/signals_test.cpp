// The exits the program does not choose: a lost X display under an Xlib call.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/windows/signals.h"

// Last: Xlib's macros would clash with the others.
#include <X11/Xlib.h>

namespace {

// An X server of the test's own, Xvfb on a display it picks itself; the name
// is empty when none could be started.
struct TestXServer {
    TestXServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it takes connections.
        for (char c = 0; read(fds[0], &c, 1) == 1 && c != '\n';)
            name += c;
        close(fds[0]);
        if (!name.empty())
            name.insert(0, ":");
    }
    ~TestXServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    TestXServer(const TestXServer&) = delete;
    TestXServer& operator=(const TestXServer&) = delete;

    pid_t pid = -1;
    std::string name;
};

// In a child: opens the display, breaks its connection and makes an Xlib
// call on it, with stderr on `err`.
[[noreturn]] void LoseTheDisplayUnderAnXlibCall(const std::string& name, int err)
{
    dup2(err, STDERR_FILENO);
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr)
        _exit(3);
    ReportDisplayLossOnStderr();
    shutdown(ConnectionNumber(display), SHUT_RDWR);
    XSync(display, False);
    _exit(4);  // not reached: the broken connection ends the process
}

}  // namespace

// The display goes away under an Xlib call: the process ends with status 1,
// as when the toolkit finds the connection broken, and says so in one line
// with the program's prefix, like every line it writes.
TEST(DisplayLoss, EndsWithStatusOneAndOnePrefixedLine)
{
    TestXServer server;
    if (server.name.empty())
        GTEST_SKIP() << "no X server for the test (Xvfb is not installed)";
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    if (child == 0)
        LoseTheDisplayUnderAnXlibCall(server.name, err[1]);
    close(err[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << ": " << said;
    EXPECT_TRUE(said.starts_with("skiffa: The X11 connection broke [X server \"" + server.name + "\"") &&
                said.ends_with("]\n") && said.find('\n') == said.size() - 1)
        << said;
}
