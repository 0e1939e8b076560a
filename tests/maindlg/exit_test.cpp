// Ending the program: the Exit button, the close command and the tray menu's
// exit with their questions, the service-hosted rules; the list's menu; F1.
#include "relay_fixture.h"
#include "tray_shell.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "platform/system/cp932.h"
#include "platform/windows/help.h"
#include "platform/windows/menu.h"
#include "resources/ResString.h"
#include "resources/resource.h"
#include "settings/PortSetting.h"

using namespace relaytest;

namespace {

// Fixture for the exit tests. It answers message boxes on demand, supplies a one-line
// configuration, and runs the dialog with a bounded wait so that a test whose steps fail to end
// the dialog still returns instead of hanging.
class ExitTest : public RelayTest {
protected:
    // Answers every box with `answer` and records it.
    void Answer(int answer)
    {
        // The hook replaces any earlier one, so calling Answer again mid-test changes the reply
        // only for boxes shown from then on. Every box is appended to m_boxes, which lets a test
        // count how many questions were asked.
        SetMessageBoxHookForTesting([this, answer](const MessageBoxRecord& r) {
            m_boxes.push_back(r);
            return answer;
        });
    }
    // A line with a connected caller.
    std::string OneLine() { return "[COM1]\nNAME=COM72\nRING=0\nCONNECT=0\n"; }

    // Runs the dialog until `body` ends it; false when it was still running
    // a generous while after the body and had to be closed from outside.
    bool RunToEnd(const std::string& ini, const std::function<void(CSkiffaDlg&)>& body)
    {
        // The settings file must exist before the dialog is built. The [SERVER] section comes
        // first with a port that is free now, and the test's own sections follow.
        std::ofstream(m_dir.File("korvo.ini")) << "[SERVER]\nPORT=" << scratch::FreeTcpPort() << "\n" << ini;
        CSkiffaDlg dlg;
        bool closedFromOutside = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            closedFromOutside = true;
            dlg.PostMessage(WM_CLOSE, 0, 0);
        });
        // A zero-delay shot runs `body` only once DoModal's loop is running. The deadline starts
        // after `body` returns, so the 10 s are counted from the body's last step.
        QTimer::singleShot(0, [&] {
            body(dlg);
            deadline.start(10000);
        });
        dlg.DoModal();
        // True only when the body's own steps ended the dialog; false when the deadline had to
        // post WM_CLOSE.
        return !closedFromOutside;
    }
    // A shown dialog that is still running, a moment after a request.
    static bool StillShown(CSkiffaDlg& dlg)
    {
        // Letting events run for 20 ms first means a close that was queued by the request would
        // already have hidden the dialog.
        Pump(20ms);
        return dlg.isVisible();
    }
};

// Chooses `id` in every pop-up menu and records the menus.
struct MenuChoice {
    // Only one pop-up hook is active at a time. The object records every menu and returns `id` as
    // the chosen command.
    explicit MenuChoice(UINT id)
    {
        SetPopupMenuHookForTesting([this, id](const PopupMenuRecord& r) {
            menus.push_back(r);
            return id;
        });
    }
    // Clears the hook so later tests get the default menu handling.
    ~MenuChoice() { SetPopupMenuHookForTesting({}); }
    std::vector<PopupMenuRecord> menus;
};

}  // namespace

