/*
 * Implements the Windows serial TPrinterLink over a COM handle that the link holds exclusively.
 * With the standard COMMTIMEOUTS a read never waits and returns at once with whatever has arrived.
 * Only WaitForInput switches briefly to a bounded wait, and it keeps any byte it receives in
 * FPending. ReadByte and TakeInput drain FPending before they read the port. A failed write closes
 * the port, reopens it and tries once more. Close discards FPending, so a byte waiting there is
 * lost.
 */
#include "fiscal/WinSerialLink.h"

#include <utility>
#include <windows.h>

namespace velmora {

namespace {

// Flow-control characters; with software flow control off they can still arrive as data, and
// ReadByte turns them into 0.
constexpr quint8 XON = 17;
constexpr quint8 XOFF = 19;
// Used both for the driver's queue sizes and for the chunk size in TakeInput.
constexpr DWORD kBufferSize = 1024;

QString SystemText(DWORD Code)
{
    wchar_t *buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, Code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // Without a system text, the bare code is reported instead, so the message is never empty.
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed()
                     : QStringLiteral("System error %1").arg(Code);
    // FormatMessageW allocated the buffer; LocalFree accepts the nullptr left behind when it
    // failed.
    LocalFree(buffer);
    return text;
}

class TWinSerialLink final : public TPrinterLink {
public:
    explicit TWinSerialLink(const QString &Device) : FDevice(Device) {}
    ~TWinSerialLink() override { Close(); }

    void Open() override
    {
        // Opening an open port does nothing, so Write's reopen and repeated Open calls do not leak
        // handles.
        if (FHandle != INVALID_HANDLE_VALUE)
            return;
        // WinDevicePath adds the prefix that COM10 and above need.
        const std::wstring path = WinDevicePath(FDevice).toStdWString();
        // Share mode 0 opens the port exclusively: a second opener, this process included, gets an
        // error until Close.
        FHandle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (FHandle == INVALID_HANDLE_VALUE)
            throw ELinkError(TLinkFault::OpenFailed, SystemText(GetLastError()));
        if (!Configure()) {
            // The error code is read before Close, because CloseHandle can overwrite the last
            // error.
            const DWORD code = GetLastError();
            Close();
            throw ELinkError(TLinkFault::OpenFailed, SystemText(code));
        }
    }

    void Close() override
    {
        if (FHandle != INVALID_HANDLE_VALUE)
            CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
        FPending.clear();
    }

    bool IsOpen() override { return FHandle != INVALID_HANDLE_VALUE; }

    // Once more after reopening the port when the first write fails (a USB
    // adapter reset underneath us); the second failure goes to the caller.
    void Write(const QByteArray &Data) override
    {
        RequireOpen();
        if (WriteOnce(Data))
            return;
        // Close also drops FPending, so an unread byte is lost along with the reset.
        Close();
        try {
            Open();
        } catch (const ELinkError &e) {
            // A reopen that fails counts as a lost link, not as OpenFailed, because the port had
            // been working.
            throw ELinkError(TLinkFault::Lost, e.Message());
        }
        if (!WriteOnce(Data))
            throw ELinkError(TLinkFault::Lost, FWriteError);
    }

    quint8 ReadByte() override
    {
        RequireOpen();
        quint8 b = 0;
        // A byte that WaitForInput took off the port comes first, so the order of input is kept.
        if (!FPending.isEmpty()) {
            b = quint8(FPending.front());
            FPending.remove(0, 1);
        } else if (ReadSome(reinterpret_cast<char *>(&b), 1) == 0) {
            return 0;
        }
        // For example, a byte of 17 comes back as 0, the same as no input; a real data byte of
        // that value cannot be told apart.
        return (b == XON || b == XOFF) ? 0 : b;
    }

    int InputCount() override
    {
        if (!IsOpen())
            return 0;
        DWORD errors = 0;
        COMSTAT status{};
        // When the driver's status cannot be read, only the bytes held in FPending are counted.
        if (!ClearCommError(FHandle, &errors, &status))
            return int(FPending.size());
        // cbInQue is what the driver has buffered; FPending holds at most the one byte
        // WaitForInput took.
        return int(FPending.size() + status.cbInQue);
    }

    QByteArray TakeInput() override
    {
        if (!IsOpen())
            return {};
        QByteArray out = std::exchange(FPending, {});
        char buffer[kBufferSize];
        // Reads in chunks of 1024 bytes until a read returns nothing; a read error also ends the
        // loop through ReadSome's 0.
        while (const DWORD n = ReadSome(buffer, sizeof buffer))
            out.append(buffer, qsizetype(n));
        return out;
    }

