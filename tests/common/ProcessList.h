#pragma once
// The running processes of one program, read from /proc (Linux).
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>

// Processes whose executable is exactly this file.
inline QList<qint64> PidsOf(const QString &executable)
{
    QList<qint64> pids;
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 n = pid.toLongLong(&numeric);
        if (numeric && QFileInfo("/proc/" + pid + "/exe").symLinkTarget() == wanted)
            pids << n;
    }
    return pids;
}
