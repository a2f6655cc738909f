#include "api/ApiServer.h"

#include "api/ApiHandler.h"

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <optional>
#include <utility>

namespace velmora {

namespace {

// A refused request's body may still be on its way: it is read and dropped
// this long, so that the client reads the refusal instead of a reset.
constexpr int kDrainMs = 2000;
// What a connection may buffer after its request was read.
constexpr qint64 kAfterRequestBuffer = 64 * 1024;

} // namespace

// Accepts the connections, reads each one's request and hands it to the
// handler; writes the answer and closes. Lives on the API thread.
class TConnectionGate : public QTcpServer {
public:
    explicit TConnectionGate(QObject *Parent) : QTcpServer(Parent) {}
    ~TConnectionGate() override
    {
        for (QTcpSocket *socket : FConnections.keys())
            delete socket;
    }

    // Before the first connection is taken.
    void SetHandler(TApiHandler *Handler) { FHandler = Handler; }

    void CloseAll()
    {
        close();
        for (QTcpSocket *socket : FConnections.keys())
            socket->abort();
    }

protected:
    void incomingConnection(qintptr Handle) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(Handle)) {
            delete socket;
            return;
        }
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        if (FConnections.size() >= kApiMaxConnections) {
            Refuse(socket, {503, "too_many_connections",
                            QStringLiteral("Lokalne API ma za dużo otwartych połączeń; spróbuj za chwilę")},
                   false);
            return;
        }
        FConnections.insert(socket, {});
        connect(socket, &QObject::destroyed, this, [this, socket] {
            const auto it = FConnections.find(socket);
            if (it == FConnections.end())
                return;
            FBuffered -= it->Reserved;
            FConnections.erase(it);
        });
        socket->setReadBufferSize(kApiMaxHead + kApiMaxBody + 1);
        connect(socket, &QIODevice::readyRead, this, [this, socket] { Inspect(socket); });
        QTimer::singleShot(kApiRequestTimeoutMs, socket, [this, socket] {
            const auto it = FConnections.find(socket);
            if (it != FConnections.end() && it->State == TState::Reading)
                Refuse(socket, {408, "request_timeout",
                                QStringLiteral("Żądanie nie nadeszło w całości w ciągu %1 s")
                                    .arg(kApiRequestTimeoutMs / 1000)},
                       false);
        });
        if (socket->bytesAvailable() > 0)
            Inspect(socket);
    }

private:
    enum class TState { Reading, Served, Refused };
    struct TConnection {
        TState State = TState::Reading;
        std::optional<TRequestHead> Head;
        qint64 Reserved = 0;   // body bytes counted against kApiMaxBuffered
    };

    void Inspect(QTcpSocket *Socket)
    {
        const auto it = FConnections.find(Socket);
        if (it == FConnections.end())
            return;
        TConnection &c = *it;
        if (c.State != TState::Reading) {
            // After the one request a connection carries (a pipelined next
            // one, say): dropped unread, the answer still goes out.
            Socket->skip(Socket->bytesAvailable());
            return;
        }
        if (!c.Head) {
            const TRequestHead head = ScanRequestHead(Socket->peek(qMin(Socket->bytesAvailable(), kApiMaxHead + 1)));
            if (head.State == TRequestHead::NeedMore)
                return;
            if (head.State == TRequestHead::Invalid) {
                Refuse(Socket, ApiHeadError(head), true);
                return;
            }
            if (head.ContentLength > kApiMaxBody) {
                Refuse(Socket, {413, "body_too_large",
                                QStringLiteral("Treść żądania jest za duża (najwyżej %1 MB)").arg(kApiMaxBody / (1024 * 1024))},
                       true);
                return;
            }
            if (FBuffered + head.ContentLength > kApiMaxBuffered) {
                Refuse(Socket, {503, "busy", QStringLiteral("Lokalne API przyjmuje teraz za dużo danych; spróbuj za chwilę")},
                       true);
                return;
            }
            c.Head = head;
            c.Reserved = head.ContentLength;
            FBuffered += c.Reserved;
            if (head.ExpectContinue && head.ContentLength > 0)
                Socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (Socket->bytesAvailable() < c.Head->HeadSize + c.Head->ContentLength)
            return;
        // The whole request is here: exactly its bytes are taken, whatever
        // follows them is not.
        c.State = TState::Served;
        const TRequestHead head = *std::exchange(c.Head, std::nullopt);
        const QByteArray bytes = Socket->read(head.HeadSize + head.ContentLength);
        Socket->setReadBufferSize(kAfterRequestBuffer);
        Socket->skip(Socket->bytesAvailable());
        const TApiRequest q = TApiRequest::Read(head, bytes);
        const QPointer<QTcpSocket> socket(Socket);
        FHandler->Handle(q, [socket](const TApiResponse &Response) {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;   // the client has gone
            socket->write(SerializeApiResponse(Response));
            socket->disconnectFromHost();
            QTimer::singleShot(kApiAnswerTimeoutMs, socket, [socket] {
                if (socket)
                    socket->abort();
            });
        });
    }

    // Answers and closes; with Drain, whatever the client still sends is read
    // and dropped a while first, so that it can read the answer.
    void Refuse(QTcpSocket *Socket, const TApiError &Error, bool Drain)
    {
        if (const auto it = FConnections.find(Socket); it != FConnections.end())
            it->State = TState::Refused;
        Socket->write(SerializeApiResponse(TApiResponse::Error(Error)));
        if (Drain) {
            Socket->skip(Socket->bytesAvailable());
            QTimer::singleShot(kDrainMs, Socket, [Socket] { Socket->disconnectFromHost(); });
        } else {
            Socket->disconnectFromHost();
        }
        QTimer::singleShot(kDrainMs + kApiAnswerTimeoutMs, Socket, [Socket] { Socket->abort(); });
    }

    TApiHandler *FHandler = nullptr;
    QHash<QTcpSocket *, TConnection> FConnections;
    qint64 FBuffered = 0;
};

