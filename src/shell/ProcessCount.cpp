#include "ProcessCount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

namespace velmora {

namespace {

bool Matches(const QString &wanted, const QString &executable)
{
    if (executable.isEmpty())
        return false;
    return QFileInfo(executable).fileName().compare(wanted, Qt::CaseInsensitive) == 0
        || executable.compare(wanted, Qt::CaseInsensitive) == 0;
}

#ifndef Q_OS_WIN
// The executable of a Linux process: the target of /proc/PID/exe where we may
// read it, else the first word of its command line. Zombies do not count.
QString LinuxExecutable(const QString &procDir)
{
    QFile stat(procDir + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        const qsizetype close = s.lastIndexOf(')');
        if (close >= 0 && close + 2 < s.size() && s.at(close + 2) == 'Z')
            return {};
    }
    const QString exe = QFileInfo(procDir + QStringLiteral("/exe")).symLinkTarget();
    if (!exe.isEmpty())
        return exe.endsWith(QLatin1String(" (deleted)")) ? exe.chopped(10) : exe;
    QFile cmdline(procDir + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = cmdline.readAll();
    return QString::fromLocal8Bit(all.left(all.indexOf('\0')));
}
#endif

} // namespace

int ProcessCount(const QString &FileName, bool OwnUserOnly)
{
    int count = 0;
#ifdef Q_OS_WIN
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD ownSession = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &ownSession);
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (!Matches(FileName, QString::fromWCharArray(entry.szExeFile)))
            continue;
        DWORD session = 0;
        if (OwnUserOnly && (!ProcessIdToSessionId(entry.th32ProcessID, &session) || session != ownSession))
            continue;
        ++count;
    }
    CloseHandle(snapshot);
#else
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric || !Matches(FileName, LinuxExecutable(proc.filePath(pid))))
            continue;
        // The owner of /proc/PID is the process's effective user.
        if (OwnUserOnly && QFileInfo(proc.filePath(pid)).ownerId() != uint(::geteuid()))
            continue;
        ++count;
    }
#endif
    return count;
}

} // namespace velmora
