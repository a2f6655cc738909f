// The journal of printed documents after a year of a busy till: 150 000
// documents of the cloud, three records each (intent, printed, outcome),
// spread over the last 365 days. Start-up reading (a fresh index's first
// call), one lookup, the index's memory and one append (written and forced
// to disk), the append also against a journal of a thousand records, the
// size the journal used to be cut to.
#include "engine/JournalIndex.h"
#include "engine/PrintedJournal.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <random>

using namespace velmora;

namespace {

constexpr int kDocuments = 150000;
constexpr char kClient[] = "48213";

QString Id(int I) { return QStringLiteral("FS/%1/2026").arg(I + 1); }

// One journal file per size, written once for the whole run.
const QString &Journal(int Documents)
{
    static std::map<int, std::pair<std::unique_ptr<QTemporaryDir>, QString>> files;
    auto &f = files[Documents];
    if (!f.first) {
        f.first = std::make_unique<QTemporaryDir>();
        f.second = f.first->filePath(QString::fromLatin1(kPrintedJournalFile));
        QFile out(f.second);
        if (!out.open(QIODevice::WriteOnly))
            std::abort();
        const QDateTime start = QDateTime::currentDateTime().addDays(-365);
        QByteArray block;
        for (int i = 0; i < Documents; ++i) {
            const QByteArray id = Id(i).toUtf8(), number = QByteArray::number(i + 1), last = QByteArray::number(i);
            const QByteArray at =
                start.addSecs(qint64(i) * 365 * 86400 / Documents).toString(Qt::ISODate).toUtf8();
            const QByteArray head = QByteArray("{\"client\":\"") + kClient + "\",\"id\":\"" + id + "\",";
            block += head + "\"intent\":\"receipt\",\"lastNumber\":\"" + last + "\",\"at\":\"" + at + "\"}\n";
            block += head + "\"printerMsg\":\"" + number + "/" + at.left(10) + "\",\"at\":\"" + at + "\"}\n";
            block += head + "\"outcome\":\"printed\",\"kind\":\"receipt\",\"number\":\"" + number + "\",\"at\":\"" + at +
                     "\"}\n";
            if (block.size() > (1 << 20)) {
                out.write(block);
                block.clear();
            }
        }
        out.write(block);
    }
    return f.second;
}

// Ids of the year's documents (From 0) or of none (From kDocuments), in a random order.
QStringList Ids(int From)
{
    std::mt19937 random(7);
    QStringList ids;
    for (int i = 0; i < 4096; ++i)
        ids << Id(From + int(random() % kDocuments));
    return ids;
}

qint64 ResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// Start-up: a fresh index reads the whole year at its first call.
void StartUp(benchmark::State &State)
{
    const QString &path = Journal(kDocuments);
    TJournalIndex::TStats stats;
    qint64 resident = 0;
    double seconds = 0, cpu = 0;
    for (auto _ : State) {
        const qint64 before = ResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t startCpu = std::clock();
        TJournalIndex index(path);
        benchmark::DoNotOptimize(index.Find(QString::fromLatin1(kClient), Id(0)));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += double(std::clock() - startCpu) / CLOCKS_PER_SEC;
        State.PauseTiming();
        stats = index.Stats();
        resident = ResidentBytes() - before;
        State.ResumeTiming();
    }
    State.counters["ms"] = seconds * 1000 / double(State.iterations());
    State.counters["cpu_ms"] = cpu * 1000 / double(State.iterations());
    State.counters["documents"] = double(stats.Documents);
    State.counters["records"] = double(stats.Records);
    State.counters["file_mb"] = double(QFile(path).size()) / (1 << 20);
    State.counters["index_mb"] = double(stats.Bytes) / (1 << 20);
    State.counters["rss_mb"] = double(resident) / (1 << 20);
}
BENCHMARK(StartUp)->Unit(benchmark::kMillisecond)->Iterations(5);

// One lookup of a document of the year, found or not, through the journal
// as the engine makes it per document.
void Lookup(benchmark::State &State)
{
    const QString &path = Journal(kDocuments);
    TPrintedJournal journal(path);
    const QString client = QString::fromLatin1(kClient);
    journal.Find(client, Id(0));   // read once
    const bool found = State.range(0) != 0;
    const QStringList ids = Ids(found ? 0 : kDocuments);
    size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t startCpu = std::clock();
    for (auto _ : State) {
        const TJournalEntry e = journal.Find(client, ids[qsizetype(i++ % ids.size())]);
        if ((e.State == TJournalEntry::Printed) != found)
            State.SkipWithError("wrong answer");
    }
    State.counters["us"] =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
        double(State.iterations());
    State.counters["cpu_us"] = double(std::clock() - startCpu) * 1e6 / CLOCKS_PER_SEC / double(State.iterations());
}
BENCHMARK(Lookup)->ArgName("found")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// All the API answers of one document.
void Document(benchmark::State &State)
{
    const QString &path = Journal(kDocuments);
    TJournalIndex index(path);
    const QString client = QString::fromLatin1(kClient);
    index.Find(client, Id(0));
    const QStringList ids = Ids(0);
    size_t i = 0;
    for (auto _ : State)
        benchmark::DoNotOptimize(index.Document(client, ids[qsizetype(i++ % ids.size())]));
}
BENCHMARK(Document)->Unit(benchmark::kMicrosecond);

// One record appended and forced to disk, on a year and on a thousand
// records (the old size); the index reads it in.
void Append(benchmark::State &State)
{
    const QString &path = Journal(int(State.range(0)));
    TPrintedJournal journal(path);
    journal.Find(QString::fromLatin1(kClient), Id(0));
    int i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : State)
        if (!journal.AddOutcome(QString::fromLatin1(kClient), QStringLiteral("bench-%1").arg(i++), kOutcomeFailed,
                                QStringLiteral("receipt"), QString(), QStringLiteral("Brak papieru")))
            State.SkipWithError("append failed");
    State.counters["ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                           double(State.iterations());
}
BENCHMARK(Append)->ArgName("documents")->Arg(333)->Arg(kDocuments)->Unit(benchmark::kMicrosecond);

} // namespace
