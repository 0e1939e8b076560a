// The application object: starts the socket layer and runs the main dialog.
#pragma once

#include "platform/base/wintypes.h"

class CSkiffaApp {
public:
    CSkiffaApp() = default;
    ~CSkiffaApp() = default;

    // Starts sockets and runs the main dialog modally; always FALSE, so the
    // process ends when the dialog closes.
    BOOL InitInstance();

    // The process's exit status once InitInstance has returned: 0, or 1 for
    // a start that failed (no socket layer, or nothing to serve where no
    // window can be shown).
    int ExitStatus() const { return m_nExitStatus; }

private:
    int m_nExitStatus = 0;
};

extern CSkiffaApp theApp;
