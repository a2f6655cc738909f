// The two links a printer is reached through: a TCP connection and a serial
// port (TvlComPort).
#include "fiscal/PrinterLink.h"

#include "fiscal/ComPort.h"
#ifdef Q_OS_WIN
#include "fiscal/WinSerialLink.h"
#endif

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <algorithm>

namespace velmora {

namespace {

// Message of a read that waited its full time while the connection stayed up; only the TCP link
// uses it.
const QString ReadTimedOut = QStringLiteral("Read timed out.");
// Thrown when the socket is not connected before a write or read, and after a failed read that
// left no socket error of its own.
const QString NotConnected = QStringLiteral("Not Connected.");

// Turns a standard exception's message, read as UTF-8, into the text of an ELinkError.
QString Text(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Reaches a network printer through one QTcpSocket driven only by its blocking waitFor* calls, so
// every wait runs on the calling thread without an event loop. FConnected follows the socket's
// connected and disconnected signals.
class TTcpLink final : public TPrinterLink {
public:
    TTcpLink(const QString &Host, quint16 Port, int ReadTimeout, int ConnectTimeout, TLinkLog Sink)
        : FHost(Host), FPort(Port), FReadTimeout(ReadTimeout), FConnectTimeout(ConnectTimeout),
          FLog(std::move(Sink))
    {
        // Printers sit on the shop's network; never route them through a proxy.
        FSocket.setProxy(QNetworkProxy::NoProxy);
        // These handlers run only while a waitFor* call or an event loop processes the socket, so
        // FConnected can lag the socket state; IsOpen therefore checks both.
        QObject::connect(&FSocket, &QTcpSocket::connected, &FSocket, [this] {
            FConnected = true;
            Log(QStringLiteral("Netwok connected"));
        });
        QObject::connect(&FSocket, &QTcpSocket::disconnected, &FSocket, [this] {
            FConnected = false;
            Log(QStringLiteral("Network disconnected"));
        });
    }

    ~TTcpLink() override
    {
        // Drops the signal connections first, so the abort below neither logs nor writes
        // FConnected during destruction.
        FSocket.disconnect();
        FSocket.abort();
    }

    void Open() override
    {
        // Blocks up to FConnectTimeout milliseconds. On failure the error text is taken before
        // abort, which resets the socket to the unconnected state for the next Open.
        FSocket.connectToHost(FHost, FPort);
        if (!FSocket.waitForConnected(FConnectTimeout)) {
            const QString err = FSocket.errorString();
            FSocket.abort();
            throw ELinkError(TLinkFault::OpenFailed, err);
        }
        // Commands are small and often follow each other without a reply in
        // between: without this, Nagle's algorithm holds the second one until
        // the printer's delayed ACK.
        FSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    void Close() override
    {
        // abort discards unsent data and closes at once. FConnected is cleared in every case, also
        // when the socket was already unconnected.
        if (FSocket.state() != QAbstractSocket::UnconnectedState)
            FSocket.abort();          // "Network disconnected" when it was connected
        FConnected = false;
    }

    bool IsOpen() override
    {
        Poll();
        return FSocket.state() == QAbstractSocket::ConnectedState && FConnected;
    }

    // Throws NotOpen when not connected, and Lost on a short write or when the data has not left
    // within FConnectTimeout. One deadline covers every waitForBytesWritten: with 3000 ms and a
    // first wait of 1200 ms, the next may wait at most 1800.
    void Write(const QByteArray &Data) override
    {
        Poll();
        if (FSocket.state() != QAbstractSocket::ConnectedState)
            throw ELinkError(TLinkFault::NotOpen, NotConnected);
        if (FSocket.write(Data) != Data.size())
            throw ELinkError(TLinkFault::Lost, FSocket.errorString());
        QDeadlineTimer deadline(FConnectTimeout);
        while (FSocket.bytesToWrite() > 0)
            if (!FSocket.waitForBytesWritten(int(std::max<qint64>(0, deadline.remainingTime()))))
                throw ELinkError(TLinkFault::Lost, FSocket.errorString());
    }

    // A buffered byte returns at once; otherwise it waits up to FReadTimeout. An empty wait is
    // Timeout while the socket stays connected and Lost once it is not, which tells a silent
    // printer from a dropped link.
    quint8 ReadByte() override
    {
        if (FSocket.bytesAvailable() == 0) {
            if (FSocket.state() != QAbstractSocket::ConnectedState)
                throw ELinkError(TLinkFault::NotOpen, NotConnected);
            if (!FSocket.waitForReadyRead(FReadTimeout) && FSocket.bytesAvailable() == 0) {
                if (FSocket.state() == QAbstractSocket::ConnectedState)
                    throw ELinkError(TLinkFault::Timeout, ReadTimedOut);
                // UnknownSocketError means no socket error was recorded, so the fixed "Not
                // Connected." text is used instead.
                throw ELinkError(TLinkFault::Lost, FSocket.error() == QAbstractSocket::UnknownSocketError
                                                       ? NotConnected : FSocket.errorString());
            }
        }
        char c = 0;
        if (!FSocket.getChar(&c))
            throw ELinkError(TLinkFault::Lost, FSocket.errorString());
        return quint8(c);
    }

    int InputCount() override
    {
        Poll();
        return int(FSocket.bytesAvailable());
    }

    // Returns empty without waiting when unconnected; otherwise polls once and takes everything
    // buffered.
    QByteArray TakeInput() override
    {
        if (FSocket.state() != QAbstractSocket::ConnectedState)
            return {};
        Poll();
        return FSocket.readAll();
    }

    // True at once when bytes are buffered; otherwise waits at most Milliseconds, and only while
    // connected.
    bool WaitForInput(int Milliseconds) override
    {
        if (FSocket.bytesAvailable() > 0)
            return true;
        if (FSocket.state() == QAbstractSocket::ConnectedState)
            FSocket.waitForReadyRead(Milliseconds);
        return FSocket.bytesAvailable() > 0;
    }

    bool Network() const override { return true; }

private:
    // Pulls what the system holds for the socket, so a peer that closed the
    // connection is noticed before we write into it.
    void Poll()
    {
        // A zero-timeout wait lets Qt read pending data and notice a closed peer, which changes
        // the state and runs the disconnected handler. Skipped when bytes are already buffered.
        if (FSocket.state() == QAbstractSocket::ConnectedState && FSocket.bytesAvailable() == 0)
            FSocket.waitForReadyRead(0);
    }

    void Log(const QString &Text)
    {
        if (FLog)
            FLog(Text);
    }

    QTcpSocket FSocket;
    QString FHost;
    quint16 FPort;
    int FReadTimeout;
    int FConnectTimeout;
    TLinkLog FLog;
    bool FConnected = false;
};

// Reaches a printer through TvlComPort and wraps port exceptions in ELinkError: OpenFailed when
// opening, Lost when writing.
class TSerialLink final : public TPrinterLink {
public:
    explicit TSerialLink(const QString &Device) { FPort.SetDeviceName(Device); }

    void Open() override
    {
        try {
            FPort.SetActive(true);
        } catch (const std::exception &e) {
            throw ELinkError(TLinkFault::OpenFailed, Text(e));
        }
    }

    void Close() override { FPort.close(); }
    bool IsOpen() override { return FPort.isOpen(); }

    void Write(const QByteArray &Data) override
    {
        if (!FPort.isOpen())
            throw ELinkError(TLinkFault::NotOpen, QStringLiteral("Port not open"));
        try {
            FPort.WriteAnsiString(Data);
        } catch (const std::exception &e) {
            throw ELinkError(TLinkFault::Lost, Text(e));
        }
    }

    quint8 ReadByte() override
    {
        if (!FPort.isOpen())
            throw ELinkError(TLinkFault::NotOpen, QStringLiteral("Port not open"));
        // Unlike Write, any exception ReadAnsiChar throws reaches the caller unwrapped.
        return FPort.ReadAnsiChar();
    }

    int InputCount() override { return FPort.InputCount(); }
    QByteArray TakeInput() override { return FPort.ReadAnsiString(); }
    bool WaitForInput(int Milliseconds) override { return FPort.WaitForInput(Milliseconds); }
    bool Network() const override { return false; }

private:
    TvlComPort FPort;
};

} // namespace

std::unique_ptr<TPrinterLink> MakeTcpLink(const QString &Host, quint16 Port, int ReadTimeout,
                                          int ConnectTimeout, TLinkLog Log)
{
    return std::make_unique<TTcpLink>(Host, Port, ReadTimeout, ConnectTimeout, std::move(Log));
}

// On Windows the link comes from MakeWinSerialLink, so TSerialLink serves only other systems.
std::unique_ptr<TPrinterLink> MakeSerialLink(const QString &Device)
{
#ifdef Q_OS_WIN
    return MakeWinSerialLink(Device);   // blocking reads, no comm-event thread
#else
    return std::make_unique<TSerialLink>(Device);
#endif
}

} // namespace velmora
