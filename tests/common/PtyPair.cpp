/*
 * Runs socat to link two raw pseudo-terminals with echo off; their symlinks, named printer and
 * peer, sit inside a private temporary folder. Start waits for socat to report its copy loop and
 * for both links to exist. Stop, also run by the destructor, ends socat and with it both devices.
 */
#include "PtyPair.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

PtyPair::PtyPair()
    : a(dir.filePath(QStringLiteral("printer"))), b(dir.filePath(QStringLiteral("peer")))
{
}

PtyPair::~PtyPair()
{
    Stop();
}

bool PtyPair::Start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (program.isEmpty()) {
        error = QStringLiteral("socat not found (scripts/setup-deps installs it)");
        return false;
    }
    if (!dir.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    // Merged channels put the -d -d diagnostics that socat writes to stderr into the one stream
    // read below.
    socat.setProcessChannelMode(QProcess::MergedChannels);
    socat.start(program, {QStringLiteral("-d"), QStringLiteral("-d"),
                          QStringLiteral("pty,raw,echo=0,link=") + a,
                          QStringLiteral("pty,raw,echo=0,link=") + b});
    if (!socat.waitForStarted(5000)) {
        error = QStringLiteral("socat did not start: ") + socat.errorString();
        return false;
    }
    // socat says so once both sides exist and it copies data.
    QByteArray output;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Polls every 50 ms for up to 10 s, and stops early if socat exits.
        socat.waitForReadyRead(50);
        output += socat.readAll();
        if (output.contains("starting data transfer loop") && QFileInfo::exists(a)
            && QFileInfo::exists(b))
            return true;
        if (socat.state() == QProcess::NotRunning)
            break;
    }
    // Reports everything socat said, then stops any socat that may still be running.
    error = QStringLiteral("socat gave no pty pair: ") + QString::fromLocal8Bit(output);
    Stop();
    return false;
}

void PtyPair::Stop()
{
    if (socat.state() == QProcess::NotRunning)
        return;
    socat.terminate();
    if (!socat.waitForFinished(3000)) {
        socat.kill();
        socat.waitForFinished(3000);
    }
}

bool PtyPair::Running() const
{
    return socat.state() == QProcess::Running;
}