// The first refusal happens with no caller and the second with a connected caller, which changes
// the question's text. Only the final Yes ends the dialog, so RunToEnd must return true.
TEST_F(ExitTest, ExitButtonAsksAndOnlyYesEnds)
{
    auto dev = Device("COM72");
    EXPECT_TRUE(RunToEnd(OneLine(), [&](CSkiffaDlg& dlg) {
        ASSERT_TRUE(WaitUntil([&] { return dlg.isVisible(); }));
        auto* exit = qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_EXIT));
        Answer(IDNO);
        exit->click();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, LoadResString(IDS_CONFIRM_EXIT));
        EXPECT_EQ(m_boxes[0].caption, LoadResString(IDS_APP_TITLE));
        EXPECT_EQ(m_boxes[0].type, MB_YESNO | MB_ICONQUESTION);
        EXPECT_TRUE(StillShown(dlg));

        // Connects a caller so the next question uses the connected wording.
        auto caller = Call(dlg);
        exit->click();
        ASSERT_EQ(m_boxes.size(), 2u);
        EXPECT_EQ(m_boxes[1].text, LoadResString(IDS_CONFIRM_EXIT_CONNECTED));
        EXPECT_TRUE(StillShown(dlg));
        caller->Send("still here");
        // After a No, data from the caller still reaches the device and DTR stays high, showing
        // the call was not touched.
        EXPECT_NE(HostGets(*dev, "still here").find("still here"), std::string::npos) << "the call goes on";
        EXPECT_TRUE(dev->Dtr());

        Answer(IDYES);
        exit->click();
    }));
    // Checked after RunToEnd has returned, that is, after the dialog has ended.
    EXPECT_FALSE(dev->Dtr()) << "every line drops DTR at the end";
}

// The system menu's close goes through the same question as the Exit button: No keeps the dialog,
// Yes ends it.
TEST_F(ExitTest, CloseCommandAsksLikeTheExitButton)
{
    EXPECT_TRUE(RunToEnd("", [&](CSkiffaDlg& dlg) {
        ASSERT_TRUE(WaitUntil([&] { return dlg.isVisible(); }));
        Answer(IDNO);
        dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, LoadResString(IDS_CONFIRM_EXIT));
        EXPECT_TRUE(StillShown(dlg));
        Answer(IDYES);
        dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    }));
}

// The first run has no caller, so exiting from the tray menu ends the dialog with no box. The
// second run has a caller, so the same command asks first.
TEST_F(ExitTest, TrayExitAsksOnlyWhileSomeoneIsConnected)
{
    TestTrayShell shell;
    MenuChoice choice(ID_TRAY_EXIT);
    EXPECT_TRUE(
        RunToEnd("[ALL]\nTRAY=1\n", [&](CSkiffaDlg& dlg) { ASSERT_TRUE(shell.Click(&dlg, WM_RBUTTONUP)); }));
    EXPECT_EQ(choice.menus.size(), 1u);
    EXPECT_TRUE(m_boxes.empty());

    auto dev = Device("COM72");
    EXPECT_TRUE(RunToEnd(OneLine(), [&](CSkiffaDlg& dlg) {
        ASSERT_TRUE(WaitUntil([&] { return dlg.isVisible(); }));
        auto caller = Call(dlg);
        Answer(IDNO);
        dlg.SendMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, LoadResString(IDS_CONFIRM_EXIT_CONNECTED));
        EXPECT_TRUE(StillShown(dlg));
        Answer(IDYES);
        dlg.SendMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
    }));
}

// The tray's exit taken under a COM port dialog's message ends the program at
// once: nothing resumed after the message asks again or goes on to OK.
TEST_F(ExitTest, TrayExitUnderASettingsMessageEndsAtOnce)
{
    auto dev = Device("COM72");
    std::unique_ptr<Caller> caller;
    EXPECT_TRUE(RunToEnd(OneLine(), [&](CSkiffaDlg& dlg) {
        caller = Call(dlg);
        // The first box is the settings dialog refusing the emptied interval. The tray exit is
        // sent while that box is open and shows the second box. Yes/no boxes get Yes; all others
        // get OK.
        SetMessageBoxHookForTesting([&](const MessageBoxRecord& r) {
            m_boxes.push_back(r);
            if (m_boxes.size() == 1)  // the refused interval's message is open
                dlg.SendMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
            return (r.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
        });
        // This shot fires inside the port settings dialog's own modal loop, which the command
        // below opens.
        QTimer::singleShot(0, [] {
            auto* port = dynamic_cast<CPortSetting*>(QApplication::activeModalWidget());
            ASSERT_NE(port, nullptr);
            qobject_cast<QLineEdit*>(port->GetDlgItem(IDC_RING_INTERVAL))->clear();
            port->SendMessage(WM_COMMAND, IDOK, 0);
        });
        // The COM port settings command works on the selected row, so row 0 is selected before the
        // command is sent.
        dlg.m_listPort.SetItemSelected(0, true);
        dlg.SendMessage(WM_COMMAND, ID_COMPORT_SETTING, 0);
    }));
    // Exactly two boxes: after the exit, the refused settings do not ask again and nothing goes on
    // to OK.
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1].text, LoadResString(IDS_CONFIRM_EXIT_CONNECTED));
    EXPECT_FALSE(dev->Dtr());
}

