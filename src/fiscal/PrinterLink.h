// TPrinterLink: the byte channel between a driver and its printer — a serial
// port or a TCP connection behind one interface. A driver that talks bytes
// owns one (TvlFiscalPrinter::fLink) for the length of a connection; drivers
// over a maker's library hold none.
// Thread: created, used and destroyed on the thread that runs the printer's
// commands (the print-job engine, or qmctl's main thread). Every call blocks
// at most for the time-out it names.
#pragma once

#include "fiscal/FiscalTypes.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace velmora {

// Why the link failed, told apart by type, never by the text.
enum class TLinkFault {
    Timeout,      // nothing arrived within the read time-out; the link is still up
    Lost,         // the peer went away, or a write could not go out
    NotOpen,      // no connection to use
    OpenFailed    // the port or the host refused the connection
};

class ELinkError : public EFiscalError {
public:
    ELinkError(TLinkFault Fault, const QString &Message) : EFiscalError(Message), FFault(Fault) {}
    TLinkFault Fault() const { return FFault; }

private:
    TLinkFault FFault;
};

class TPrinterLink {
public:
    virtual ~TPrinterLink() = default;

    // Opens the connection; ELinkError(OpenFailed) with the system's text.
    virtual void Open() = 0;
    virtual void Close() = 0;
    // Open and, for TCP, the peer has not closed it.
    virtual bool IsOpen() = 0;
    // The bytes, unchanged; ELinkError(Lost or NotOpen) when they cannot go out.
    virtual void Write(const QByteArray &Data) = 0;
    // TCP: one byte, waiting up to the read time-out (ELinkError Timeout, or
    // Lost when the peer is gone). Serial: one byte without waiting, 0 when
    // nothing came (and for XON/XOFF); ELinkError(NotOpen) when closed.
    virtual quint8 ReadByte() = 0;
    // Bytes received and not read yet.
    virtual int InputCount() = 0;
    // Everything received and not read, taken off the link.
    virtual QByteArray TakeInput() = 0;
    // Waits up to Milliseconds for input; true when bytes are waiting.
    virtual bool WaitForInput(int Milliseconds) = 0;
    // A stream whose reads wait (TCP), rather than a port read without waiting.
    virtual bool Network() const = 0;
};

using TLinkLog = std::function<void(const QString &Text)>;

// A TCP link to Host:Port, without a proxy and without Nagle's delay.
// ReadTimeout: one byte's wait; ConnectTimeout: connecting and writing.
std::unique_ptr<TPrinterLink> MakeTcpLink(const QString &Host, quint16 Port, int ReadTimeout,
                                          int ConnectTimeout, TLinkLog Log);
// The serial device (9600 8N1, hardware flow control, DTR).
std::unique_ptr<TPrinterLink> MakeSerialLink(const QString &Device);

} // namespace velmora
