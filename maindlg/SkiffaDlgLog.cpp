// The daily connection log: one line per ended call and one per caller
// turned away, appended to Korvo_<yymmdd>.log of the local day.
#include <cerrno>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/filereport.h"
#include "platform/base/stderrline.h"
#include "platform/system/cp932.h"
#include "platform/base/module.h"
#include "maindlg/SkiffaDlg.h"

// The folder is stored in the code page; the file system wants its own bytes.
// Empty when there is no current directory to stand in for an empty setting.
std::string CSkiffaDlg::LogFolder() const
{
    return m_strLogDir.empty() ? GetCurrentDirectoryA() : cp932::ToUtf8(m_strLogDir);
}

void CSkiffaDlg::CheckLogFolder() const
{
    if (m_bLog == 0)
        return;
    const std::string folder = LogFolder();
    const int error = folder.empty() ? ENOENT : FolderWriteError(folder);
    if (error == 0)
        return;
    WriteStderrLine("cannot write the log folder [" +
                    (folder.empty() ? std::string("the current directory") : FullPathForReport(folder)) + ": " +
                    std::strerror(error) + "]: each call's line is lost until it can be written");
}

void CSkiffaDlg::WriteLog(int row)
{
    if (m_bLog == 0)
        return;
    // A row that names no line has nothing to log.
    if (row < -1 || row >= static_cast<int>(m_aPort.size()))
        return;

    // One reading of the clock gives both the file's day and the line's end time.
    const DateTime now = DateTime::GetCurrentTime();

    const std::string folder = LogFolder();
    if (folder.empty())
        return;  // no current directory to write into
    const std::string path = folder + "/Korvo_" + now.Format("%y%m%d") + ".log";

    std::string line;
    if (row == -1) {
        line = "Full," + now.Format("%H:%M:%S");
    } else {
        const CPortInfo& port = Port(row);
        line = port.m_strName + "," + port.m_timeConnect.Format("%H:%M:%S") + "," + now.Format("%H:%M:%S");
    }
    line += '\n';
    // A line that cannot be written is lost; stderr names the file once.
    (void)AppendToFile(path, line);
}
