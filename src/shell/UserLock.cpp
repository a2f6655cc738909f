/*
 * Builds the per-user lock file path in the temporary folder, adding the effective user id on
 * Unix.
 */
#include "shell/UserLock.h"

#include <QDir>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace velmora {

QString UserLockPath(const QString &Name)
{
#ifdef Q_OS_WIN
    const QString user;
#else
    const QString user = QLatin1Char('-') + QString::number(::geteuid());
#endif
    // For Name "qm", uid 1000 gives <temp>/qm-1000.lock; on Windows it gives <temp>/qm.lock.
    return QDir(QDir::tempPath()).filePath(Name + user + QStringLiteral(".lock"));
}

} // namespace velmora
