// The printer link of the driver base: serial port or TCP chosen by Port,
// connect/disconnect, byte reads with a dead-link detector, and writes with
// one automatic reconnection.
#include "fiscal/FiscalPrinter.h"

#include "fiscal/ComPort.h"
#include "support/Text.h"

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>

namespace velmora {

namespace {

// Read time-outs in a row after which the link counts as dead.
constexpr int MaxReadTimeouts = 20;
// No reply of any printer is this long; a link that keeps sending bytes
// without ever completing one is not answering.
constexpr qint64 MaxReplyBytes = 1 << 20;
const QString ReadTimedOut = QStringLiteral("Read timed out.");
const QString NotConnected = QStringLiteral("Not Connected.");

QString ExceptionText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

bool Accepted(quint8 b, const QByteArray &Accept)
{
    return b >= 32 || b == 9 || b == 10 || b == 13 || Accept.contains(char(b));
}

bool OwnedHere(const QObject *o)
{
    return o && o->thread() == QThread::currentThread();
}

} // namespace

void TvlFiscalPrinter::ParseNetworkPort(const QString &Text, QString &Host, quint16 &Port)
{
    const QStringList parts = Text.split(QLatin1Char(':'));
    Host = TrimText(parts.value(0));
    bool ok = false;
    const int value = TrimText(parts.value(1)).toInt(&ok);
    Port = (ok && value >= 0 && value <= 65535) ? quint16(value) : 0;
}

void TvlFiscalPrinter::CreateTransport()
{
    FreeTransport();
    fSerial = std::make_unique<TvlComPort>();
    fTCPIP = std::make_unique<QTcpSocket>();
    // Printers sit on the shop's network; never route them through a proxy.
    fTCPIP->setProxy(QNetworkProxy::NoProxy);
    QTcpSocket *socket = fTCPIP.get();
    QObject::connect(socket, &QTcpSocket::connected, socket, [this] {
        fNetworkConnected = true;
        DoLog(QStringLiteral("Netwok connected"));
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] {
        fNetworkConnected = false;
        DoLog(QStringLiteral("Network disconnected"));
    });
    fHost.clear();
    fTcpPort = 0;
    if (Network())
        ParseNetworkPort(fPort, fHost, fTcpPort);
    else
        fSerial->SetDeviceName(fPort);
}

void TvlFiscalPrinter::FreeTransport()
{
    if (fSerial) {
        std::unique_ptr<TvlComPort> serial = std::move(fSerial);
        serial->close();
    }
    if (fTCPIP) {
        std::unique_ptr<QTcpSocket> socket = std::move(fTCPIP);
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();          // "Network disconnected" when it was connected
        socket->disconnect();
    }
    fNetworkConnected = false;
}

void TvlFiscalPrinter::MoveLinkToThread(QThread *Target)
{
    if (OwnedHere(fTCPIP.get()))
        fTCPIP->moveToThread(Target);
    if (OwnedHere(fSerial.get()))
        fSerial->moveToThread(Target);
}

bool TvlFiscalPrinter::IsConnected()
{
    try {
        if (Network()) {
            if (!fTCPIP)
                return false;
            PollTcp();
            return fTCPIP->state() == QAbstractSocket::ConnectedState && fNetworkConnected;
        }
        return fSerial && fSerial->isOpen();
    } catch (const std::exception &e) {
        DoLog(ExceptionText(e));
        return false;
    }
}

bool TvlFiscalPrinter::Connect()
{
    DoLog(QStringLiteral("Connecting..."));
    fConnecting = true;
    try {
        Disconnect();
    } catch (...) {
    }
    // A new link is not dead, whatever the old one did.
    fBreakWait = false;
    fReadTimeouts = 0;
    bool result = false;
    try {
        CreateTransport();
        try {
            if (Network()) {
                fTCPIP->connectToHost(fHost, fTcpPort);
                if (!fTCPIP->waitForConnected(fConnectTimeout)) {
                    const QString err = fTCPIP->errorString();
                    fTCPIP->abort();
                    throw EFiscalError(err);
                }
                // Commands are small and often follow each other without a
                // reply in between: without this, Nagle's algorithm holds the
                // second one until the printer's delayed ACK.
                fTCPIP->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            } else {
                fSerial->SetActive(true);
            }
        } catch (const std::exception &e) {
            DoLog(ExceptionText(e));
        }
        try {
            fVersion = TrimText(ReadVersion());
            if (!fVersion.isEmpty()) {
                if (!fOnline)
                    CancelReceipt();
                result = true;
            }
        } catch (...) {
            result = false;
            Disconnect();
            throw;
        }
        if (!result)
            Disconnect();
    } catch (const std::exception &e) {
        DebugLog(ExceptionText(e));
        result = false;
    } catch (...) {
        result = false;
    }
    fConnecting = false;
    DoLog(result ? QStringLiteral("Connected") : QStringLiteral("Can't connect"));
    return result;
}

void TvlFiscalPrinter::Disconnect()
{
    DoLog(QStringLiteral("Disconnecting..."));
    try {
        FreeTransport();
    } catch (const std::exception &e) {
        DoLog(ExceptionText(e));
        DebugLog(ExceptionText(e));
    }
    DoLog(QStringLiteral("Disconnected"));
}

// Pulls what the system holds for the socket, so a peer that closed the
// connection is noticed before we write into it.
void TvlFiscalPrinter::PollTcp()
{
    if (OwnedHere(fTCPIP.get()) && fTCPIP->state() == QAbstractSocket::ConnectedState
        && fTCPIP->bytesAvailable() == 0)
        fTCPIP->waitForReadyRead(0);
}

int TvlFiscalPrinter::InputCount()
{
    if (Network()) {
        if (!fTCPIP)
            return 0;
        PollTcp();
        return int(fTCPIP->bytesAvailable());
    }
    return fSerial ? fSerial->InputCount() : 0;
}

quint8 TvlFiscalPrinter::ReadByte()
{
    if (!Network()) {
        if (!fSerial)
            throw EFiscalError(QStringLiteral("Port not open"));
        return fSerial->ReadAnsiChar();
    }
    if (!fTCPIP)
        throw EFiscalError(NotConnected);
    if (fTCPIP->bytesAvailable() == 0) {
        if (fTCPIP->state() != QAbstractSocket::ConnectedState)
            throw EFiscalError(NotConnected);
        if (!fTCPIP->waitForReadyRead(fReadTimeout) && fTCPIP->bytesAvailable() == 0) {
            if (fTCPIP->state() == QAbstractSocket::ConnectedState)
                throw EFiscalError(ReadTimedOut);
            throw EFiscalError(fTCPIP->error() == QAbstractSocket::UnknownSocketError
                                   ? NotConnected : fTCPIP->errorString());
        }
    }
    char c = 0;
    if (!fTCPIP->getChar(&c))
        throw EFiscalError(fTCPIP->errorString());
    return quint8(c);
}

void TvlFiscalPrinter::ReadUntil(quint8 Terminator, int MaxCount, const QByteArray &Accept,
                                 QByteArray &Data)
{
    Data.clear();
    const bool tcp = Network();
    if (!tcp && InputCount() == 0)
        return;
    int passes = 0;
    for (;;) {
        bool got = false;
        quint8 b = 0;
        try {
            b = ReadByte();
            got = true;
            if (tcp)
                fReadTimeouts = 0;
        } catch (const std::exception &e) {
            const QString message = ExceptionText(e);
            if (passes > 0)
                DoLog(QStringLiteral("ReadAnsiChar: ") + message);
            if (message.compare(ReadTimedOut, Qt::CaseInsensitive) == 0) {
                if (!tcp)
                    QThread::msleep(10);
                // Only a printer that is being looked for may be given up
                // on early; once connected, a long printout (the close of a
                // big receipt) keeps the whole budget of its command.
                if (++fReadTimeouts >= MaxReadTimeouts && fConnecting) {
                    passes = MaxCount;
                    fBreakWait = true;
                }
            } else {
                fBreakWait = true;
            }
        }
        const bool accepted = got && Accepted(b, Accept);
        if (got && !accepted)
            WaitForInput(1);       // nothing came (serial 0) or a dropped byte
        ++passes;
        if (accepted)
            Data.append(char(b));
        if ((got && b == Terminator) || passes >= MaxCount)
            break;
        if (tcp && (!fTCPIP || fTCPIP->bytesAvailable() == 0))
            break;
    }
}

QByteArray TvlFiscalPrinter::ReadUntil(quint8 Terminator, int MaxCount, const QByteArray &Accept)
{
    QByteArray data;
    ReadUntil(Terminator, MaxCount, Accept, data);
    return data;
}

void TvlFiscalPrinter::WriteLink(const QByteArray &Data)
{
    if (!Network()) {
        if (!fSerial)
            throw EFiscalError(QStringLiteral("Port not open"));
        fSerial->WriteAnsiString(Data);
        return;
    }
    if (!fTCPIP)
        throw EFiscalError(NotConnected);
    PollTcp();
    if (fTCPIP->state() != QAbstractSocket::ConnectedState)
        throw EFiscalError(NotConnected);
    if (fTCPIP->write(Data) != Data.size())
        throw EFiscalError(fTCPIP->errorString());
    QDeadlineTimer deadline(fConnectTimeout);
    while (fTCPIP->bytesToWrite() > 0)
        if (!fTCPIP->waitForBytesWritten(int(std::max<qint64>(0, deadline.remainingTime()))))
            throw EFiscalError(fTCPIP->errorString());
}

void TvlFiscalPrinter::WriteData(const QByteArray &Data)
{
    QString failure;
    try {
        WriteLink(Data);
        fReconnected = false;
        return;
    } catch (const std::exception &e) {
        if (fConnecting)
            return;
        failure = ExceptionText(e);
        DoLog(failure);
    }
    DoLog(QStringLiteral("Reconnecting"));
    // A command that cannot go out must not pass for one the printer took:
    // the driver would read the silence (or the next status) as success.
    if (fReconnected)
        throw EFiscalError(QStringLiteral("Brak połączenia z drukarką: ") + failure);
    fReconnected = true;
    if (!Connect())
        throw EFiscalError(QStringLiteral("Brak połączenia z drukarką: ") + failure);
    // The new connection cancelled what the printer had open; the rest of
    // the document would go into nothing.
    if (fDocumentState != dsNone)
        throw EFiscalError(QStringLiteral("Połączenie z drukarką zostało przerwane w trakcie dokumentu: ")
                           + failure);
    WriteLink(Data);
    fReconnected = false;
}

void TvlFiscalPrinter::DiscardInput()
{
    QByteArray stale;
    if (Network()) {
        if (OwnedHere(fTCPIP.get()) && fTCPIP->state() == QAbstractSocket::ConnectedState) {
            PollTcp();
            stale = fTCPIP->readAll();
        }
    } else if (fSerial && fSerial->isOpen()) {
        stale = fSerial->ReadAnsiString();
    }
    if (!stale.isEmpty())
        DoLog(QStringLiteral("Discarded: ") + QString::fromLatin1(stale.toPercentEncoding(" ")));
}

bool TvlFiscalPrinter::WaitForInput(int Milliseconds)
{
    if (Milliseconds < 0)
        Milliseconds = fWaitPause >= 0 ? fWaitPause : int(WaitPause);
    QDeadlineTimer deadline(Milliseconds);
    bool ready = false;
    if (Network()) {
        if (fTCPIP && fTCPIP->bytesAvailable() > 0)
            return true;
        if (OwnedHere(fTCPIP.get()) && fTCPIP->state() == QAbstractSocket::ConnectedState) {
            fTCPIP->waitForReadyRead(Milliseconds);
            ready = fTCPIP->bytesAvailable() > 0;
        }
    } else if (fSerial && fSerial->isOpen()) {
        ready = fSerial->WaitForInput(Milliseconds);
    }
    // A link that fails at once still costs the whole pause, as a sleep would.
    if (!ready) {
        const qint64 rest = deadline.remainingTime();
        if (rest > 0)
            QThread::msleep(static_cast<unsigned long>(rest));
    }
    return ready;
}

bool TvlFiscalPrinter::WaitMore(qsizetype Got, int &IdlePasses, qint64 &Received, const QString &Trace,
                                bool Pause)
{
    if (fBreakWait)
        return false;
    Received += Got;
    if (Received > MaxReplyBytes)
        return false;
    if (Got > 0)
        return true;
    // A pause that ends with bytes waiting was no idle pass either: the
    // gaps between the pieces of a reply cost nothing, only silence does.
    if (Pause && WaitForInput())
        return true;
    ++IdlePasses;
    DebugLog(Trace + QString::number(IdlePasses));
    return IdlePasses < WaitPolls;
}

} // namespace velmora
