// The serial port a driver talks through: 9600 8N1, hardware flow control,
// DTR asserted; byte-wise reads that never wait and one retried write.
#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QStringList>

namespace velmora {

class TvlComPort : public QSerialPort {
public:
    explicit TvlComPort(QObject *AOwner = nullptr);
    ~TvlComPort() override;

    // Opens (true) or closes (false). Opening a missing or busy device throws
    // EFiscalError with the port's error text. DTR/RTS that a device refuses
    // (a pseudo-terminal: "Inappropriate ioctl") are tolerated.
    bool Active() const { return isOpen(); }
    void SetActive(bool Value);
    QString DeviceName() const { return portName(); }
    void SetDeviceName(const QString &Name) { setPortName(Name); }
    bool PartialRead() const { return FPartialRead; }
    void SetPartialRead(bool Value) { FPartialRead = Value; }

    // Bytes received and not read yet; pulls what the system has buffered.
    int InputCount();
    // At most one byte without waiting; 0 when nothing came. XON (17) and
    // XOFF (19) are returned as 0. Throws EFiscalError when the port is closed.
    quint8 ReadAnsiChar();
    // Everything received so far, without waiting.
    QByteArray ReadAnsiString();
    // Writes Str unchanged within the write time-out (100 ms per byte +
    // 1000 ms); on failure closes, reopens and writes once more. The retry's
    // error is thrown (EFiscalError).
    void WriteAnsiString(const QByteArray &Str);
    // Waits up to Milliseconds for input; true when bytes are waiting.
    bool WaitForInput(int Milliseconds);

    // Appends the serial devices of the system. Windows: the port names
    // (COM1, COM3, ...). Elsewhere: device paths (/dev/ttyS0, /dev/ttyUSB0,
    // /dev/ttyACM0, ...), in natural order.
    static void EnumDevices(QStringList &List);

private:
    void OpenPort();
    void WriteOnce(const QByteArray &Str);

    bool FPartialRead = false;
};

} // namespace velmora
