// A 20-line receipt through the facade and the Posnet driver to qmsim: over
// TCP with a printer that answers at once, and over a pseudo-terminal paced
// at 9600 baud. Each receipt runs on a fresh connection, as in the program
// (connect, begin, 20 lines, payment, close, disconnect).
//
// Posnet has no fixed waits: every command is one exchange and an
// error comes back in the reply itself. The floor is what the printer and
// the line cost on their own: the same frames the driver sent for one
// receipt, replayed by a bare client (a plain socket or file descriptor, no
// driver, no facade) that opens the link, writes a frame and reads until the
// reply's ETX.
// Counters: ms (per receipt), connect_ms (its Connect part), exchanges,
// bytes each way, floor_ms, ratio = ms / floor_ms, ratio_after_connect (the
// same for the part after Connect), and line_ms: the replies'
// bytes at 9600 baud, 10 bits a byte (what qmsim paces; the host's bytes
// reach it at once on a pty).
#include "SimProcess.h"
#include "TwentyLineReceipt.h"

#include "drivers/PosnetPrinter.h"
#include "fiscal/Fiscalizer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace velmora;

namespace {

struct WireCount {
    qint64 in = 0;
    qint64 out = 0;
};

WireCount Count(const SimProcess &sim)
{
    WireCount c;
    for (const QJsonObject &o : sim.Journal()) {
        if (o["type"].toString() != QLatin1String("frame"))
            continue;
        const qint64 size = SimProcess::Unescape(o["data"].toString()).size();
        (o["dir"].toString() == QLatin1String("in") ? c.in : c.out) += size;
    }
    return c;
}

// Milliseconds to open the link, send each frame and read its reply up to
// ETX, without the driver: a plain socket (TCP) or the pty's device opened raw.
// *connectMs gets the part up to the reply of frame connectFrames - 1.
double BareReplayMs(const SimProcess &sim, SimProcess::Link link, const QList<QByteArray> &frames,
                    int connectFrames, double *connectMs)
{
    QElapsedTimer timer;
    timer.start();
    if (link == SimProcess::Link::Tcp) {
        QTcpSocket socket;
        const QString port = sim.Port();
        const qsizetype colon = port.lastIndexOf(':');
        socket.connectToHost(port.left(colon), quint16(port.mid(colon + 1).toUInt()));
        if (!socket.waitForConnected(5000))
            return 0;
        for (int i = 0; i < frames.size(); ++i) {
            socket.write(frames[i]);
            QByteArray reply;
            while (!reply.contains('\x03') && socket.waitForReadyRead(5000))
                reply += socket.readAll();
            if (i == connectFrames - 1)
                *connectMs = double(timer.nsecsElapsed()) / 1e6;
        }
        return double(timer.nsecsElapsed()) / 1e6;
    }
    const int fd = ::open(sim.Port().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 0;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    for (int i = 0; i < frames.size(); ++i) {
        const QByteArray &frame = frames[i];
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size())
            break;
        QByteArray reply;
        pollfd p{fd, POLLIN, 0};
        while (!reply.contains('\x03') && ::poll(&p, 1, 5000) > 0) {
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            reply.append(buf, int(n));
        }
        if (i == connectFrames - 1)
            *connectMs = double(timer.nsecsElapsed()) / 1e6;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    ::close(fd);
    return ms;
}

void Receipt(benchmark::State &state, SimProcess::Link link, int baud)
{
    RegisterPosnetPrinter();
    QStringList extra;
    if (baud > 0)
        extra << "--baud" << QString::number(baud);
    SimProcess sim(QStringLiteral("posnet"), link, extra);
    if (!sim.Started()) {
        state.SkipWithError(sim.Error().toStdString().c_str());
        return;
    }
    TvlFiscalizer facade;
    facade.SetProtocol(fpPosnet);
    facade.SetPort(sim.Port());

    double totalMs = 0, connectMs = 0;
    WireCount total;
    QByteArray lastReceipt;
    for (auto _ : state) {
        const WireCount before = Count(sim);
        const qsizetype sentBefore = sim.AllBytesIn().size();
        QElapsedTimer timer;
        timer.start();
        try {
            connectMs += PrintTwentyLineReceipt(facade);
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            return;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        state.PauseTiming();
        const WireCount after = Count(sim);
        total.in += after.in - before.in;
        total.out += after.out - before.out;
        lastReceipt = sim.AllBytesIn().mid(sentBefore);
        totalMs += ms;
        state.ResumeTiming();
    }

    QList<QByteArray> frames;
    for (const QByteArray &piece : lastReceipt.split('\x03'))
        if (!piece.isEmpty())
            frames << piece + '\x03';
    // Connect ends with the rates ("vatget").
    int connectFrames = 0;
    while (connectFrames < frames.size() && !frames[connectFrames].contains("vatget"))
        ++connectFrames;
    ++connectFrames;
    constexpr int replays = 3;
    double floorMs = 0, floorConnectMs = 0;
    for (int i = 0; i < replays; ++i) {
        double connect = 0;
        floorMs += BareReplayMs(sim, link, frames, connectFrames, &connect) / replays;
        floorConnectMs += connect / replays;
    }

    const double n = double(state.iterations());
    state.counters["ms"] = totalMs / n;
    state.counters["connect_ms"] = connectMs / n;
    state.counters["exchanges"] = double(frames.size());
    state.counters["bytes_in"] = double(total.in) / n;
    state.counters["bytes_out"] = double(total.out) / n;
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio"] = floorMs > 0 ? totalMs / n / floorMs : 0;
    // The same without connecting (the facade's worker thread, opening the link).
    state.counters["ratio_after_connect"] =
        floorMs > floorConnectMs ? (totalMs - connectMs) / n / (floorMs - floorConnectMs) : 0;
    if (baud > 0)
        state.counters["line_ms"] = double(total.out) / n * 10.0 * 1000.0 / baud;
}

void BM_Receipt20_Tcp(benchmark::State &state)
{
    Receipt(state, SimProcess::Link::Tcp, 0);
}

void BM_Receipt20_Pty9600(benchmark::State &state)
{
    Receipt(state, SimProcess::Link::Pty, 9600);
}

BENCHMARK(BM_Receipt20_Tcp)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receipt20_Pty9600)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
