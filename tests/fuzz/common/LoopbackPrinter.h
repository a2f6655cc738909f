// A protocol driver on its real TCP link, with the printer's end of the
// connection held here on loopback. Every time the driver has written
// something (a command, a status poll), the printer's end answers with the
// next reply of a script: the fuzz input's replies, or what a live qmsim
// answers to the same bytes (recording seeds). The answer is in the driver's
// socket before the driver reads, so a run does not depend on timing.
//
// Everything else, ReadUntil, WriteData, the reply checks and the policy of
// the driver base, is the driver's. The targets only call the drivers'
// public operations; this file alone knows how the link is set up, and is
// what changes when the link does.
// One thread: the caller of the fuzz target owns both ends.
#pragma once

#include "FuzzSupport.h"
#include "fiscal/FiscalTypes.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace fuzz {

// Between two replies of an input. Bytes no printer sends in a row; in the
// targets' dictionaries (tests/fuzz/*.dict) so that mutations keep them.
inline const QByteArray kReplySeparator = QByteArrayLiteral("\xFE\xED\xFA\xCE");

// The input's replies: the first answers the driver's first write, and so
// on; writes beyond them get no answer. An input without a separator is one
// reply.
inline QList<QByteArray> SplitReplies(const QByteArray &Input)
{
    QList<QByteArray> replies;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = Input.indexOf(kReplySeparator, from);
        if (at < 0) {
            replies.append(Input.mid(from));
            return replies;
        }
        replies.append(Input.mid(from, at - from));
        from = at + kReplySeparator.size();
    }
}

inline QByteArray JoinReplies(const QList<QByteArray> &Replies)
{
    return Replies.join(kReplySeparator);
}

// The listening end, made once per process.
inline QTcpServer &PrinterServer()
{
    static QTcpServer *server = [] {
        auto *s = new QTcpServer;
        s->listen(QHostAddress::LocalHost, 0);
        return s;
    }();
    return *server;
}

// Answers one write of the driver: gets what the driver wrote, returns the
// printer's reply.
using TReplySource = std::function<QByteArray(const QByteArray &Written)>;

template <class Driver>
class TLoopbackPrinter : public Driver {
public:
    ~TLoopbackPrinter() override
    {
        // The driver's own end outlives this part of the object.
        QObject::disconnect(fAnswering);
        if (fPeer) {
            // A reset instead of a close leaves no connection waiting in
            // TIME_WAIT: a long run makes many thousands of them.
            const linger hard{1, 0};
            ::setsockopt(int(fPeer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            fPeer->abort();
        }
    }

    // Connects the driver's link to the printer's end, which answers each
    // write with Source; false when the loopback connection could not be made.
    bool Attach(TReplySource Source)
    {
        QTcpServer &server = PrinterServer();
        this->SetPort(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        this->CreateTransport();
        this->fTCPIP->connectToHost(this->TcpHost(), this->TcpPort());
        if (!this->fTCPIP->waitForConnected(5000) || !server.waitForNewConnection(5000))
            return false;
        fPeer.reset(server.nextPendingConnection());
        if (!fPeer)
            return false;
        this->fNetworkConnected = true;
        // Once the script has nothing more to say, the silence is a read
        // time-out at once, and the driver's own budget ends its waiting.
        this->fReadTimeout = 0;
        this->fWaitPause = 0;
        fSource = std::move(Source);
        fAnswering = QObject::connect(this->fTCPIP.get(), &QIODevice::bytesWritten, this->fTCPIP.get(),
                                      [this] { Answer(); });
        return true;
    }

    // Answers with the replies of a fuzz input, one per write.
    bool Attach(const QList<QByteArray> &Replies)
    {
        return Attach([Replies, next = qsizetype(0)](const QByteArray &) mutable {
            return next < Replies.size() ? Replies.at(next++) : QByteArray();
        });
    }

private:
    // Called while the driver waits for its write to leave: the written
    // bytes are already in the printer's end (loopback), the answer goes
    // into the driver's socket before the driver returns to read it.
    void Answer()
    {
        QByteArray written = fPeer->readAll();
        if (written.isEmpty() && fPeer->waitForReadyRead(1000))
            written = fPeer->readAll();
        while (fPeer->waitForReadyRead(0))
            written += fPeer->readAll();
        const QByteArray reply = fSource(written);
        if (reply.isEmpty())
            return;
        const int fd = int(this->fTCPIP->socketDescriptor());
        int before = 0;
        ::ioctl(fd, FIONREAD, &before);
        fPeer->write(reply);
        while (fPeer->bytesToWrite() > 0)
            if (!fPeer->waitForBytesWritten(5000))
                Fail("loopback link", QStringLiteral("reply not sent"));
        const QDeadlineTimer deadline(5000);
        for (int waiting = before; waiting < before + reply.size();) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            ::ioctl(fd, FIONREAD, &waiting);
            if (deadline.hasExpired())
                Fail("loopback link", QStringLiteral("reply not delivered"));
        }
    }

    std::unique_ptr<QTcpSocket> fPeer;
    TReplySource fSource;
    QMetaObject::Connection fAnswering;
};

// Runs operation Op % Printer::Operations on a fresh Printer (a
// TLoopbackPrinter with Run(int) and Operations) whose printer answers with
// the replies of Input. A refused or garbled reply is an error with a
// message, as it should be. True when the operation ran to its end.
template <class Printer>
bool FeedReplies(int Op, const QByteArray &Input)
{
    Printer printer;
    if (!printer.Attach(SplitReplies(Input)))
        Fail("loopback link", QStringLiteral("no connection"));
    try {
        printer.Run(Op % Printer::Operations);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace fuzz
