// A protocol driver on its real TCP link, with the printer's end of the
// connection held here on loopback: the bytes a fuzz input gives are what the
// printer "says". They are all in the driver's socket before it reads, and the
// driver's read time-out and pause between reads are 0 ms, so the end of the
// input is a read time-out at once and the driver's own dead-link rule (20 in
// a row) ends its waiting.
// Everything else, ReadUntil, WriteData and the reply checks, is the driver's.
// One thread: the caller of the fuzz target owns both ends.
#pragma once

#include "FuzzSupport.h"
#include "fiscal/FiscalTypes.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <sys/socket.h>

namespace fuzz {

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

template <class Driver>
class TLoopbackPrinter : public Driver {
public:
    ~TLoopbackPrinter() override
    {
        if (fPeer) {
            // A reset instead of a close leaves no connection waiting in
            // TIME_WAIT: a long run makes many thousands of them.
            const linger hard{1, 0};
            ::setsockopt(int(fPeer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            fPeer->abort();
        }
    }

    // Connects the driver's link and puts Reply on its way; false when the
    // loopback connection could not be made.
    bool Attach(const QByteArray &Reply)
    {
        QTcpServer &server = PrinterServer();
        this->fPort = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
        this->fReadTimeout = 0;
        this->SetWaitBudget({.Pause = 0});
        this->UseWaitPhase(velmora::wpCommand);
        try {
            this->OpenLink();
        } catch (const std::exception &) {
            return false;
        }
        if (!server.waitForNewConnection(5000))
            return false;
        fPeer.reset(server.nextPendingConnection());
        if (!fPeer)
            return false;
        fPeer->write(Reply);
        while (fPeer->bytesToWrite() > 0)
            if (!fPeer->waitForBytesWritten(5000))
                return false;
        // Every byte in the driver's socket before it reads: the run does not
        // depend on when loopback delivers them.
        while (this->InputCount() < Reply.size())
            if (!this->WaitForInput(5000))
                return false;
        return true;
    }

private:
    std::unique_ptr<QTcpSocket> fPeer;
};

// Hands Reply to a fresh Printer (a TLoopbackPrinter with Run(int) and
// Operations) and runs operation Op % Operations on it. A refused or garbled
// reply is an error with a message: as it should be.
template <class Printer>
void FeedReply(int Op, const QByteArray &Reply)
{
    Printer printer;
    if (!printer.Attach(Reply))
        Fail("loopback link", QStringLiteral("no connection"));
    try {
        printer.Run(Op % Printer::Operations);
    } catch (const std::exception &) {
    }
}

} // namespace fuzz
