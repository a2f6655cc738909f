/*
 * Relays each local TCP connection to the upstream port and times the HTTP calls that pass
 * through. Listen starts the thread and blocks on FReady until run has either bound a server or
 * failed; FPort stays 0 on failure. All sockets and handlers live on the relay thread's event
 * loop, and the call records they write in FCalls are guarded by FLock, because Calls copies the
 * list out from other threads. Request bytes that arrive before the upstream socket has connected
 * are buffered and flushed when it connects.
 */
#include "CloudRelay.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <memory>

// system_clock counts from the epoch; taking microseconds and dividing by 1000 keeps the fraction,
// e.g. 1500 µs gives 1.5.
double NowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// The pattern accepts either a plain quote or &quot; around the key and the value and captures
// only the digits, so &quot;type&quot;:&quot;2 gives 2; with no match the result is -1.
int CloudCall::Type() const
{
    // The JSON travels XML-escaped inside the SOAP envelope.
    static const QRegularExpression re(QStringLiteral(R"((?:"|&quot;)type(?:"|&quot;):(?:"|&quot;)(\d+))"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(request));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Takes the word that follows the first "NimbrelService." in the request, or an empty array when
// there is none.
QByteArray CloudCall::Op() const
{
    static const QRegularExpression re(QStringLiteral(R"(NimbrelService\.(\w+))"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(request));
    return m.hasMatch() ? m.captured(1).toUtf8() : QByteArray();
}

// quit ends the exec loop started in run, and wait keeps the members alive until the thread has
// stopped; if run returned early, wait returns at once.
CloudRelay::~CloudRelay()
{
    quit();
    wait();
}

// Blocks until run releases FReady, so FPort has been set by then, or has stayed 0 when listening
// failed.
quint16 CloudRelay::Listen()
{
    start();
    FReady.acquire();
    return FPort;
}

QString CloudRelay::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1/NimbrelAPI.php").arg(FPort);
}

QList<CloudCall> CloudRelay::Calls() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FCalls;
}

void CloudRelay::run()
{
    // The server is created on the relay thread, so it and every socket it accepts belong to that
    // thread's event loop.
    QTcpServer server;
    // Port 0 lets the system pick a free port.
    if (server.listen(QHostAddress::LocalHost, 0))
        FPort = server.serverPort();
    // Released before the early return so that Listen cannot block forever when listening fails.
    FReady.release();
    if (!FPort)
        return;

    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        // Drains every pending connection, because one signal can stand for several.
        while (QTcpSocket *client = server.nextPendingConnection()) {
            // Parented to the client, so the client's deleteLater also deletes the upstream
            // socket.
            auto *upstream = new QTcpSocket(client);
            // Both values are shared pointers so that all the lambdas of one connection see the
            // same index and the same buffer.
            auto call = std::make_shared<qsizetype>(-1);   // index in FCalls of this connection's call
            auto pending = std::make_shared<QByteArray>(); // request bytes before upstream is up

            // Called from both disconnect handlers, so it may run twice; setting closed again
            // changes nothing.
            const auto close = [this, call] {
                std::lock_guard<std::mutex> g(FLock);
                if (*call >= 0)
                    FCalls[*call].closed = true;
            };
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, call, pending] {
                const QByteArray data = client->readAll();
                const double now = NowMs();
                {
                    std::lock_guard<std::mutex> g(FLock);
                    // A request after an answer on the same connection is a new call.
                    if (*call < 0 || FCalls[*call].end > 0) {
                        FCalls.append(CloudCall{now});
                        *call = FCalls.size() - 1;
                    }
                    FCalls[*call].request += data;
                }
                // Forwards straight away once upstream is connected; until then the bytes wait in
                // pending.
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(data);
                else
                    *pending += data;
            });
            QObject::connect(upstream, &QTcpSocket::connected, upstream, [upstream, pending] {
                upstream->write(*pending);
                pending->clear();
            });
            // end is overwritten on every chunk, so its final value is the time of the last answer
            // byte.
            QObject::connect(upstream, &QTcpSocket::readyRead, upstream, [this, client, upstream, call] {
                const QByteArray data = upstream->readAll();
                {
                    std::lock_guard<std::mutex> g(FLock);
                    if (*call >= 0)
                        FCalls[*call].end = NowMs();
                }
                client->write(data);
            });
            QObject::connect(upstream, &QTcpSocket::disconnected, client, [client, close] {
                close();
                client->disconnectFromHost();
            });
            // Drops the client only when upstream never reached the connected state; errors on an
            // established link are left to the disconnected handler.
            QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [client, upstream] {
                if (upstream->state() != QAbstractSocket::ConnectedState)
                    client->disconnectFromHost();
            });
            QObject::connect(client, &QTcpSocket::disconnected, client, [client, upstream, close] {
                close();
                upstream->disconnectFromHost();
                client->deleteLater();
            });
            // The connect is asynchronous; the connected handler flushes whatever arrived before
            // it.
            upstream->connectToHost(QHostAddress::LocalHost, FUpstream);
        }
    });
    exec();
}
