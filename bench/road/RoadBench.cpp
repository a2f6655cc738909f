// bench_road: one shop installation in a temporary folder (Quillmark and
// qmhub copied from the build), the fake cloud behind a timing relay, and a
// Thermal qmsim on TCP. Measures
//   - Quillmark's start-up until its IPC server accepts a connection, and
//     until the start-up's printer connection and key check are done,
//   - the road of a 5-line receipt from `qmhub /print` until the cloud has
//     answered the feedback, split at the cloud calls (relay times) and the
//     printer's frames (qmsim journal times) into waits, cloud calls and
//     printing; with Quillmark running (warm) and with qmhub starting it (cold),
//   - resident memory when idle (VmRSS) and CPU use over an idle minute.
//
// Usage: bench_road [--runs N] [--cold N] [--startups N] [--idle SECONDS] [--trace]

#include "CloudRelay.h"
#include "FakeCloud.h"
#include "ProcessList.h"
#include "SimProcess.h"
#include "shell/IpcMessage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <numeric>
#include <optional>
#include <unistd.h>

namespace {

// Used only in the closing text of the road report; the "300" in the close-pause row is a separate
// literal.
constexpr double kClosePauseMs = 300;      // Thermal receipt close, before the number is asked

// ParseOptions requires at least 1 for runs, startups and idleSeconds, and at least 0 for cold.
struct Options {
    int runs = 10;
    int cold = 3;
    int startups = 3;
    int idleSeconds = 60;
    bool trace = false;
};

// The flush makes the message appear at once, since callers usually return from main right after
// it.
void Fail(const QString &what)
{
    std::fprintf(stderr, "bench_road: %s\n", qPrintable(what));
    std::fflush(stderr);
}

// The id goes both into the id field and into the document number, so each queued document is
// distinct. The five rows hold, in order, name, quantity, gross price and VAT rate.
QByteArray FiveLineReceipt(int id)
{
    static const char *const lines[][4] = {
        {"Chleb żytni", "2", "4.50", "8"},       {"Masło ekstra", "1", "7.99", "5"},
        {"Kawa mielona 250 g", "1", "18.49", "23"}, {"Mleko 3,2% 1 l", "3", "3.29", "5"},
        {"Woda mineralna 1,5 l", "6", "1.99", "23"},
    };
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<export type=\"auto\" version=\"1\" table=\"dk_faktury\">\n"
                     "  <table name=\"dk_faktury\">\n    <row>\n"
                     "      <field name=\"id\">" + QByteArray::number(id) + "</field>\n"
                     "      <field name=\"id_dt\">1</field>\n      <field name=\"id_dl\">4</field>\n"
                     "      <field name=\"nrdok\">PAR/" + QByteArray::number(id) + "/2026</field>\n"
                     "      <field name=\"forma_platnosci\">gotówka</field>\n"
                     "    </row>\n  </table>\n  <table name=\"dk_faktury_pr\">\n";
    // Each row's four strings fill the fields in the same order as the columns of the table.
    for (const auto &l : lines)
        xml += QByteArray("    <row>\n") + "      <field name=\"nazwa\">" + l[0] + "</field>\n" +
               "      <field name=\"sztuk\">" + l[1] + "</field>\n" + "      <field name=\"s_cena_brutto\">" + l[2] +
               "</field>\n" + "      <field name=\"stawka_vat\">" + l[3] + "</field>\n    </row>\n";
    xml += "  </table>\n</export>\n";
    return xml;
}

// ------------------------------------------------------------------ /proc

struct ProcStat {
    // -1 stays when a file cannot be opened or a line is not found.
    qint64 rssKb = -1, hwmKb = -1;
    qint64 cpuTicks = -1;   // utime + stime
};

// Reads resident and peak memory in kB from /proc/PID/status, and the user plus system CPU ticks
// from /proc/PID/stat.
ProcStat ReadProc(qint64 pid)
{
    ProcStat s;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n')) {
            // simplified collapses tabs and runs of spaces, so "VmRSS:\t  1234 kB" splits into
            // "VmRSS:", "1234" and "kB".
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 2 && f[0] == "VmRSS:")
                s.rssKb = f[1].toLongLong();
            else if (f.size() >= 2 && f[0] == "VmHWM:")
                s.hwmKb = f[1].toLongLong();
        }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name in parentheses start at field 3 (state).
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            s.cpuTicks = f[11].toLongLong() + f[12].toLongLong();   // fields 14 and 15
    }
    return s;
}