// The server proper: the gate and the handler. Lives on the API thread.
class TApiWorker : public QObject {
public:
    explicit TApiWorker(TApiBackend &Backend) : FBackend(Backend) {}

    bool Listen(const TApiServer::TConfig &Config, QString &Error, quint16 &Port)
    {
        FGate = new TConnectionGate(this);
        // Many clients may come at once; the gate answers each.
        FGate->setListenBacklogSize(kApiMaxConnections);
        if (!FGate->listen(Config.Address, Config.Port)) {
            Error = QStringLiteral("port %1 na adresie %2 jest niedostępny: %3")
                        .arg(Config.Port)
                        .arg(Config.Address.toString(), FGate->errorString());
            delete FGate;
            FGate = nullptr;
            return false;
        }
        Port = FGate->serverPort();
        // The description the handler gives names the port really taken.
        FHandler = new TApiHandler(FBackend, {Config.Token, Config.Domain, Port}, this);
        FGate->SetHandler(FHandler);
        return true;
    }

    void Close()
    {
        if (FGate)
            FGate->CloseAll();
    }

private:
    TApiBackend &FBackend;
    TConnectionGate *FGate = nullptr;     // child
    TApiHandler *FHandler = nullptr;      // child
};

// ---------------------------------------------------------------- TApiServer

TApiServer::TApiServer(TApiBackend &Backend) : FBackend(Backend)
{
    FThread.setObjectName(QStringLiteral("API"));
}

TApiServer::~TApiServer()
{
    Stop();
}

bool TApiServer::Start(const TConfig &Config)
{
    if (FListening)
        return true;
    if (!Config.Address.isLoopback()) {
        FError = QStringLiteral("lokalne API nasłuchuje tylko na adresie tego komputera (127.0.0.1 lub ::1), "
                                "nie na %1")
                     .arg(Config.Address.toString());
        return false;
    }
    FWorker = new TApiWorker(FBackend);
    FWorker->moveToThread(&FThread);
    QObject::connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
    FThread.start();
    bool ok = false;
    QString error;
    quint16 port = 0;
    TApiWorker *worker = FWorker;
    QMetaObject::invokeMethod(
        worker, [worker, Config, &error, &port] { return worker->Listen(Config, error, port); },
        Qt::BlockingQueuedConnection, &ok);
    FListening = ok;
    FPort = ok ? port : 0;
    FError = error;
    if (!ok)
        Stop();
    return ok;
}

void TApiServer::Stop()
{
    if (!FThread.isRunning())
        return;
    TApiWorker *worker = FWorker;
    QMetaObject::invokeMethod(worker, [worker] { worker->Close(); }, Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
    FWorker = nullptr;   // deleted by the thread's finished signal
    FListening = false;
}

} // namespace velmora
