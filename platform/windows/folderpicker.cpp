// The folder chooser on QFileDialog.
#include "platform/windows/folderpicker.h"

#include <QFileDialog>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "platform/system/cp932.h"

namespace {

std::function<QString(const FolderPickerRequest&)> g_hook;

// The toolkit's own chooser, not a desktop's native one, which would keep
// its keys to itself: F1 in it asks its owner's help, as in every window of
// the program, whichever of its fields has the keyboard (its name field
// keeps every key it is given).
class FolderChooser : public QFileDialog {
public:
    explicit FolderChooser(const FolderPickerRequest& request)
        : QFileDialog(dynamic_cast<QWidget*>(request.owner), request.title, request.startFolder)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly);
        auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
        connect(help, &QShortcut::activated, this, [owner = request.owner] { SendMessageA(owner, WM_HELP, 0, 0); });
    }
};

// The chooser is modal to its owner only, so the program's other windows (its
// tray icon) still take clicks; without an owner it is modal to them all.
QString RunChooser(const FolderPickerRequest& request)
{
    FolderChooser dialog(request);
    if (request.owner != nullptr)
        dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace

bool PickFolder(HWND owner, const std::string& title, const std::string& startFolder, std::string& path)
{
    const FolderPickerRequest request{owner, cp932::ToQString(title), cp932::ToQString(startFolder)};
    const QString chosen = g_hook ? g_hook(request) : RunChooser(request);
    if (chosen.isEmpty())
        return false;
    const std::string bytes = cp932::FromQString(chosen);
    if (cp932::ToQString(bytes) != chosen || bytes.size() >= MAX_PATH)
        return false;
    path = bytes;
    return true;
}

void SetFolderPickerHookForTesting(std::function<QString(const FolderPickerRequest&)> hook)
{
    g_hook = std::move(hook);
}
