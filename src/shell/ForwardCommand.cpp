#include "shell/ForwardCommand.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QLocale>
#include <QThread>
#include <algorithm>

namespace velmora {

namespace {

[[noreturn]] void Refused(const QString &ServerName)
{
    throw EIpcRefused(QStringLiteral("serwer IPC %1 nie przyjął polecenia (działa pod innym kontem "
                                     "użytkownika albo został zamknięty w trakcie)")
                          .arg(ServerName));
}

[[noreturn]] void Undelivered(QLocalSocket::LocalSocketError Error)
{
    // Qt numbers socket errors from 0 (refused); shift by one so that a
    // code is never 0 and "Unknown" (-1) still reads as a failure.
    throw std::runtime_error(QStringLiteral("Error: Code %1").arg(int(Error) + 1).toStdString());
}

} // namespace

void ForwardCommand(const QString &Argument, int ConnectTimeoutMs, const QString &ServerName)
{
    QLocalSocket socket;
    const QDeadlineTimer deadline(ConnectTimeoutMs);
    for (;;) {
        socket.connectToServer(ServerName);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        const QLocalSocket::LocalSocketError error = socket.error();
        socket.abort();
        // The name is taken by a socket this account may not use.
        if (error == QLocalSocket::SocketAccessError)
            Refused(ServerName);
        // Not there (yet): a freshly started server opens soon.
        if (deadline.hasExpired())
            Undelivered(error);
        QThread::msleep(ulong(std::clamp<qint64>(deadline.remainingTime(), 1, kIpcRetryMs)));
    }
    const QString sentAt = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    socket.write(EncodeIpcRequest(sentAt, Argument));
    socket.waitForBytesWritten(ConnectTimeoutMs);
    // The reply carries nothing we use; waiting for it keeps one request
    // finished before the next one starts, so arguments arrive in order, and
    // tells a request taken from one the server dropped.
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState)
        if (!socket.waitForReadyRead(ConnectTimeoutMs))
            break;
    const bool answered = socket.canReadLine();
    const bool closed = socket.state() != QLocalSocket::ConnectedState;
    const QLocalSocket::LocalSocketError error = socket.error();
    socket.abort();
    if (answered)
        return;
    if (closed)
        Refused(ServerName);
    Undelivered(error);
}

} // namespace velmora
