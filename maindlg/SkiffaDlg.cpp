// The main dialog's lifecycle: construction, the message map, start-up of the
// relay in its fixed order, and the end that drops every line.
#include "maindlg/SkiffaDlg.h"

#include <algorithm>

#include "platform/base/module.h"
#include "platform/base/stderrline.h"
#include "platform/system/process.h"
#include "platform/system/profile.h"
#include "platform/system/system.h"
#include "platform/sockets/winsock.h"
#include "resources/dialogs.h"
#include "resources/icon.h"
#include "resources/resource.h"
#include "serial/SerialPort.h"
#include "resources/ResString.h"
#include "maindlg/Startup.h"

CSkiffaDlg::CSkiffaDlg() : CDialogEx(FindDialogTemplate(IDD_MAIN_DIALOG)), m_callerOutput(CallerSockets())
{
    m_hIcon = &ApplicationIcon();
    BuildMessageMap();
}

// The sockets outlive the window (they end with the process); their
// notifications must not.
CSkiffaDlg::~CSkiffaDlg()
{
    ws::ForgetWindow(this);
}

// The message map, in the order its entries are tried.
void CSkiffaDlg::BuildMessageMap()
{
    OnMessage(WM_PAINT, [this](WPARAM, LPARAM) {
        OnPaint();
        return LRESULT(0);
    });
    OnMessage(WM_QUERYDRAGICON,
              [this](WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(OnQueryDragIcon()); });
    OnMessage(WM_SOCKET_NOTIFY, [this](WPARAM w, LPARAM l) { return OnSocketNotify(w, l); });
    OnMessage(WM_TRAY_NOTIFY, [this](WPARAM w, LPARAM l) { return OnTrayNotify(w, l); });
    OnMessage(WM_COMDATA, [this](WPARAM w, LPARAM l) { return OnComData(w, l); });
    OnMessage(WM_COMGONE, [this](WPARAM w, LPARAM l) { return OnComGone(w, l); });
    OnMessage(WM_COMROOM, [this](WPARAM w, LPARAM l) { return OnComRoom(w, l); });
    OnMessage(WM_COMHANGUP, [this](WPARAM w, LPARAM l) { return OnComHangUp(w, l); });
    OnMessage(WM_GETUSERCOUNT, [this](WPARAM w, LPARAM l) { return OnGetUserCount(w, l); });
    // WM_SIZE packs the new client width into the low word of lParam and the height into the high
    // word, so 0x01E00280 reaches OnSize as 640 by 480.
    OnMessage(WM_SIZE, [this](WPARAM w, LPARAM l) {
        OnSize(static_cast<UINT>(w), LOWORD(l), HIWORD(l));
        return LRESULT(0);
    });
    OnMessage(WM_TIMER, [this](WPARAM w, LPARAM) {
        OnTimer(static_cast<UINT>(w));
        return LRESULT(0);
    });
    OnCommand(ID_SETTING, [this] { OnSetting(); });
    OnCommand(ID_TRAY_EXIT, [this] { OnTrayExit(); });
    OnCommand(ID_TRAY_SHOW, [this] { OnShowStatus(); });
    OnMessage(WM_SYSCOMMAND, [this](WPARAM w, LPARAM l) {
        OnSysCommand(static_cast<UINT>(w), l);
        return LRESULT(0);
    });
    OnMessage(WM_WINDOWPOSCHANGING, [this](WPARAM, LPARAM l) {
        OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(l));
        return LRESULT(0);
    });
    // Button clicks are matched on both the notification code and the control id, while menu ids
    // go through OnCommand.
    OnControl(BN_CLICKED, IDC_EXIT, [this] { OnBnClickedExit(); });
    OnControl(BN_CLICKED, IDC_SETTING, [this] { OnBnClickedSetting(); });
    OnControl(BN_CLICKED, IDC_COMPORT, [this] { OnBnClickedComPort(); });
    OnNotify(LVN_ITEMCHANGED, IDC_PORT_LIST, [this](NMHDR* hdr) { return OnLvnItemchangedPortList(hdr); });
    OnNotify(NM_RCLICK, IDC_PORT_LIST, [this](NMHDR* hdr) { return OnNMRClickPortList(hdr); });
    OnCommand(ID_COMPORT_SETTING, [this] { OnComPortSetting(); });
    OnMessage(WM_HELP, [this](WPARAM, LPARAM) { return LRESULT(OnHelpInfo()); });
}

void CSkiffaDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PORT_LIST, m_listPort);
    DDX_Control(pDX, IDC_COMPORT, m_btnComPort);
}

