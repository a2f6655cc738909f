#include "ForwardCommand.h"

#include "shell/IpcMessage.h"

#include <QDateTime>
#include <QLocalSocket>
#include <QLocale>

namespace velmora {

void ForwardCommand(const QString &argument, int connectTimeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromLatin1(kIpcServerName));
    bool delivered = socket.waitForConnected(connectTimeoutMs);
    if (delivered) {
        const QString sentAt = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
        socket.write(EncodeIpcRequest(sentAt, argument));
        delivered = socket.waitForBytesWritten(connectTimeoutMs);
        // The reply carries nothing we use; waiting for it keeps one request
        // finished before the next one starts, so arguments arrive in order.
        while (delivered && !socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState)
            if (!socket.waitForReadyRead(connectTimeoutMs))
                break;
    }
    const QLocalSocket::LocalSocketError error = socket.error();
    socket.abort();
    if (!delivered)
        // Qt numbers socket errors from 0 (refused); shift by one so that a
        // code is never 0 and "Unknown" (-1) still reads as a failure.
        throw std::runtime_error(QStringLiteral("Error: Code %1").arg(int(error) + 1).toStdString());
}

} // namespace velmora
