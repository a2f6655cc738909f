/*
 * Runs each peer's I/O on a private thread. Core is moved to that thread and owns the TCP server,
 * client socket or serial port. The public methods run code there through blocking queued calls,
 * and they read shared fields under Core's mutex. Incoming bytes are appended both to received,
 * for the test, and to pending, for matching; Answer then fires rules against pending. Rules live
 * under the mutex, so the test thread can add or clear them while the peer thread matches. Peers
 * are created only through ListenTcp or OpenSerial, which finish setup on the peer thread before
 * returning.
 */
#include "ScriptedPeer.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

// A plain QThread whose default run() drives the event loop that Core's signals need.
class ScriptedPeer::Thread : public QThread {};

class ScriptedPeer::Core : public QObject {
public:
    // Taken by both threads around the fields that the test thread reads or changes.
    mutable QMutex mutex;
    QByteArray received;
    QList<Rule> rules;
    int connections = 0;
    bool clientUp = false;
    bool ok = false;
    QString error;
    QString address;
    quint16 port = 0;

    // Used on the peer thread only.
    QTcpServer *server = nullptr;
    QTcpSocket *client = nullptr;
    QSerialPort *serial = nullptr;
    QByteArray pending;

    // Replies go to the connected TCP client if there is one, otherwise to the serial port; this
    // is null for TCP when no client is connected.
    QIODevice *Io() const { return client ? static_cast<QIODevice *>(client) : serial; }

    void SetupTcp()
    {
        server = new QTcpServer(this);
        // Port 0 lets the system choose; the chosen port is kept so that ResumeListening can bind
        // it again.
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            error = server->errorString();
            return;
        }
        port = server->serverPort();
        address = QStringLiteral("127.0.0.1:") + QString::number(port);
        connect(server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server->nextPendingConnection())
                Accept(s);
        });
        ok = true;
    }

    // One client at a time: a newer connection aborts the older one, and pending is cleared so
    // that leftovers from the old client cannot match rules for the new one.
    void Accept(QTcpSocket *s)
    {
        if (client) {
            QTcpSocket *old = client;
            // Nulled before abort, so that a disconnected signal from the old socket finds it is
            // no longer the client and leaves clientUp alone.
            client = nullptr;
            old->abort();
            old->deleteLater();
        }
        client = s;
        pending.clear();
        {
            QMutexLocker lock(&mutex);
            ++connections;
            clientUp = true;
        }
        connect(s, &QTcpSocket::readyRead, this, [this, s] { OnData(s); });
        // Only the current client clears clientUp; the socket is deleted later because this runs
        // inside its own signal.
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            if (client == s) {
                client = nullptr;
                QMutexLocker lock(&mutex);
                clientUp = false;
            }
            s->deleteLater();
        });
    }

    void SetupSerial(const QString &device)
    {
        serial = new QSerialPort(device, this);
        serial->setBaudRate(QSerialPort::Baud9600);
        serial->setFlowControl(QSerialPort::NoFlowControl);
        if (!serial->open(QIODevice::ReadWrite)) {
            error = serial->errorString();
            return;
        }
        address = device;
        connect(serial, &QSerialPort::readyRead, this, [this] { OnData(serial); });
        ok = true;
    }

    void OnData(QIODevice *d)
    {
        const QByteArray bytes = d->readAll();
        {
            QMutexLocker lock(&mutex);
            // A copy of its own: sharing the buffer with "pending", which this
            // thread keeps changing, would tie the two threads to one buffer.
            received.append(bytes.constData(), bytes.size());
        }
        // pending holds what no rule has consumed yet; received keeps everything until
        // ClearReceived.
        pending += bytes;
        Answer(d);
    }

    void Write(QIODevice *d, const QByteArray &bytes)
    {
        d->write(bytes);
        // Flushing pushes the bytes out now rather than on the next event-loop pass, which matters
        // because a paused reply sleeps on this thread.
        if (auto *s = qobject_cast<QTcpSocket *>(d))
            s->flush();
        else if (auto *p = qobject_cast<QSerialPort *>(d))
            p->flush();
    }

    // Answers every request found in what came, earliest first.
    void Answer(QIODevice *d)
    {
        // Stops when the device has changed, for example after a Close rule dropped it, or when
        // nothing is left. Example: with pending "A?B?" and rules for "B?" and "A?", the "A?" rule
        // fires first because it matches at position 0, and then the "B?" rule fires; on equal
        // positions the earlier rule wins.
        while (Io() == d && !pending.isEmpty()) {
            Rule rule;
            qsizetype at = -1;
            {
                QMutexLocker lock(&mutex);
                int chosen = -1;
                for (int i = 0; i < rules.size(); ++i) {
                    // Times 0 means used up; a negative value means unlimited, and a positive
                    // count drops by one on each firing.
                    if (rules[i].Times == 0)
                        continue;
                    // An empty request matches at position 0, so it beats every later rule and
                    // consumes all of pending.
                    const qsizetype pos = rules[i].Request.isEmpty() ? 0 : pending.indexOf(rules[i].Request);
                    if (pos >= 0 && (at < 0 || pos < at)) {
                        at = pos;
                        chosen = i;
                    }
                }
                if (chosen < 0)
                    return;
                if (rules[chosen].Times > 0)
                    --rules[chosen].Times;
                // Copied under the lock so the reply can be sent without holding it while the test
                // thread changes rules.
                rule = rules[chosen];
            }
            // Everything up to the end of the matched request is dropped, including earlier bytes
            // that no rule matched.
            pending.remove(0, rule.Request.isEmpty() ? pending.size() : at + rule.Request.size());
            for (int i = 0; i < rule.Reply.size(); ++i) {
                // The pause sleeps the peer thread, so nothing else is received or answered until
                // the whole reply is out.
                if (i > 0 && rule.PauseMs > 0)
                    QThread::msleep(rule.PauseMs);
                Write(d, rule.Reply[i]);
            }
            if (rule.Close) {
                Drop();
                return;
            }
        }
    }

    // A TCP client gets its pending data flushed and then a graceful disconnect; a serial port is
    // closed.
    void Drop()
    {
        if (client) {
            client->flush();
            client->disconnectFromHost();
        } else if (serial) {
            serial->close();
        }
    }

    // Runs on the peer thread, where these objects live, before that thread stops.
    void Cleanup()
    {
        delete client;   // its signals still run here and take the lock
        client = nullptr;
        delete server;
        server = nullptr;
        delete serial;
        serial = nullptr;
        // Everything this thread did is ordered before the lock the
        // destructor takes once the thread ended.
        QMutexLocker lock(&mutex);
    }
};