    // One blocking read of one byte, bounded by the wait: the port's read
    // time-outs are set so that it returns as soon as a byte is there.
    bool WaitForInput(int Milliseconds) override
    {
        if (!IsOpen())
            return false;
        if (!FPending.isEmpty())
            return true;
        COMMTIMEOUTS wait = Timeouts();
        // Both MAXDWORD values together with a constant make ReadFile return as soon as one byte
        // is there, or after the constant when nothing comes.
        wait.ReadIntervalTimeout = MAXDWORD;
        wait.ReadTotalTimeoutMultiplier = MAXDWORD;
        // Clamped to at least 1 ms: a wait of 0 or less becomes 1 ms, which keeps it a bounded
        // wait instead of the return-at-once mode.
        wait.ReadTotalTimeoutConstant = DWORD(qBound(1, Milliseconds, int(MAXDWORD - 1)));
        char b = 0;
        DWORD n = 0;
        if (SetCommTimeouts(FHandle, &wait)) {
            if (!ReadFile(FHandle, &b, 1, &n, nullptr))
                n = 0;
            // Puts back the normal timeouts, which do not wait, so later reads again return at
            // once.
            COMMTIMEOUTS normal = Timeouts();
            SetCommTimeouts(FHandle, &normal);
        }
        if (n == 1)
            FPending.append(b);
        return !FPending.isEmpty();
    }

    bool Network() const override { return false; }

private:
    // 9600 8N1, driver buffers of 1024 bytes, DTR on, RTS as the handshake
    // line with output waiting for CTS, no XON/XOFF.
    bool Configure()
    {
        // Its result is ignored; a failure here leaves the driver's default queue sizes.
        SetupComm(FHandle, kBufferSize, kBufferSize);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(FHandle, &dcb))
            return false;
        dcb.BaudRate = CBR_9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        // The driver raises RTS while it has room for input; with fOutxCtsFlow, output also waits
        // for the printer's CTS.
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fOutxCtsFlow = TRUE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // Set only to fill the DCB; fOutX and fInX are off, so the driver does not act on them.
        dcb.XonChar = XON;
        dcb.XoffChar = XOFF;
        COMMTIMEOUTS timeouts = Timeouts();
        return SetCommState(FHandle, &dcb) && SetCommTimeouts(FHandle, &timeouts);
    }

    // Reads return at once with what has arrived; a write may take 100 ms a
    // byte plus one second.
    static COMMTIMEOUTS Timeouts()
    {
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 0;
        // For example, a 10-byte write may take up to 10 * 100 + 1000 = 2000 ms before WriteFile
        // returns short.
        t.WriteTotalTimeoutMultiplier = 100;
        t.WriteTotalTimeoutConstant = 1000;
        return t;
    }

    void RequireOpen() const
    {
        if (FHandle == INVALID_HANDLE_VALUE)
            throw ELinkError(TLinkFault::NotOpen, QStringLiteral("Port not open"));
    }

    // Returns how many bytes were read, 0 when none arrived or the read failed, so callers treat
    // both cases the same.
    DWORD ReadSome(char *Buffer, DWORD Size)
    {
        DWORD n = 0;
        if (!ReadFile(FHandle, Buffer, Size, &n, nullptr)) {
            // A port that went away (an unplugged adapter) reads nothing
            // from now on; the next write reports it.
            DWORD errors = 0;
            ClearCommError(FHandle, &errors, nullptr);
            return 0;
        }
        return n;
    }

    bool WriteOnce(const QByteArray &Data)
    {
        DWORD written = 0;
        if (!WriteFile(FHandle, Data.constData(), DWORD(Data.size()), &written, nullptr)) {
            FWriteError = SystemText(GetLastError());
            return false;
        }
        // A short count means the write time-out expired, for example while CTS was held off.
        if (written != DWORD(Data.size())) {
            FWriteError = QStringLiteral("Write timed out");
            return false;
        }
        return true;
    }

    QString FDevice;
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    QByteArray FPending;   // a byte that WaitForInput took off the port
    QString FWriteError;
};

} // namespace

QString WinDevicePath(const QString &Device)
{
    // Names already in device form, with either kind of slash, are left as they are.
    if (Device.startsWith(QLatin1String("\\\\.\\")) || Device.startsWith(QLatin1String("//./")))
        return Device;
    // The prefix works for every COM number, so it is always added, also for COM1 to COM9.
    return QStringLiteral("\\\\.\\") + Device;
}

std::unique_ptr<TPrinterLink> MakeWinSerialLink(const QString &Device)
{
    return std::make_unique<TWinSerialLink>(Device);
}

} // namespace velmora
