// Termination signals (SIGTERM, SIGINT, SIGHUP) turned into a window message:
// the handler only writes to a pipe; the UI thread posts the message. And
// the exits that the program did not choose: their last step, and the end
// when the X display goes away.
#pragma once

#include <functional>

#include "platform/base/message.h"

// From now on each termination signal posts `msg` to `window`.
void PostMessageOnTerminationSignals(HWND window, UINT msg);

// While one is alive, an exit of the process from anywhere but the end of
// main (the toolkit calls exit() when the display goes away) first runs
// `end`. At most one lives at a time; `end` must need no window system.
class ForcedExitHook {
public:
    explicit ForcedExitHook(std::function<void()> end);
    ~ForcedExitHook();
    ForcedExitHook(const ForcedExitHook&) = delete;
    ForcedExitHook& operator=(const ForcedExitHook&) = delete;
};

// From now on a connection to an X display that breaks under an Xlib call
// ends the process as the toolkit's own check of the connection does, with
// status 1 through exit() (so a ForcedExitHook's step runs), and says so in
// one line through WriteStderrLine, in place of Xlib's two unprefixed ones.
// Call it once the application object has opened the display: the toolkit
// sets a handler of its own then.
void ReportDisplayLossOnStderr();
