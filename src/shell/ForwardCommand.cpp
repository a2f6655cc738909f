#include "shell/ForwardCommand.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QLocale>
#include <QThread>
#include <algorithm>

namespace velmora {

void ForwardCommand(const QString &Argument, int ConnectTimeoutMs, const QString &ServerName)
{
    QLocalSocket socket;
    const QDeadlineTimer deadline(ConnectTimeoutMs);
    bool delivered = false;
    QLocalSocket::LocalSocketError error = QLocalSocket::UnknownSocketError;
    for (;;) {
        socket.connectToServer(ServerName);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            delivered = true;
            break;
        }
        // Not there (yet) or refusing: a freshly started server opens soon.
        error = socket.error();
        socket.abort();
        if (deadline.hasExpired())
            break;
        QThread::msleep(ulong(std::clamp<qint64>(deadline.remainingTime(), 1, kIpcRetryMs)));
    }
    if (delivered) {
        const QString sentAt = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
        socket.write(EncodeIpcRequest(sentAt, Argument));
        delivered = socket.waitForBytesWritten(ConnectTimeoutMs);
        // The reply carries nothing we use; waiting for it keeps one request
        // finished before the next one starts, so arguments arrive in order.
        while (delivered && !socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState)
            if (!socket.waitForReadyRead(ConnectTimeoutMs))
                break;
    }
    if (socket.error() != QLocalSocket::UnknownSocketError)
        error = socket.error();
    socket.abort();
    if (!delivered)
        // Qt numbers socket errors from 0 (refused); shift by one so that a
        // code is never 0 and "Unknown" (-1) still reads as a failure.
        throw std::runtime_error(QStringLiteral("Error: Code %1").arg(int(error) + 1).toStdString());
}

} // namespace velmora
