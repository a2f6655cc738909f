#pragma once
// qmctl run as a user runs it: a real process, its exit code and output.
#include <QProcess>
#include <QString>
#include <QStringList>

struct QmctlRun {
    int code = -1;
    QString out, err;
};

inline QmctlRun Qmctl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(QM_BIN_DIR "/qmctl"), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}
