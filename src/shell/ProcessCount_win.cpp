/*
 * Counts processes by walking a Toolhelp snapshot, matching each entry's executable name and, when
 * asked, its session against the caller's own.
 */
#include "ProcessCount.h"

#include <windows.h>
#include <tlhelp32.h>

namespace velmora {

// A snapshot of every process; the snapshot gives the executable's file name.
int ProcessCount(const QString &FileName, bool OwnUserOnly)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // If no snapshot can be taken, the count is zero.
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    PROCESSENTRY32W entry{};
    // dwSize must be set before Process32FirstW reads into the entry.
    entry.dwSize = sizeof entry;
    DWORD ownSession = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &ownSession);
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (!ProcessNameMatches(FileName, QString::fromWCharArray(entry.szExeFile)))
            continue;
        DWORD session = 0;
        // With OwnUserOnly, a process whose session cannot be read is left out.
        if (OwnUserOnly && (!ProcessIdToSessionId(entry.th32ProcessID, &session) || session != ownSession))
            continue;
        ++count;
    }
    CloseHandle(snapshot);
    return count;
}

} // namespace velmora
