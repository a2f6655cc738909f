/*
 * Carries bytes between one host, over TCP or a pseudo-terminal, and the protocol object, and
 * shapes the replies as the fault settings ask. Each read goes through OnBytes to the protocol's
 * Feed, after which the counters are saved. Send cuts the reply into timed pieces in the pending
 * queue, and Pump writes them out through WriteNow as each falls due, re-arming a single-shot
 * timer for the next. lineFreeAtMs carries the moment the line is free from one reply to the next,
 * so busy time and baud pacing also hold back later replies. A drop fault aborts the TCP client,
 * or on a pty makes the printer go silent.
 */
#include "SimServer.h"

#include "SimFaults.h"
#include "SimJournal.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>


namespace qmsim {

SimServer::SimServer(SimContext &ctx, std::unique_ptr<SimProtocol> protocol, QObject *parent)
    : QObject(parent), ctx(ctx), protocol(std::move(protocol))
{
    // Pump re-arms the timer only for the earliest pending piece, so at most one wait is
    // outstanding at a time.
    pumpTimer.setSingleShot(true);
    // Baud pacing schedules pieces a few milliseconds apart, so the timer must fire close to the
    // due time.
    pumpTimer.setTimerType(Qt::PreciseTimer);
    connect(&pumpTimer, &QTimer::timeout, this, &SimServer::Pump);
    // Every due time, and lineFreeAtMs, counts milliseconds from this start.
    clock.start();
}

SimServer::~SimServer()
{
    ClosePty();
}

bool SimServer::ListenTcp(const QHostAddress &address, quint16 port, QString *error)
{
    // Parented to this object, so the listening socket goes away with the server.
    server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        *error = server->errorString();
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, [this] {
        // A newer connection replaces the current one; the older host is cut off at once.
        while (QTcpSocket *next = server->nextPendingConnection()) {
            if (client) {
                // One host at a time, as a printer's single socket would.
                client->abort();
                client->deleteLater();
            }
            client = next;
            // Half-read input and unsent replies meant for the previous host must not reach the
            // new one.
            protocol->Reset();
            pending.clear();
            ctx.journal.Event(QStringLiteral("connected"));
            connect(next, &QTcpSocket::readyRead, this, [this, next] {
                // A replaced socket may still deliver data before it is deleted; only the current
                // client's bytes reach the protocol.
                if (next == client)
                    OnBytes(next->readAll());
            });
            connect(next, &QTcpSocket::disconnected, this, [this, next] {
                ctx.journal.Event(QStringLiteral("disconnected"));
                // client is a QPointer, so once this socket is deleted it reads as null and
                // WriteNow stops writing to it.
                next->deleteLater();
            });
        }
    });
    return true;
}

quint16 SimServer::TcpPort() const
{
    // Zero until ListenTcp has created the server.
    return server ? server->serverPort() : 0;
}

void SimServer::OnBytes(const QByteArray &bytes)
{
    // An empty read changes nothing and leaves no frame in the journal.
    if (bytes.isEmpty())
        return;
    ctx.journal.Frame("in", bytes);
    received += bytes.size();
    // The count runs over every byte received, across connections; the first read that reaches it
    // cuts the connection before its bytes reach the protocol, and dropped keeps this from
    // happening twice. With a limit of 100, reads of 60 and 50 bytes drop on the second (110). A
    // negative limit turns this off.
    if (ctx.faults.dropAfterBytes >= 0 && !dropped && received >= ctx.faults.dropAfterBytes) {
        dropped = true;
        DropConnection();
        return;
    }
    const QByteArray reply = protocol->Feed(bytes);
    // The counters are saved after every read, before any reply goes out.
    if (ctx.saveState)
        ctx.saveState();
    // A busy fault keeps the line occupied for that many milliseconds from now; qMax keeps a later
    // time that is already reserved.
    if (const int busy = ctx.faults.TakeBusyMs(); busy > 0)
        lineFreeAtMs = qMax(lineFreeAtMs, clock.elapsed() + busy);
    // Replies to commands before a cut in the same read still go out, as far
    // as they are due; the command that asked for the cut has none.
    const bool cut = ctx.faults.TakeDrop();
    // Under a silent fault the protocol has still executed the commands; only their replies are
    // withheld.
    if (!reply.isEmpty() && !ctx.faults.silent)
        Send(reply);
    // Send has already written whatever was due at once; DropConnection then clears the pieces
    // still waiting, so only those go out.
    if (cut)
        DropConnection();
}

void SimServer::DropConnection()
{
    ctx.journal.Event(QStringLiteral("dropped"));
    // Pieces scheduled for the host being cut are discarded, never sent.
    pending.clear();
    if (client) {
        client->abort();
    } else if (ptyNotifier) {
        // A pty has no connection to cut: the printer just goes quiet.
        ctx.faults.silent = true;
    }
}

void SimServer::Send(const QByteArray &reply)
{
    const SimFaults &f = ctx.faults;
    ctx.journal.Frame("out", reply);
    const qint64 now = clock.elapsed();
    // A reply starts after the configured delay, but never before the previous reply has finished
    // on the line.
    qint64 due = qMax(now + f.delayMs, lineFreeAtMs);
    // Noise goes ahead of the reply and is chunked and paced with it.
    QByteArray bytes = f.noise + reply;
    // Without chunking or baud pacing, the whole reply is a single piece.
    int step = bytes.size();
    if (f.chunkSize > 0)
        step = f.chunkSize;
    if (f.baud > 0)
        step = qMin(step, qMax(1, f.baud / 10 / 200));   // about 5 ms of line time a piece
    for (int at = 0; at < bytes.size(); at += step) {
        const QByteArray piece = bytes.mid(at, step);
        pending.append({due, piece});
        if (f.baud > 0)
            due += (qint64(piece.size()) * 10 * 1000 + f.baud - 1) / f.baud;
        if (f.chunkSize > 0 && at + step < bytes.size())
            due += f.chunkGapMs;
    }
    // The next reply cannot start before this one has finished, including the line time of its
    // last piece.
    lineFreeAtMs = due;
    Pump();
}

void SimServer::Pump()
{
    while (!pending.isEmpty()) {
        // Pieces go out in queue order; a piece that is not yet due also holds back every piece
        // behind it.
        const qint64 wait = pending.first().dueMs - clock.elapsed();
        if (wait > 0) {
            pumpTimer.start(int(wait));
            return;
        }
        // Every piece that is already due is written in this same call.
        WriteNow(pending.takeFirst().bytes);
    }
}

void SimServer::WriteNow(const QByteArray &bytes)
{
    // With neither a live client nor an open pty, the bytes are discarded.
    if (client) {
        client->write(bytes);
        client->flush();
    } else if (ptyMaster >= 0) {
        WritePty(bytes);
    }
}

} // namespace qmsim
