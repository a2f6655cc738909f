/*
 * Starts a file or program through the Windows shell's open verb, shown or hidden, and reports
 * whether the shell accepted it. When Wait is set and the shell returns a process handle, it also
 * blocks until that process ends.
 */
#include "ExecuteFile.h"

#include <QDir>
#include <windows.h>
#include <shellapi.h>

namespace velmora {

// The shell's "open" with parameters, keeping a handle on the started
// process so that Wait can follow it.
bool ExecuteFile(const QString &FileName, const QString &Params, const QString &Directory,
                 bool Show, bool Wait)
{
    try {
        const std::wstring file = QDir::toNativeSeparators(FileName).toStdWString();
        const std::wstring params = Params.toStdWString();
        const std::wstring dir = QDir::toNativeSeparators(Directory).toStdWString();
        // The structure is zero-initialised, so every member not set below is empty or null.
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // NOCLOSEPROCESS asks for the process handle, FLAG_NO_UI keeps the shell from showing
        // error dialogs, and NOASYNC makes the launch finish before the call returns.
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        // An empty string is passed as null, so the shell gets no parameters or directory at all
        // rather than empty ones.
        info.lpParameters = params.empty() ? nullptr : params.c_str();
        info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
        info.nShow = Show ? SW_SHOWNORMAL : SW_HIDE;
        if (!ShellExecuteExW(&info))
            return false;
        // With no process handle there is nothing to wait on or close, and the call still counts
        // as a success.
        if (info.hProcess) {
            if (Wait)
                while (WaitForSingleObject(info.hProcess, 100) == WAIT_TIMEOUT)
                    SwitchToThread();
            CloseHandle(info.hProcess);
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace velmora