namespace {

template <typename F>
void RunOn(QObject *core, F f)
{
    // Returns only after f has run on core's thread, so its effects are visible to the caller;
    // calling it from the peer thread itself would block forever.
    QMetaObject::invokeMethod(core, f, Qt::BlockingQueuedConnection);
}

} // namespace

ScriptedPeer::ScriptedPeer()
    : core(std::make_unique<Core>()), thread(std::make_unique<Thread>())
{
    // Core is moved before the thread starts, so the setup calls create the server and sockets as
    // its children on that thread.
    core->moveToThread(thread.get());
    thread->start();
}

ScriptedPeer::~ScriptedPeer()
{
    // The objects are deleted on their own thread before its event loop quits.
    RunOn(core.get(), [c = core.get()] { c->Cleanup(); });
    thread->quit();
    thread->wait();
    // The peer's thread ended; taking its lock once more lets a thread checker
    // see that too (QThread::wait orders it through Qt's own locks).
    QMutexLocker lock(&core->mutex);
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::ListenTcp()
{
    std::unique_ptr<ScriptedPeer> peer(new ScriptedPeer());
    // Setup has finished when this returns; Ok() and Error() give the result.
    RunOn(peer->core.get(), [c = peer->core.get()] { c->SetupTcp(); });
    return peer;
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::OpenSerial(const QString &Device)
{
    std::unique_ptr<ScriptedPeer> peer(new ScriptedPeer());
    RunOn(peer->core.get(), [c = peer->core.get(), Device] { c->SetupSerial(Device); });
    return peer;
}

bool ScriptedPeer::Ok() const
{
    QMutexLocker lock(&core->mutex);
    return core->ok;
}

QString ScriptedPeer::Error() const
{
    QMutexLocker lock(&core->mutex);
    return core->error;
}

QString ScriptedPeer::Address() const
{
    QMutexLocker lock(&core->mutex);
    return core->address;
}

quint16 ScriptedPeer::TcpPort() const
{
    QMutexLocker lock(&core->mutex);
    return core->port;
}

void ScriptedPeer::On(const QByteArray &Request, const QByteArray &Reply)
{
    // A rule with a single reply piece, no pause, no close and no limit.
    On(Rule{Request, {Reply}});
}

void ScriptedPeer::On(const Rule &R)
{
    {
        QMutexLocker lock(&core->mutex);
        core->rules.append(R);
    }
    // Something that already came may match the new rule.
    RunOn(core.get(), [c = core.get()] {
        if (QIODevice *d = c->Io())
            c->Answer(d);
    });
}

void ScriptedPeer::ClearRules()
{
    QMutexLocker lock(&core->mutex);
    core->rules.clear();
}

void ScriptedPeer::Send(const QByteArray &Bytes)
{
    RunOn(core.get(), [c = core.get(), Bytes] {
        if (QIODevice *d = c->Io())
            c->Write(d, Bytes);
    });
}

QByteArray ScriptedPeer::Received() const
{
    QMutexLocker lock(&core->mutex);
    return core->received;
}

void ScriptedPeer::ClearReceived()
{
    QMutexLocker lock(&core->mutex);
    core->received.clear();
}

// Checks every 5 ms, and checks once more after the deadline to catch bytes that arrived during
// the last sleep; even a timeout of 0 checks twice.
bool ScriptedPeer::WaitForReceived(const QByteArray &Bytes, int TimeoutMs) const
{
    const QDeadlineTimer deadline(TimeoutMs);
    do {
        if (Received().contains(Bytes))
            return true;
        QThread::msleep(5);
    } while (!deadline.hasExpired());
    return Received().contains(Bytes);
}

int ScriptedPeer::Connections() const
{
    QMutexLocker lock(&core->mutex);
    return core->connections;
}

bool ScriptedPeer::ClientConnected() const
{
    QMutexLocker lock(&core->mutex);
    return core->clientUp;
}

bool ScriptedPeer::WaitForNoClient(int TimeoutMs) const
{
    const QDeadlineTimer deadline(TimeoutMs);
    while (ClientConnected() && !deadline.hasExpired())
        QThread::msleep(5);
    return !ClientConnected();
}

void ScriptedPeer::DropClient()
{
    RunOn(core.get(), [c = core.get()] { c->Drop(); });
}

void ScriptedPeer::StopListening()
{
    RunOn(core.get(), [c = core.get()] {
        if (c->server)
            c->server->close();
    });
}

bool ScriptedPeer::ResumeListening()
{
    bool ok = false;
    RunOn(core.get(), [c = core.get(), &ok] {
        if (c->server && !c->server->isListening())
            ok = c->server->listen(QHostAddress::LocalHost, c->port);
    });
    return ok;
}
