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
    // A Windows program ends its text lines with CR LF; the checks compare lines.
    const auto text = [](const QByteArray &bytes) {
        QString t = QString::fromLocal8Bit(bytes);
#ifdef Q_OS_WIN
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
#endif
        return t;
    };
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, text(p.readAllStandardOutput()),
            text(p.readAllStandardError())};
}
