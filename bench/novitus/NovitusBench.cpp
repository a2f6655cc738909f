// A 20-line receipt printed through the facade to the virtual printer, the way
// the program prints one: connect, begin, 20 lines, a payment, close (which
// disconnects). Over TCP the printer answers at once; over the pty its output
// is paced at 9600 baud.
//
// What it is held against:
//  - TCP: the Posnet receipt of the same run ("vs_posnet", target 1.2 at
//    most). Printing commands get no answer by design; their single reading
//    pass takes what has arrived and the error query after them does the
//    waiting, so no command costs a read time-out.
//  - pty: the printer's bytes at the line's pace ("ratio" to "floor", target
//    1.05 at most). qmsim paces in pieces of 4 bytes, each taking
//    ceil(4 * 10 / 9600 s) = 5 ms, so its line runs at 800 bytes/s, not the
//    nominal 960; "floor" is the paced line (the first piece of a reply
//    leaves at once). Writes into a pty are not paced; "line_nominal" is what
//    the same bytes would take on a real 9600 baud line in both directions,
//    for comparison only.
#include "SimProcess.h"
#include "TwentyLineReceipt.h"

#include "drivers/NovitusXMLPrinter.h"
#include "drivers/PosnetPrinter.h"
#include "fiscal/Fiscalizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace velmora;

namespace {

struct Traffic {
    qint64 packetsIn = 0, repliesOut = 0, bytesIn = 0, bytesOut = 0;
    double pacedOutSeconds = 0;
};

Traffic Count(const SimProcess &sim)
{
    Traffic t;
    for (const QJsonObject &o : sim.Journal()) {
        if (o.value("type").toString() != QLatin1String("frame"))
            continue;
        const QByteArray bytes = SimProcess::Unescape(o.value("data").toString());
        if (o.value("dir").toString() == QLatin1String("in")) {
            t.bytesIn += bytes.size();
            t.packetsIn += bytes.count("</packet>");
        } else {
            ++t.repliesOut;
            t.bytesOut += bytes.size();
            // The first piece leaves at once, every further one 5 ms later.
            t.pacedOutSeconds += (std::ceil(bytes.size() / 4.0) - 1) * 0.005;
        }
    }
    return t;
}

// Prints the twenty-line receipt once per iteration, adding up the seconds;
// false (the run skipped) when a print fails.
bool TimeReceipts(benchmark::State &state, TvlFiscalizer &fz, double &seconds)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        try {
            PrintTwentyLineReceipt(fz, QStringLiteral("BENCH"));
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            return false;
        }
        seconds += timer.nsecsElapsed() / 1e9;
    }
    return true;
}

// Seconds per receipt of the Posnet run, for the Novitus TCP run after it.
double PosnetTcpSeconds = 0;

void PosnetReceipt20(benchmark::State &state)
{
    SimProcess sim("posnet", SimProcess::Link::Tcp);
    if (!sim.Started()) {
        state.SkipWithError(sim.Error().toStdString().c_str());
        return;
    }
    RegisterPosnetPrinter();
    TvlFiscalizer fz;
    fz.SetProtocol(fpPosnet);
    fz.SetPort(sim.Port());
    double seconds = 0;
    if (!TimeReceipts(state, fz, seconds))
        return;
    PosnetTcpSeconds = seconds / double(state.iterations());
    state.counters["seconds"] = PosnetTcpSeconds;
}

void Receipt20(benchmark::State &state, SimProcess::Link link)
{
    const bool pty = link == SimProcess::Link::Pty;
    SimProcess sim("novitus", link, pty ? QStringList{"--baud", "9600"} : QStringList{});
    if (!sim.Started()) {
        state.SkipWithError(sim.Error().toStdString().c_str());
        return;
    }
    RegisterNovitusXMLPrinter();
    TvlFiscalizer fz;
    fz.SetProtocol(fpNovitusXML);
    fz.SetPort(sim.Port());
    double seconds = 0;
    if (!TimeReceipts(state, fz, seconds))
        return;
    const Traffic t = Count(sim);
    const double n = double(state.iterations());
    const double unanswered = double(t.packetsIn - t.repliesOut);
    const double nominal = (t.bytesIn + t.bytesOut) * 10.0 / 9600.0;
    state.counters["exchanges"] = double(t.packetsIn) / n;
    state.counters["unanswered"] = unanswered / n;
    state.counters["bytes_out"] = double(t.bytesIn) / n;
    state.counters["bytes_in"] = double(t.bytesOut) / n;
    state.counters["seconds"] = seconds / n;
    if (pty) {
        state.counters["floor"] = t.pacedOutSeconds / n;
        state.counters["ratio"] = seconds / t.pacedOutSeconds;
        state.counters["line_nominal"] = nominal / n;
    } else if (PosnetTcpSeconds > 0) {
        state.counters["vs_posnet"] = seconds / n / PosnetTcpSeconds;
    }
}

} // namespace

// Posnet first: the Novitus TCP run is measured against it.
BENCHMARK(PosnetReceipt20)->Name("PosnetReceipt20/Tcp")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(Receipt20, Tcp, SimProcess::Link::Tcp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(Receipt20, Pty9600, SimProcess::Link::Pty)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