// ------------------------------------------------------------------ the shop

class Shop {
public:
    // Copies both executables from the build directory into the temporary folder and makes them
    // owner-executable, then writes config.ini pointing at endpoint. The settings text is only
    // kept in memory here; ResetSettings writes it. Install returns false at the first failed
    // copy.
    bool Install(const qmtest::FakeCloud &cloud, const QString &endpoint, const QString &printerPort)
    {
        for (const char *name : {"Quillmark", "qmhub"}) {
            const QString to = Path(QString::fromLatin1(name));
            if (!QFile::copy(QStringLiteral(QM_BIN_DIR "/") + QString::fromLatin1(name), to)) {
                Fail(QStringLiteral("cannot copy %1 from %2").arg(name, QStringLiteral(QM_BIN_DIR)));
                return false;
            }
            QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // An empty printer port leaves FSettings empty, which is how the unconfigured shop ends up
        // with no settings.ini.
        FSettings = printerPort.isEmpty()
                        ? QByteArray()
                        : QStringLiteral("authkey=SKLEP7-BENCH-KEY\r\nip=%1\r\nprotocol=Thermal\r\n"
                                         "autodisconnect=true\r\nlinewidth=40\r\n")
                              .arg(printerPort)
                              .toLocal8Bit();
        return cloud.WriteConfigIni(Path("config.ini"), endpoint);
    }

    // settings.ini as installed (none for a shop not configured yet); the
    // program rewrites it on exit.
    void ResetSettings()
    {
        // Removes the file first, so an unconfigured shop never keeps a settings.ini that the
        // program wrote on an earlier exit.
        QFile::remove(Path("settings.ini"));
        if (FSettings.isEmpty())
            return;
        QFile f(Path("settings.ini"));
        if (f.open(QIODevice::WriteOnly))
            f.write(FSettings);
    }

    QString Path(const QString &name) const { return FDir.filePath(name); }

    // Offscreen, and this folder as the temporary one: the IPC socket is ours.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", FDir.path());
        return env;
    }

    // The socket path is inside the temporary folder because Environment points TMPDIR there.
    QString IpcSocket() const { return Path(velmora::UserIpcServerName()); }

private:
    QTemporaryDir FDir;
    QByteArray FSettings;
};

// Starts Quillmark and waits until its IPC server accepts a connection.
// Returns the milliseconds from start() until then, or none.
std::optional<double> StartQuillmark(const Shop &shop, QProcess &process, double *startedAt = nullptr)
{
    // Output of successive starts is appended to one file, so each start-up's log is kept for a
    // failure message.
    process.setProgram(shop.Path("Quillmark"));
    process.setWorkingDirectory(shop.Path("."));
    process.setProcessEnvironment(shop.Environment());
    process.setStandardOutputFile(shop.Path("quillmark.out"), QIODevice::Append);
    process.setStandardErrorFile(shop.Path("quillmark.out"), QIODevice::Append);
    // t0 is taken before start, so the measured time includes creating the process.
    const double t0 = NowMs();
    if (startedAt)
        *startedAt = t0;
    process.start();
    if (!process.waitForStarted(10000)) {
        Fail("Quillmark did not start: " + process.errorString());
        return std::nullopt;
    }
    const QDeadlineTimer deadline(30000);
    // Polls every millisecond for up to 30 s. It first checks that the process is still running,
    // then that the socket file exists, and finally that a connection is actually accepted,
    // because the file alone does not show that the server accepts yet.
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::Running) {
            Fail(QStringLiteral("Quillmark exited during start-up, see %1").arg(shop.Path("quillmark.out")));
            return std::nullopt;
        }
        if (QFileInfo::exists(shop.IpcSocket())) {
            QLocalSocket probe;
            probe.connectToServer(shop.IpcSocket());
            if (probe.waitForConnected(500)) {
                const double listening = NowMs();
                // abort drops the probe connection at once, without waiting for a graceful close.
                probe.abort();
                return listening - t0;
            }
        }
        QThread::usleep(1000);
    }
    Fail("Quillmark's IPC server did not come up in 30 s");
    return std::nullopt;
}

