// A 20-line receipt through the facade and the Thermal driver to qmsim:
// over TCP with a printer that answers at once, and over a pseudo-terminal
// paced at 9600 baud. Each receipt runs on a fresh connection, as in the
// program (connect, begin, 20 lines, payment, close, disconnect).
//
// Counters per receipt: exchanges (frames the driver sent), bytes each way,
// floor_ms (the fixed waits of the driver plus every byte at the line's speed,
// 10 bits a byte), ratio (measured time / floor) and ratio_paced (against
// the waits plus only the bytes qmsim actually paces, its replies).
#include "SimProcess.h"
#include "TwentyLineReceipt.h"

#include "drivers/ThermalPrinter.h"
#include "fiscal/Fiscalizer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace velmora;

namespace {

constexpr double CloseWaitMs = 300;   // before the receipt number is asked

struct WireCount {
    qint64 in = 0;
    qint64 out = 0;
    qint64 frames = 0;
};

WireCount Count(const SimProcess &sim)
{
    WireCount c;
    for (const QJsonObject &o : sim.Journal()) {
        if (o["type"].toString() != QLatin1String("frame"))
            continue;
        const QByteArray bytes = SimProcess::Unescape(o["data"].toString());
        if (o["dir"].toString() == QLatin1String("in")) {
            c.in += bytes.size();
            c.frames += bytes.count(QByteArray("\x1BP", 2));
        } else {
            c.out += bytes.size();
        }
    }
    return c;
}

void Receipt(benchmark::State &state, SimProcess::Link link, int baud)
{
    RegisterThermalPrinters();
    QStringList extra;
    if (baud > 0)
        extra << "--baud" << QString::number(baud);
    SimProcess sim(QStringLiteral("thermal"), link, extra);
    if (!sim.Started()) {
        state.SkipWithError(sim.Error().toStdString().c_str());
        return;
    }
    TvlFiscalizer facade;
    facade.SetProtocol(fpThermal);
    facade.SetPort(sim.Port());

    double totalMs = 0, connectMs = 0;
    WireCount total;
    for (auto _ : state) {
        const WireCount before = Count(sim);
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
        total.frames += after.frames - before.frames;
        totalMs += ms;
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    const double lineMs = baud > 0 ? double(total.in + total.out) / n * 10.0 * 1000.0 / baud : 0.0;
    const double floorMs = CloseWaitMs + lineMs;
    state.counters["exchanges"] = double(total.frames) / n;
    state.counters["bytes_in"] = double(total.in) / n;
    state.counters["bytes_out"] = double(total.out) / n;
    state.counters["floor_ms"] = floorMs;
    state.counters["ms"] = totalMs / n;
    state.counters["connect_ms"] = connectMs / n;
    state.counters["ratio"] = totalMs / n / floorMs;
    // qmsim paces only what it sends; the host's bytes reach it at once on a
    // pty. Against that paced part alone the overhead shows unflattered.
    const double outFloorMs = CloseWaitMs + (baud > 0 ? double(total.out) / n * 10.0 * 1000.0 / baud : 0.0);
    state.counters["ratio_paced"] = totalMs / n / outFloorMs;
}

void BM_Receipt20_Tcp(benchmark::State &state)
{
    Receipt(state, SimProcess::Link::Tcp, 0);
}

void BM_Receipt20_Pty9600(benchmark::State &state)
{
    Receipt(state, SimProcess::Link::Pty, 9600);
}

BENCHMARK(BM_Receipt20_Tcp)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receipt20_Pty9600)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
