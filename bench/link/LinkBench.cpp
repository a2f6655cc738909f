// Cost of one command/reply exchange with a printer that answers at once,
// over loopback TCP and over a socat pty pair. "WakeOnData" is the driver
// loop as shipped (WaitForInput between reading passes); "FixedSleep" sleeps
// the whole WaitPause between passes, as a plain polling loop would.
#include "PtyPair.h"
#include "ScriptedPeer.h"

#include "fiscal/FiscalPrinter.h"

#include <QCoreApplication>
#include <QThread>
#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

// A driver subclass that talks to the scripted peer: Exchange writes one command and reads up to a
// newline, and fixedSleep chooses how it waits between reading passes.
class BenchPrinter : public TvlFiscalPrinter {
public:
    bool fixedSleep = false;

    // Fills fVersion from the peer's answer to "V?\r" before the base ReadVersion runs.
    QString ReadVersion() override
    {
        fVersion = QString::fromLatin1(Exchange("V?\r")).trimmed();
        TvlFiscalPrinter::ReadVersion();
        return fVersion;
    }
    void CancelReceipt() override {}

    QByteArray Exchange(const QByteArray &command)
    {
        WriteData(command);
        QByteArray reply;
        // Ends on a full line, on fBreakWait, or after WaitPolls() passes; a partial reply is
        // returned as it is, and the benchmark counts it as wrong.
        for (int tries = 0;;) {
            reply += ReadUntil('\n', 255);
            if (reply.endsWith('\n') || fBreakWait || ++tries >= WaitPolls())
                return reply;
            if (fixedSleep)
                QThread::msleep(static_cast<unsigned long>(WaitBudget().Pause));
            else
                WaitForInput();
        }
    }
};

enum LinkKind { Tcp, Pty };

// Sets up either a pty pair with a serial peer or a TCP listening peer, scripts its two answers,
// connects, then times one "Q\r" exchange per iteration and stops at the first wrong reply.
void Exchange(benchmark::State &state, LinkKind kind, bool fixedSleep)
{
    PtyPair pty;
    std::unique_ptr<ScriptedPeer> peer;
    QString port;
    if (kind == Pty) {
        if (!pty.Start()) {
            state.SkipWithError(pty.Error().toStdString().c_str());
            return;
        }
        peer = ScriptedPeer::OpenSerial(pty.PeerSide());
        port = pty.PrinterSide();
    } else {
        peer = ScriptedPeer::ListenTcp();
        port = peer->Address();
    }
    peer->On("V?\r", "BENCH 1\n");
    peer->On("Q\r", "OK 0123456789\n");
    BenchPrinter printer;
    printer.fixedSleep = fixedSleep;
    printer.SetPort(port);
    if (!printer.Connect()) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        const QByteArray reply = printer.Exchange("Q\r");
        if (reply != "OK 0123456789\n") {
            state.SkipWithError("wrong reply");
            break;
        }
    }
    printer.Disconnect();
}

} // namespace

BENCHMARK_CAPTURE(Exchange, Tcp_WakeOnData, Tcp, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Exchange, Tcp_FixedSleep, Tcp, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Exchange, Pty_WakeOnData, Pty, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
// This case alone runs a fixed 40 iterations.
BENCHMARK_CAPTURE(Exchange, Pty_FixedSleep, Pty, true)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);