TEST_F(ExitTest, ServiceHostedExitsWithoutQuestions)
{
    auto dev = Device("COM72");
    // Each exit path gets a fresh dialog, while the same device is used for both.
    for (UINT path : {SC_CLOSE, ID_TRAY_EXIT}) {
        EXPECT_TRUE(RunToEnd(OneLine(), [&](CSkiffaDlg& dlg) {
            ASSERT_TRUE(WaitUntil([&] { return dlg.isVisible(); }));
            // Set after start-up, so only the exit handling sees service-hosted mode.
            dlg.m_bServiceMode = true;
            auto caller = Call(dlg);
            qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_EXIT))->click();
            EXPECT_TRUE(StillShown(dlg)) << "the Exit button does nothing";
            if (path == SC_CLOSE)
                dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            else
                dlg.SendMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
        }));
    }
    // Neither path, nor the Exit button, showed any box in service-hosted mode.
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(ExitTest, ListMenuOpensOnlyOverASelection)
{
    auto dev1 = Device("COM72");
    auto dev2 = Device("COM73");
    // Records any menus; the test checks how many open and what they contain.
    MenuChoice choice(0);
    Run(OneLine() + "[COM2]\nNAME=COM73\n", [&](CSkiffaDlg& dlg) {
        auto* tree = qobject_cast<QTreeWidget*>(dlg.m_listPort.GetWidget());
        // The signal is emitted directly, with no row selected.
        emit tree->customContextMenuRequested(QPoint(5, 5));
        EXPECT_TRUE(choice.menus.empty()) << "no row selected";
        dlg.m_listPort.SetItemSelected(1, true);
        // The selected row is drawn highlighted across its columns.
        const QRect row = tree->visualItemRect(tree->topLevelItem(1));
        const QImage shown = tree->viewport()->grab().toImage();
        // The pixel sampled 2 px inside the row's left edge must be the palette's highlight
        // colour.
        EXPECT_EQ(shown.pixelColor(row.left() + 2, row.center().y()), tree->palette().highlight().color());
        emit tree->customContextMenuRequested(QPoint(5, 5));
        ASSERT_EQ(choice.menus.size(), 1u);
        // The menu has one item, the COM port settings command, and it opens with the right-button
        // flag and the dialog as owner.
        EXPECT_EQ(choice.menus[0].items,
                  (std::vector<std::pair<UINT, std::string>>{{32777, cp932::FromUtf8("COM Port 設定(&S)")}}));
        EXPECT_EQ(choice.menus[0].flags, TPM_RIGHTBUTTON);
        EXPECT_EQ(choice.menus[0].owner, &dlg);
        // A press below the rows clears the selection before X11 asks for the
        // menu, so none comes.
        const QPoint below(5, tree->viewport()->height() - 5);
        // The press lands below the last row and clears the selection. The context menu request
        // then finds no selection, so the menu count stays at 1.
        QTest::mousePress(tree->viewport(), Qt::RightButton, {}, below);
        QContextMenuEvent request(QContextMenuEvent::Mouse, below, tree->viewport()->mapToGlobal(below));
        QCoreApplication::sendEvent(tree->viewport(), &request);
        QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, below);
        EXPECT_EQ(dlg.m_listPort.GetNextItem(-1, LVNI_SELECTED), -1);
        EXPECT_EQ(choice.menus.size(), 1u);
    });
}

