/*
 * Sets up a QSerialPort at 9600 8N1 with hardware flow control and offers reads that never block:
 * waitForReadyRead(0) only pulls in what the system has already buffered. A write waits for its
 * bytes to go out within a deadline that grows with their length, and WriteAnsiString retries a
 * failed write once after reopening the port. Failures are thrown as EFiscalError carrying the
 * port's error text, and the port's error is cleared first.
 */
#include "fiscal/ComPort.h"

#include "fiscal/FiscalTypes.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

namespace velmora {

namespace {
// The software flow-control bytes; ReadAnsiChar returns 0 for both.
constexpr quint8 XON = 17;
constexpr quint8 XOFF = 19;
}

TvlComPort::TvlComPort(QObject *AOwner)
    : QSerialPort(AOwner)
{
    // Used until SetDeviceName gives another name.
    setPortName(QStringLiteral("COM1"));
    setBaudRate(QSerialPort::Baud9600);
    setDataBits(QSerialPort::Data8);
    setParity(QSerialPort::NoParity);
    setStopBits(QSerialPort::OneStop);
    // RTS is the handshake line and output waits for CTS; no XON/XOFF.
    setFlowControl(QSerialPort::HardwareControl);
}

TvlComPort::~TvlComPort()
{
    if (isOpen())
        close();
}

void TvlComPort::OpenPort()
{
    if (!open(QIODevice::ReadWrite)) {
        const QString err = errorString();
        // The text is taken before clearError, and the clear leaves no old error behind for the
        // next operation.
        clearError();
        throw EFiscalError(err);
    }
    // A pseudo-terminal has no modem lines ("Inappropriate ioctl"); the port
    // still reads and writes, so a refused DTR is not an error.
    if (!setDataTerminalReady(true))
        clearError();
}

void TvlComPort::SetActive(bool Value)
{
    // Asking for the state the port is already in does nothing.
    if (Value == isOpen())
        return;
    if (Value)
        OpenPort();
    else
        close();
}

int TvlComPort::InputCount()
{
    if (!isOpen())
        return 0;
    if (bytesAvailable() == 0)
        waitForReadyRead(0);
    return int(bytesAvailable());
}

quint8 TvlComPort::ReadAnsiChar()
{
    if (!isOpen())
        throw EFiscalError(QStringLiteral("Port not open"));
    if (bytesAvailable() == 0)
        waitForReadyRead(0);
    char c = 0;
    // Nothing to read also gives 0, the same as a filtered XON/XOFF byte.
    if (!getChar(&c))
        return 0;
    const quint8 b = quint8(c);
    return (b == XON || b == XOFF) ? 0 : b;
}

QByteArray TvlComPort::ReadAnsiString()
{
    if (!isOpen())
        return {};
    InputCount();
    return readAll();
}

bool TvlComPort::WaitForInput(int Milliseconds)
{
    if (!isOpen())
        return false;
    if (bytesAvailable() > 0)
        return true;
    waitForReadyRead(std::max(0, Milliseconds));
    return bytesAvailable() > 0;
}

void TvlComPort::WriteOnce(const QByteArray &Str)
{
    if (!isOpen())
        throw EFiscalError(QStringLiteral("Port not open"));
    if (write(Str) != Str.size()) {
        const QString err = errorString();
        clearError();
        throw EFiscalError(err);
    }
    // 100 ms per byte plus one second: a 20-byte frame gets 3000 ms.
    QDeadlineTimer deadline(100 * qint64(Str.size()) + 1000);
    while (bytesToWrite() > 0) {
        if (!waitForBytesWritten(int(std::max<qint64>(0, deadline.remainingTime())))) {
            // A time-out is reported as "Write timed out", the text UserMessage explains; other
            // failures keep the port's own text.
            const bool timedOut = error() == QSerialPort::TimeoutError || deadline.hasExpired();
            const QString err = timedOut ? QStringLiteral("Write timed out") : errorString();
            clearError();
            throw EFiscalError(err);
        }
    }
}

void TvlComPort::WriteAnsiString(const QByteArray &Str)
{
    try {
        WriteOnce(Str);
    } catch (const std::exception &) {
        // A port reset underneath us: open it again and write once more.
        close();
        OpenPort();
        WriteOnce(Str);
    }
}

} // namespace velmora
