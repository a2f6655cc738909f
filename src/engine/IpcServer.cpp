/*
 * Runs a local IPC server on its own thread. TIpcServer::Start creates a TIpcWorker, moves it to
 * FThread, and blocks until the worker has probed the name and started listening. Each accepted
 * connection is checked for the peer's user and given a timeout. Its first complete line is
 * decoded and passed to the handler, and a reply is written before the connection is closed. Stop
 * closes the server on that thread and then joins the thread; the worker is deleted through the
 * thread's finished signal.
 */
#include "engine/IpcServer.h"

#include "shell/IpcMessage.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velmora {

namespace {

// A client that sends no complete request within this time is dropped.
constexpr int kRequestTimeoutMs = 10000;
// How long to wait for an answer on the name before taking it over.
constexpr int kProbeTimeoutMs = 1000;

// On Linux the peer's uid from SO_PEERCRED must equal this process's effective uid; if getsockopt
// fails, the peer is refused.
bool PeerIsSameUser(QLocalSocket *socket)
{
#ifdef Q_OS_LINUX
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == geteuid();
#else
    Q_UNUSED(socket);
    return true;   // the pipe's access list already admits the owner only
#endif
}

} // namespace

class TIpcWorker : public QObject {
public:
    explicit TIpcWorker(TIpcServer::THandler handler) : FHandler(std::move(handler)) {}

    bool Listen(const QString &name, QString &error)
    {
        FServer = new QLocalServer(this);
        FServer->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(FServer, &QLocalServer::newConnection, this, [this] { Accept(); });
        {
            QLocalSocket probe;
            probe.connectToServer(name);
            // Any answer on the name means a live server owns it, so Listen fails rather than
            // remove that server's socket.
            if (probe.waitForConnected(kProbeTimeoutMs)) {
                probe.abort();
                error = QStringLiteral("pod nazwą %1 odpowiada już inny program").arg(name);
                return false;
            }
        }
        QLocalServer::removeServer(name);   // a socket file nobody answers on
        if (FServer->listen(name))
            return true;
        error = FServer->errorString();
        return false;
    }

    void Close()
    {
        if (FServer)
            FServer->close();
        delete FServer;
        FServer = nullptr;
    }

private:
    void Accept()
    {
        while (QLocalSocket *socket = FServer->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!PeerIsSameUser(socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // The timer is parented to the socket, so it goes away with the socket; a client that
            // stays connected is aborted after 10 seconds.
            QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { Read(socket); });
            // Bytes may already be buffered before readyRead was connected, so they are read here.
            if (socket->bytesAvailable() > 0)
                Read(socket);
        }
    }

    void Read(QLocalSocket *socket)
    {
        // Each connection gets one request and one reply, and anything sent after the first line
        // is discarded.
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        // Without a newline, a buffer larger than kIpcMaxRequestSize can never become a valid
        // request, so the connection is dropped.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kIpcMaxRequestSize)
                socket->abort();
            return;
        }
        const QByteArray line = socket->readLine(kIpcMaxRequestSize + 1);
        socket->setProperty("answered", true);
        if (const auto request = DecodeIpcRequest(line))
            FHandler(request->first, request->second);
        // The reply goes out even when decoding fails; only a decoded request reaches the handler.
        socket->write(IpcReply());
        socket->disconnectFromServer();
    }

    TIpcServer::THandler FHandler;
    QLocalServer *FServer = nullptr;
};

TIpcServer::TIpcServer(THandler Handler, QObject *Parent)
    : QObject(Parent), FHandler(std::move(Handler)), FServerName(UserIpcServerName())
{
    FThread.setObjectName(QStringLiteral("IPC"));
}

TIpcServer::~TIpcServer()
{
    Stop();
}

bool TIpcServer::Start()
{
    if (FListening)
        return true;
    FWorker = new TIpcWorker(FHandler);
    FWorker->moveToThread(&FThread);
    QObject::connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
    FThread.start();
    bool ok = false;
    QString error;
    const QString name = FServerName;
    // Listen runs on the IPC thread, where FServer must live, and the blocking connection lets
    // Start wait for its result.
    QMetaObject::invokeMethod(FWorker, [this, name, &error] { return FWorker->Listen(name, error); },
                              Qt::BlockingQueuedConnection, &ok);
    FListening = ok;
    FError = error;
    // A failed start joins the thread, so a later Start begins with a fresh worker.
    if (!ok)
        Stop();
    return ok;
}

void TIpcServer::Stop()
{
    // This also makes Stop a no-op when the server was never started or is already stopped, so the
    // destructor may always call it.
    if (!FThread.isRunning())
        return;
    TIpcWorker *worker = FWorker;
    // The QLocalServer belongs to the worker thread, so it is closed and deleted there before that
    // thread quits.
    QMetaObject::invokeMethod(worker, [worker] { worker->Close(); }, Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
    FWorker = nullptr;   // deleted by the thread's finished signal
    FListening = false;
}

} // namespace velmora
