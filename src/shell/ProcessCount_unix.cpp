#include "ProcessCount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace velmora {

namespace {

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

} // namespace

int ProcessCount(const QString &FileName, bool OwnUserOnly)
{
    int count = 0;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric || !ProcessNameMatches(FileName, LinuxExecutable(proc.filePath(pid))))
            continue;
        // The owner of /proc/PID is the process's effective user.
        if (OwnUserOnly && QFileInfo(proc.filePath(pid)).ownerId() != uint(::geteuid()))
            continue;
        ++count;
    }
    return count;
}

} // namespace velmora