TEST_F(ExitTest, F1OpensTheHelpFileBesideTheExecutable)
{
    std::vector<std::string> opened;
    SetHelpViewerForTesting([&](const std::string& path) {
        opened.push_back(path);
        return false;  // no viewer on this desktop: nothing may go wrong
    });
    // Without the help file beside the executable, F1 does not reach the viewer. Once the file
    // exists, F1 and WM_HELP each open it.
    Run("", [&](CSkiffaDlg& dlg) {
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &f1);
        EXPECT_TRUE(opened.empty()) << "there is no help file yet";
        std::ofstream(m_dir.File("Korvo.chm")) << "ITSF";
        QCoreApplication::sendEvent(&dlg, &f1);
        // WM_HELP also reports that it was handled.
        EXPECT_EQ(dlg.SendMessage(WM_HELP, 0, 0), TRUE);
    });
    SetHelpViewerForTesting({});
    // The hook is cleared before the check; exactly the two requests made after the file was
    // written reached the viewer.
    EXPECT_EQ(opened, (std::vector<std::string>{m_dir.File("Korvo.chm"), m_dir.File("Korvo.chm")}));
}

// F1 in a settings dialog, in a box or in the folder chooser opens the help
// as in the main window: a window that has no help of its own passes the
// request to its owner.
TEST_F(ExitTest, F1InAnOwnedWindowOpensTheHelpToo)
{
    // The help file exists, so each F1 should reach the viewer.
    std::ofstream(m_dir.File("Korvo.chm")) << "ITSF";
    int opened = 0;
    SetHelpViewerForTesting([&](const std::string&) { return ++opened > 0; });
    // Clearing the box hook lets a real box appear, shown offscreen, so F1 can be pressed in it.
    SetMessageBoxHookForTesting({});
    ShowMessageBoxesOffscreenForTesting(true);
    Run("", [&](CSkiffaDlg& dlg) {
        // Each check is queued before the call that opens the next modal window: the settings
        // dialog, then a box inside it, then the folder chooser. Each check then runs inside that
        // window's loop and ends it.
        QTimer::singleShot(0, [&] {
            auto* setting = dynamic_cast<CDialogEx*>(QApplication::activeModalWidget());
            ASSERT_NE(setting, nullptr);
            QTest::keyClick(setting, Qt::Key_F1);
            EXPECT_EQ(opened, 1) << "F1 in the settings dialog";
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                QTest::keyClick(box, Qt::Key_F1);
                EXPECT_EQ(opened, 2) << "F1 in a box";
                EndMessageBoxesOwnedBy(setting);
            });
            setting->MessageBox("text", "caption", MB_OK);
            QTimer::singleShot(0, [&] {
                auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(chooser, nullptr) << "the folder chooser did not open";
                // Waits until the chooser is the active window before pressing F1 in it.
                EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == chooser; }));
                // Sends F1 to the chooser's focus widget, or to the chooser itself when it has
                // none.
                QTest::keyClick(chooser->focusWidget() != nullptr ? chooser->focusWidget() : chooser, Qt::Key_F1);
                EXPECT_EQ(opened, 3) << "F1 in the folder chooser";
                chooser->reject();
            });
            qobject_cast<QPushButton*>(setting->GetDlgItem(IDC_BROWSE))->click();
            // Ends the settings dialog after the chooser has closed, so Run's own close can end
            // the main dialog.
            setting->EndDialog(IDCANCEL);
        });
        qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_SETTING))->click();
    });
    // Restores the global hooks so later tests see the defaults.
    ShowMessageBoxesOffscreenForTesting(false);
    SetHelpViewerForTesting({});
}
