// The pseudo-terminal a serial host talks to (Unix only).
#include "SimServer.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace qmsim {

bool SimServer::OpenPty(const QString &linkPath, QString *error)
{
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
    ptyMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The || chain stops at the first call that fails, so errno describes that call.
    if (ptyMaster < 0 || ::grantpt(ptyMaster) != 0 || ::unlockpt(ptyMaster) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // ptsname gives the path of the slave device that the host opens; the symbolic link made below
    // points to it.
    const char *name = ::ptsname(ptyMaster);
    // Keeping the device open here means a host closing it does not turn the
    // master side into a permanent hang-up.
    ptySlave = ::open(name, O_RDWR | O_NOCTTY);
    if (ptySlave < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Raw mode makes the line discipline pass bytes unchanged, with no echo, no CR/LF translation
    // and no line buffering, so ESC-framed data and CR-ended fields reach the protocol as sent.
    termios t{};
    ::tcgetattr(ptySlave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(ptySlave, TCSANOW, &t);
    ::fcntl(ptyMaster, F_SETFL, ::fcntl(ptyMaster, F_GETFL) | O_NONBLOCK);
    // Any earlier file at the link path is removed first so that the link can be created.
    QFile::remove(linkPath);
    if (!QFile::link(QString::fromLocal8Bit(name), linkPath)) {
        *error = QStringLiteral("cannot link %1 to %2").arg(linkPath, QString::fromLocal8Bit(name));
        return false;
    }
    ptyLink = linkPath;
    // Readable data on the master side triggers ReadPty.
    ptyNotifier = new QSocketNotifier(ptyMaster, QSocketNotifier::Read, this);
    connect(ptyNotifier, &QSocketNotifier::activated, this, &SimServer::ReadPty);
    return true;
}

void SimServer::ReadPty()
{
    char buf[4096];
    // The master is non-blocking, so the loop drains what is there and ends on EAGAIN or end of
    // file; an EINTR simply retries.
    for (;;) {
        const ssize_t n = ::read(ptyMaster, buf, sizeof buf);
        if (n > 0) {
            // Each read is passed on at once, so one burst of input can reach the protocol in
            // several pieces.
            OnBytes(QByteArray(buf, int(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
}

void SimServer::WritePty(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A partial write advances done; on EINTR or EAGAIN the call sleeps 1 ms and retries,
        // which holds up the event loop until the host reads. Any other error abandons the rest of
        // the bytes.
        const ssize_t n = ::write(ptyMaster, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && (errno == EINTR || errno == EAGAIN))
            ::usleep(1000);
        else
            break;
    }
}

void SimServer::ClosePty()
{
    if (ptyMaster >= 0)
        ::close(ptyMaster);
    if (ptySlave >= 0)
        ::close(ptySlave);
    // Resetting to -1 makes a second call close nothing, and WriteNow stops writing to the pty.
    ptyMaster = ptySlave = -1;
    // The link is removed only if OpenPty got far enough to create it.
    if (!ptyLink.isEmpty())
        QFile::remove(ptyLink);
    ptyLink.clear();
}

} // namespace qmsim