BOOL CSkiffaDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    setWindowIcon(*m_hIcon);
    // One process snapshot serves the service-host check below, so the process list is read only
    // once during start-up.
    const std::vector<PROCESSENTRY32> snapshot = CreateProcessSnapshot();
    // The system menu's Close item is greyed: no close button, and the window
    // manager's close request is not taken as the close command.
    DisableSystemClose();
    m_bShowWindow = true;
    // The false is overwritten straight away by the service-host test on the parent of this
    // process.
    m_bServiceMode = false;
    m_bServiceMode = IsServiceHostParent(snapshot, GetCurrentProcessId());

    m_listPort.SetExtendedStyle(m_listPort.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    SetupColumns();

    m_strExeDir = GetDirectoryPart(GetModuleFileNameA());
    // The ini path must be set before LoadSettings and before the TRAY read further down, since
    // both read this file.
    m_strIniFile = m_strExeDir + "/korvo.ini";
    LoadSettings();
    CheckLogFolder();
    StartListen();
    SetupPorts();
    m_nTaskbarCreatedMsg = RegisterTaskbarCreatedMessage(this);

    // TRAY lives in section ALL and counts as 0 when it is missing; any nonzero value starts the
    // dialog hidden with only the tray icon.
    m_bTray = static_cast<int>(GetPrivateProfileIntA("ALL", "TRAY", 0, m_strIniFile));
    if (m_bTray != 0) {
        m_bShowWindow = false;
        AddTrayIcon();
        ShowWindow(SW_HIDE);
    }
    // This 1 ms timer resolution stays in force until the matching timeEndPeriod(1) in
    // DestroyWindow.
    timeBeginPeriod(1);
    StartTickIfNeeded();

    std::string caption = GetWindowText();
    // The caption is capped at 259 characters before two spaces and the version are appended.
    if (caption.size() > 259)
        caption.resize(259);
    SetWindowText(caption + "  " + GetVersionString());
    // This check runs last, so it sees m_bListening after StartListen and each port's m_pComm
    // after SetupPorts.
    EndIfNothingToServe();
    return TRUE;
}

// Nothing to serve: no listener, or not one COM line open (none configured
// counts too). Where nobody can mend that in the settings dialogs, the run
// ends, as every end does (each line that opened drops DTR).
void CSkiffaDlg::EndIfNothingToServe()
{
    // With the flag clear, a run with nothing to serve keeps its window open so the settings can
    // be mended there.
    if (!m_bEndIfNothingToServe)
        return;
    std::string missing;
    if (!m_bListening)
        missing = "no listener on TCP port " + std::to_string(m_nPort);
    const bool lineOpen = std::any_of(m_aPort.begin(), m_aPort.end(),
                                      [](const CPortInfo& p) { return p.m_pComm != nullptr; });
    // For example, a failed listener on TCP port 23 with an empty port list yields "no listener on
    // TCP port 23; no COM line in the settings".
    if (!lineOpen)
        missing += std::string(missing.empty() ? "" : "; ") +
                   (m_aPort.empty() ? "no COM line in the settings" : "no COM line open");
    if (missing.empty())
        return;
    WriteStderrLine("nothing to serve [" + missing +
                    "]: without a window the settings cannot be mended here, so the program ends with exit "
                    "status 1");
    // The exit status is stored before EndDialog so that whoever ends the run can report 1.
    m_nExitStatus = 1;
    EndDialog(IDCANCEL);
}

void CSkiffaDlg::SetupColumns()
{
    RECT rc{};
    m_listPort.GetClientRect(&rc);
    // The columns share the list's client width minus both edges and a vertical scroll bar, so
    // they fit even once the bar appears; 400 pixels with 2-pixel edges and a 17-pixel bar leaves
    // 379.
    const int w = (rc.right - rc.left) - 2 * GetSystemMetrics(SM_CXEDGE) - GetSystemMetrics(SM_CXVSCROLL);
    const std::array<int, 4> widths = ColumnWidths(w);
    const unsigned titles[4] = {IDS_COLUMN_PORT, IDS_COLUMN_SETTINGS, IDS_COLUMN_STATE, IDS_COLUMN_ADDRESS};
    for (int i = 0; i < 4; ++i)
        m_listPort.InsertColumn(i, LoadResString(titles[i]), LVCFMT_LEFT, widths[static_cast<size_t>(i)]);
}

BOOL CSkiffaDlg::DestroyWindow()
{
    // Ports are released first, before the tray icon goes and the base window is destroyed.
    ReleaseAllPorts();
    NOTIFYICONDATAA nid{};
    nid.cbSize = NOTIFYICONDATAA_SIZE;
    nid.hWnd = this;
    nid.uID = 0;
    nid.uFlags = 0;
    // The icon to delete is identified only by this window and uID 0; no flags are needed for
    // NIM_DELETE.
    Shell_NotifyIconA(NIM_DELETE, &nid);
    timeEndPeriod(1);
    return CDialogEx::DestroyWindow();
}

void CSkiffaDlg::EndAtForcedExit()
{
    // A forced exit does only the port release, without the tray and timer cleanup that
    // DestroyWindow does.
    ReleaseAllPorts();
}

LRESULT CSkiffaDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // A tray host started anew knows no icons: add ours again, hidden or not.
    if (m_nTaskbarCreatedMsg != 0 && msg == m_nTaskbarCreatedMsg)
        AddTrayIcon();
    return CDialogEx::WindowProc(msg, wParam, lParam);
}

int CSkiffaDlg::ConnectedUserCount() const
{
    int count = 0;
    for (const CPortInfo& port : m_aPort)
        count += port.HasCaller() ? 1 : 0;
    return count;
}