// SIGTERM first, with 10 s to finish; only after that the process is killed and given another 5 s.
void StopQuillmark(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);   // it closes down as on a system shutdown
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Serves the Quillmark that qmhub started, which no QProcess here owns. It is found by its
// executable through PidsOf; every match gets SIGTERM, the list is rechecked every 20 ms for up to
// 10 s, and anything still left gets SIGKILL.
void StopStarted(const QString &executable)
{
    for (qint64 pid : PidsOf(executable))
        ::kill(pid_t(pid), SIGTERM);
    const QDeadlineTimer deadline(10000);
    while (!PidsOf(executable).isEmpty() && !deadline.hasExpired())
        QThread::msleep(20);
    for (qint64 pid : PidsOf(executable))
        ::kill(pid_t(pid), SIGKILL);
}

// ------------------------------------------------------------------ journal

struct JournalLine {
    double at = 0;   // ms since 1970
    QJsonObject o;
    // True only for frames the host sent to the printer.
    bool In() const { return o["type"].toString() == "frame" && o["dir"].toString() == "in"; }
    QByteArray Bytes() const { return SimProcess::Unescape(o["data"].toString()); }
};

// Keeps the entries with floor(from) <= at <= to + 1; e.g. from = 1000.7 and to = 2000.2 keep
// entries stamped 1000 through 2001.
QList<JournalLine> JournalBetween(const SimProcess &sim, double from, double to)
{
    QList<JournalLine> out;
    for (const QJsonObject &o : sim.Journal()) {
        const double at =
            double(QDateTime::fromString(o["at"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
        // The journal has whole milliseconds; allow for that at both ends.
        if (at >= std::floor(from) && at <= to + 1)
            out << JournalLine{at, o};
    }
    return out;
}

// Commands the driver sent (each frame starts with ESC P; one read may hold several).
int CommandsIn(const QList<JournalLine> &journal, double from, double to)
{
    // Counts ESC P pairs in the incoming frames inside the same tolerant window as JournalBetween,
    // so two commands read together count as two.
    int n = 0;
    for (const JournalLine &l : journal)
        if (l.In() && l.at >= std::floor(from) && l.at <= to + 1)
            n += int(l.Bytes().count(QByteArray("\x1BP", 2)));
    return n;
}

// ------------------------------------------------------------------ the road

struct RoadRun {
    // closePause stays NaN when no footer command is found; Summarise drops NaNs, and the "work"
    // total treats them as 0.
    double total = 0, hub = 0, startWait = 0, jobPrinter = 0, keyCheck = 0, readyWait = 0, poll = 0,
           printing = 0, closePause = NAN, feedback = 0;
    int polls = 0, commandsJob = 0, commandsPrint = 0;
};

// Merges cloud calls and qmsim journal lines into one timeline and prints each entry in ms after
// t0. The sort is stable and the calls are added first, so on equal times a call is listed before
// a journal line and journal lines keep their order.
void Trace(double t0, const QList<CloudCall> &calls, const QList<JournalLine> &journal)
{
    struct Item {
        double at;
        QString text;
    };
    QList<Item> items;
    for (const CloudCall &c : calls)
        items << Item{c.start, QStringLiteral("cloud %1 type %2 ... %3 ms")
                                   .arg(QString::fromUtf8(c.Op()))
                                   .arg(c.Type())
                                   .arg(c.end - c.start, 0, 'f', 1)};
    for (const JournalLine &l : journal) {
        QString text = l.o["type"].toString();
        if (text == "frame")
            text = l.o["dir"].toString() + " " + l.o["data"].toString().left(60);
        else if (text == "event")
            text = "event " + l.o["what"].toString();
        items << Item{l.at, "  qmsim " + text};
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.at < b.at; });
    for (const Item &i : items)
        std::printf("    %8.1f  %s\n", i.at - t0, qPrintable(i.text));
}

// Queues one document, runs `qmhub /print`, waits until the feedback call has closed, then sorts
// the calls into key check, polls and feedback. The road is split into consecutive intervals from
// the relay times and the journal times; nullopt means a step failed and the reason has been
// printed.
std::optional<RoadRun> RunRoad(const Shop &shop, qmtest::FakeCloud &cloud, const CloudRelay &relay,
                               const SimProcess &sim, int documentId, bool trace)
{
    cloud.QueueDocument(QString::fromUtf8(FiveLineReceipt(documentId)));
    // Only calls made after this point belong to this run.
    const qsizetype callsBefore = relay.Calls().size();

    QProcess hub;
    hub.setProcessEnvironment(shop.Environment());
    hub.setStandardOutputFile(QProcess::nullDevice());
    hub.setStandardErrorFile(QProcess::nullDevice());
    const double hubStart = NowMs();
    hub.start(shop.Path("qmhub"), {"/print"});
    // qmhub may exit before the job is done; the road is timed on until the cloud has answered the
    // feedback.
    if (!hub.waitForFinished(30000)) {
        Fail("qmhub did not finish");
        return std::nullopt;
    }
    const double hubEnd = NowMs();

    // Until the feedback's answer has gone back through the relay.
    QList<CloudCall> calls;
    const QDeadlineTimer deadline(60000);
    // Checks every 5 ms for up to 60 s for a type 1 call whose connection has closed.
    for (;;) {
        calls = relay.Calls().mid(callsBefore);
        if (std::any_of(calls.begin(), calls.end(), [](const CloudCall &c) { return c.Type() == 1 && c.closed; }))
            break;
        if (deadline.hasExpired()) {
            Fail("no feedback reached the cloud within 60 s");
            return std::nullopt;
        }
        QThread::msleep(5);
    }

    const CloudCall *key = nullptr, *firstPoll = nullptr, *lastPoll = nullptr, *fb = nullptr;
    RoadRun r;
    // The first type 2 call counts as the key check; type 0 calls give the first and last poll and
    // their count; the last type 1 call is the feedback.
    for (const CloudCall &c : calls) {
        if (c.Type() == 2 && !key)
            key = &c;
        else if (c.Type() == 0) {
            firstPoll = firstPoll ? firstPoll : &c;
            lastPoll = &c;
            ++r.polls;
        } else if (c.Type() == 1)
            fb = &c;
    }
    // All three are needed for the differences below.
    if (!key || !firstPoll || !fb) {
        Fail("the road lacks a key check, a poll or the feedback");
        return std::nullopt;
    }
    const QList<JournalLine> journal = JournalBetween(sim, hubStart, fb->end);
    if (trace) {
        std::printf("  run for document %d, ms from qmhub's start (qmhub exited at %.1f):\n", documentId,
                    hubEnd - hubStart);
        Trace(hubStart, calls, journal);
    }

    // The tick of StartTimer: the first thing the job does, at the printer or the cloud.
    double tick = key->start;
    if (!journal.isEmpty())
        tick = std::min(tick, journal.first().at);
    // hub ends at qmhub's exit or at tick, whichever comes first, and startWait is the gap when
    // tick comes later; e.g. hubStart 0, hubEnd 40: tick 35 gives hub 35 and startWait 0, while
    // tick 50 gives hub 40 and startWait 10.
    r.hub = std::min(hubEnd, tick) - hubStart;
    r.startWait = std::max(0.0, tick - hubEnd);
    // The intervals from here to feedback follow one another without gaps, so together they add up
    // to fb->end - tick.
    r.jobPrinter = key->start - tick;
    r.keyCheck = key->end - key->start;
    r.readyWait = firstPoll->start - key->end;
    r.poll = lastPoll->end - firstPoll->start;
    r.printing = fb->start - lastPoll->end;
    r.feedback = fb->end - fb->start;
    r.total = fb->end - hubStart;
    // Commands sent between the job's first action and the key check, then those sent between the
    // last poll and the feedback.
    r.commandsJob = CommandsIn(journal, tick, key->start);
    r.commandsPrint = CommandsIn(journal, lastPoll->end, fb->start);

    // The close's pause: the longest silence at the printer after the
    // footer's last command "28;0$z" (a command and the status query after it
    // may arrive in one read or in two).
    for (qsizetype i = journal.size() - 1; i >= 0; --i) {
        // Searches from the end, so it finds the last incoming frame after the last poll that
        // holds the footer command.
        if (!(journal[i].In() && journal[i].at >= lastPoll->end && journal[i].Bytes().contains("28;0$z")))
            continue;
        r.closePause = 0;
        // The longest gap between neighbouring journal entries from that frame up to the
        // feedback's start; e.g. entries at 100, 150, 460 and 470 give 310.
        for (qsizetype j = i + 1; j < journal.size() && journal[j].at <= fb->start + 1; ++j)
            r.closePause = std::max(r.closePause, journal[j].at - journal[j - 1].at);
        break;
    }
    return r;
}

// ------------------------------------------------------------------ figures

struct Figures {
    double mean = 0, min = 0, max = 0, median = 0;
};

// Takes a copy, drops NaNs and sorts it; with nothing left every figure is NaN. An even count
// takes the median between the middle two, e.g. 1, 2, 3, 4 gives 2.5.
Figures Summarise(QList<double> v)
{
    Figures f;
    v.removeIf([](double x) { return std::isnan(x); });
    if (v.isEmpty())
        return {NAN, NAN, NAN, NAN};
    std::sort(v.begin(), v.end());
    f.min = v.first();
    f.max = v.last();
    f.mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    f.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return f;
}

// expected is printed as given, as text, next to the mean, min and max.
void Row(const char *label, const char *expected, const QList<double> &values)
{
    const Figures f = Summarise(values);
    std::printf("  %-44s %9s %9.1f %9.1f %9.1f\n", label, expected, f.mean, f.min, f.max);
}

// args[0] is the program name. An unknown option, a missing or non-numeric value, or a value below
// its minimum gives nullopt, and main then prints the usage.
std::optional<Options> ParseOptions(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const auto number = [&](int &into, int least) {
            bool ok = false;
            // i only advances when a value follows, so a trailing "--runs" yields 0 and fails.
            into = i + 1 < args.size() ? args[++i].toInt(&ok) : 0;
            return ok && into >= least;
        };
        bool ok = true;
        if (a == "--trace")
            o.trace = true;
        else if (a == "--runs")
            ok = number(o.runs, 1);
        else if (a == "--cold")
            ok = number(o.cold, 0);
        else if (a == "--startups")
            ok = number(o.startups, 1);
        else if (a == "--idle")
            ok = number(o.idleSeconds, 1);
        else
            ok = false;
        if (!ok)
            return std::nullopt;
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = ParseOptions(app.arguments());
    if (!options) {
        std::fprintf(stderr, "usage: bench_road [--runs N] [--cold N] [--startups N] [--idle SECONDS] [--trace]\n");
        return 2;
    }
    const Options &o = *options;

    // Both shops get the relay's URL rather than the cloud's, so every cloud call is timed.
    qmtest::FakeCloud cloud;
    if (!cloud.Start()) {
        Fail("fake cloud: " + cloud.ErrorText());
        return 1;
    }
    CloudRelay relay(cloud.Port());
    if (!relay.Listen()) {
        Fail("relay does not listen");
        return 1;
    }
    SimProcess sim(QStringLiteral("thermal"), SimProcess::Link::Tcp);
    if (!sim.Started()) {
        Fail(sim.Error());
        return 1;
    }
    // bare has no printer port and so no settings.ini; shop is configured for the Thermal qmsim.
    Shop bare, shop;
    if (!bare.Install(cloud, relay.Url(), QString()) || !shop.Install(cloud, relay.Url(), sim.Port()))
        return 1;

    std::printf("Quillmark road benchmark: Thermal qmsim on %s, fake cloud (PHP) at %s behind a relay\n\n",
                qPrintable(sim.Port()), qPrintable(cloud.Url()));

    // ---- start-up
    QList<double> bareStarts, shopStarts, shopReady, shopKey, shopPrinter;
    QProcess quillmark;
    for (int i = 0; i < o.startups; ++i) {
        // The program rewrites settings.ini on exit, so every start gets the installed state
        // again.
        bare.ResetSettings();
        const auto ms = StartQuillmark(bare, quillmark);
        if (!ms)
            return 1;
        bareStarts << *ms;
        StopQuillmark(quillmark);
    }
    for (int i = 0; i < o.startups; ++i) {
        shop.ResetSettings();
        const qsizetype callsBefore = relay.Calls().size();
        double t0 = 0;
        const auto ms = StartQuillmark(shop, quillmark, &t0);
        if (!ms)
            return 1;
        shopStarts << *ms;
        // The server listens first; then the printer is connected and
        // tested, then the key is checked.
        QList<CloudCall> calls;
        const QDeadlineTimer keyDeadline(30000);
        // Waits for the first call after this start to close: the start-up key check.
        while ((calls = relay.Calls().mid(callsBefore)).isEmpty() || !calls.first().closed) {
            if (keyDeadline.hasExpired()) {
                Fail("the configured start-up did not reach the cloud");
                return 1;
            }
            QThread::msleep(2);
        }
        const QList<JournalLine> j = JournalBetween(sim, t0, calls.first().end);
        if (j.isEmpty()) {
            Fail("the configured start-up did not reach the printer");
            return 1;
        }
        // Ready is measured to the key check's answer; the printer part runs from the first
        // journal entry to the key check's first byte.
        shopReady << calls.first().end - t0;
        shopKey << calls.first().end - calls.first().start;
        shopPrinter << calls.first().start - j.first().at;
        // The last configured instance keeps running for the warm road and the idle figures.
        if (i + 1 < o.startups)   // the last one stays for the road
            StopQuillmark(quillmark);
    }
    // This pid is read from /proc after start-up, after the road and after the idle period.
    const qint64 pid = quillmark.processId();
    std::printf("Start-up: from process start to a listening IPC server (%d starts each), ms\n", o.startups);
    std::printf("  %-44s %9s %9s %9s %9s\n", "", "", "median", "min", "max");
    // Start-ups report the median rather than the mean, next to min and max.
    const auto startRow = [](const char *label, const QList<double> &v) {
        const Figures f = Summarise(v);
        std::printf("  %-44s %9s %9.1f %9.1f %9.1f\n", label, "", f.median, f.min, f.max);
    };
    startRow("shop not configured (no settings.ini)", bareStarts);
    startRow("shop configured", shopStarts);
    startRow("  and until its start-up key check is done", shopReady);
    startRow("  of which connecting and testing the printer", shopPrinter);
    startRow("  of which the cloud's key check", shopKey);
    std::printf("\n");

    // The start-up key check arms polling; its first tick only counts and disarms.
    QThread::msleep(2500);
    const ProcStat afterStart = ReadProc(pid);

    // ---- the road
    QList<RoadRun> runs;
    for (int i = 0; i < o.runs; ++i) {
        // Each run gets its own document id, from 5001 on.
        const auto r = RunRoad(shop, cloud, relay, sim, 5001 + i, o.trace);
        if (!r) {
            StopQuillmark(quillmark);
            return 1;
        }
        runs << *r;
        // Vary the phase against StartTimer from run to run.
        QThread::msleep(1000 + unsigned(i * 1000 / o.runs));
    }
    // Takes a pointer to a RoadRun field and collects that field from every run.
    const auto col = [&](double RoadRun::*m) {
        QList<double> v;
        for (const RoadRun &r : runs)
            v << r.*m;
        return v;
    };
    // Removes the two waits and the close's pause from each total; a NaN pause counts as 0.
    QList<double> work;
    for (const RoadRun &r : runs)
        work << r.total - r.startWait - r.readyWait - (std::isnan(r.closePause) ? 0 : r.closePause);

    std::printf("Road: `qmhub /print` -> feedback answered by the cloud; 5-line receipt, Quillmark already\n"
                "running, autodisconnect on; %d runs, ms\n",
                o.runs);
    std::printf("  %-44s %9s %9s %9s %9s\n", "", "expected", "mean", "min", "max");
    Row("qmhub (process start, IPC request)", "-", col(&RoadRun::hub));
    Row("wait for the job to start", "0", col(&RoadRun::startWait));
    Row("printer at job start (connect, test)", "-", col(&RoadRun::jobPrinter));
    Row("cloud: key check (type 2)", "-", col(&RoadRun::keyCheck));
    Row("wait before the first poll", "0", col(&RoadRun::readyWait));
    Row("cloud: poll for the document (type 0)", "-", col(&RoadRun::poll));
    Row("printing (5 lines, close, reconnect, drawer)", "-", col(&RoadRun::printing));
    Row("  of which the close's fixed pause", "300", col(&RoadRun::closePause));
    Row("cloud: feedback (type 1)", "-", col(&RoadRun::feedback));
    Row("total", "-", col(&RoadRun::total));
    Row("total without the waits and the close's pause", "-", work);
    // Prints one value per run on a single line; value may be any callable that takes a RoadRun.
    const auto perRun = [&](const char *label, const auto &value) {
        std::printf("  %-44s", label);
        for (const RoadRun &r : runs)
            std::printf(" %s", qPrintable(QString::number(value(r))));
        std::printf("\n");
    };
    perRun("total per run", [](const RoadRun &r) { return qRound(r.total); });
    perRun("polls per run", [](const RoadRun &r) { return r.polls; });
    perRun("printer commands at job start", [](const RoadRun &r) { return r.commandsJob; });
    perRun("printer commands while printing", [](const RoadRun &r) { return r.commandsPrint; });
    std::printf("  a request starts the job at once and the first poll follows the key check at once;\n"
                "  the Thermal close pauses %.0f ms, as the printer does\n\n",
                kClosePauseMs);

    // ---- idle
    QThread::msleep(2000);
    const ProcStat before = ReadProc(pid);
    const double idleStart = NowMs();
    QThread::sleep(o.idleSeconds);
    const ProcStat after = ReadProc(pid);
    const double idleMs = NowMs() - idleStart;
    // Clock ticks per second for the utime and stime counters.
    const long hz = ::sysconf(_SC_CLK_TCK);
    const qint64 ticks = after.cpuTicks - before.cpuTicks;
    // e.g. 30 ticks at 100 Hz over 60000 ms is 300 ms, which is 0.5 %.
    const double cpuMs = double(ticks) * 1000.0 / double(hz);
    const double percent = cpuMs / idleMs * 100.0;

    std::printf("Idle Quillmark (pid %lld)\n", pid);
    std::printf("  VmRSS after start-up                         %8lld kB\n", afterStart.rssKb);
    std::printf("  VmRSS after the road runs                    %8lld kB\n", before.rssKb);
    std::printf("  VmRSS after the idle period                  %8lld kB   (peak VmHWM %lld kB)\n", after.rssKb,
                after.hwmKb);
    std::printf("  CPU over %.1f s idle: utime+stime %lld ticks of 1/%ld s = %.0f ms = %.3f %% of one core "
                "(target under 1 %%: %s)\n",
                idleMs / 1000.0, ticks, hz, cpuMs, percent, percent < 1.0 ? "met" : "NOT met");
    std::fflush(stdout);

    // Stopped here so that in the cold road qmhub finds no running Quillmark and starts one
    // itself.
    StopQuillmark(quillmark);

    // ---- the cold road: qmhub finds no Quillmark and starts it
    if (o.cold > 0) {
        QList<double> coldTotal, coldHub, coldPrinting, coldFeedback, coldRest;
        for (int i = 0; i < o.cold; ++i) {
            // Each cold run starts from the installed settings again.
            shop.ResetSettings();
            const qsizetype callsBefore = relay.Calls().size();
            cloud.QueueDocument(QString::fromUtf8(FiveLineReceipt(6001 + i)));
            QProcess hub;
            hub.setProcessEnvironment(shop.Environment());
            hub.setStandardOutputFile(QProcess::nullDevice());
            hub.setStandardErrorFile(QProcess::nullDevice());
            const double hubStart = NowMs();
            hub.start(shop.Path("qmhub"), {"/print"});
            if (!hub.waitForFinished(30000)) {
                Fail("qmhub did not finish");
                return 1;
            }
            const double hubEnd = NowMs();
            QList<CloudCall> calls;
            const QDeadlineTimer deadline(60000);
            const CloudCall *fb = nullptr, *lastPoll = nullptr;
            for (;;) {
                calls = relay.Calls().mid(callsBefore);
                // Reset on each pass; the last closed type 1 call is taken as the feedback.
                fb = nullptr;
                for (const CloudCall &c : calls)
                    if (c.Type() == 1 && c.closed)
                        fb = &c;
                if (fb)
                    break;
                if (deadline.hasExpired()) {
                    Fail("cold road: no feedback within 60 s");
                    StopStarted(shop.Path("Quillmark"));
                    return 1;
                }
                QThread::msleep(5);
            }
            // lastPoll is the last type 0 call that ended before the feedback began; without one,
            // printing and rest are NaN.
            for (const CloudCall &c : calls)
                if (c.Type() == 0 && c.end <= fb->start)
                    lastPoll = &c;
            coldTotal << fb->end - hubStart;
            coldHub << hubEnd - hubStart;
            coldFeedback << fb->end - fb->start;
            coldPrinting << (lastPoll ? fb->start - lastPoll->end : NAN);
            coldRest << (lastPoll ? lastPoll->end - hubStart : NAN);
            if (o.trace) {
                std::printf("  cold run for document %d, ms from qmhub's start:\n", 6001 + i);
                Trace(hubStart, calls, JournalBetween(sim, hubStart, fb->end));
            }
            // This Quillmark was started by qmhub, so it is found by executable rather than
            // through a QProcess.
            StopStarted(shop.Path("Quillmark"));
        }
        std::printf("\nCold road: `qmhub /print` with Quillmark not running -> feedback answered; %d runs, ms\n",
                    o.cold);
        std::printf("  %-44s %9s %9s %9s %9s\n", "", "", "mean", "min", "max");
        Row("qmhub run (starts Quillmark, forwards)", "", coldHub);
        Row("start-up, key checks, poll (to the document)", "", coldRest);
        Row("printing (5 lines, close, reconnect, drawer)", "", coldPrinting);
        Row("cloud: feedback (type 1)", "", coldFeedback);
        Row("total", "", coldTotal);
        std::fflush(stdout);
    }
    return 0;
}
