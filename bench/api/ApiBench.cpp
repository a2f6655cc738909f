// bench_api: the local print API of a real Quillmark process (copied from
// the build into a temporary shop folder, offscreen) printing on a Thermal
// qmsim over TCP. Measures
//   - a 5-line receipt POSTed to /v1/documents: the time from the request to
//     the answer against the printing inside it (the printer's frames, from
//     qmsim's journal); what is left is the API's own cost (target: at most
//     20 ms over the printing time),
//   - the same receipts while another client asks GET /v1/status 100 times a
//     second (target: the print at most 5 % slower),
//   - Quillmark idle with the API off and on: resident memory and CPU time
//     (target: no difference to measure).
//
// Usage: bench_api [--runs N] [--idle SECONDS]

#include "SimProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <numeric>
#include <optional>
#include <unistd.h>

namespace {

// Wall-clock time in milliseconds with a microsecond fraction, taken from the system clock rather
// than a steady one so that it can be compared with the simulator's journal timestamps, which
// PrintOne converts to milliseconds since the epoch.
double NowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// Flushes at once so the message shows even when the process exits right after; callers return
// their own failure value.
void Fail(const QString &what)
{
    std::fprintf(stderr, "bench_api: %s\n", qPrintable(what));
    std::fflush(stderr);
}

// Builds the XML body POSTed as one document; the id goes unescaped into the id field and into the
// number after "PAR/", so ids must not hold XML special characters (WARM, P-n and L-n do not).
QByteArray FiveLineReceipt(const QString &id)
{
    // Each row holds the four values written, in order, into the four fields of one item row
    // below.
    static const char *const lines[][4] = {
        {"Chleb żytni", "2", "4.50", "8"},       {"Masło ekstra", "1", "7.99", "5"},
        {"Kawa mielona 250 g", "1", "18.49", "23"}, {"Mleko 3,2% 1 l", "3", "3.29", "5"},
        {"Woda mineralna 1,5 l", "6", "1.99", "23"},
    };
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<export type=\"auto\" version=\"1\">\n"
                     "<table name=\"dk_faktury\"><row><field name=\"id\">" + id.toUtf8() + "</field>"
                     "<field name=\"nrdok\">PAR/" + id.toUtf8() + "</field>"
                     "<field name=\"forma_platnosci\">gotówka</field></row></table>\n<table name=\"dk_faktury_pr\">\n";
    // One row element per entry, so every document carries exactly five item rows.
    for (const auto &l : lines)
        xml += QByteArray("<row><field name=\"nazwa\">") + l[0] + "</field><field name=\"sztuk\">" + l[1] +
               "</field><field name=\"s_cena_brutto\">" + l[2] + "</field><field name=\"stawka_vat\">" + l[3] +
               "</field></row>\n";
    return xml + "</table>\n</export>\n";
}

// ------------------------------------------------------------------ HTTP

struct Answer {
    // Stays 0 when the connection fails or the reply does not begin with an HTTP/1.1 status line;
    // callers test for 201 or 200, so 0 counts as a failure.
    int status = 0;
    QByteArray body;
};

// One request on a connection of its own; blocks until the server closes it.
Answer Call(quint16 port, const QByteArray &request, int ms = 120000)
{
    // Blocking waits need no event loop, so the same function serves the main thread and the
    // loader thread.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(ms))
        return {};
    s.write(request);
    QByteArray in;
    // waitForReadyRead returns false on close or after ms without data; the readAll after the loop
    // takes what was still buffered. A server that stalls costs up to ms after its last byte.
    while (s.waitForReadyRead(ms))
        in += s.readAll();
    in += s.readAll();
    Answer a;
    // The three digits after "HTTP/1.1 ", e.g. "HTTP/1.1 201 Created" gives 201.
    if (in.startsWith("HTTP/1.1 "))
        a.status = in.mid(9, 3).toInt();
    // The body is taken raw after the header block; no chunked transfer decoding is done.
    a.body = in.mid(in.indexOf("\r\n\r\n") + 4);
    return a;
}

// Sends no Connection header and relies on the server closing the connection, as Call expects;
// Authorization, Content-Type and Content-Length are added only when their value is non-empty.
QByteArray Request(const QByteArray &method, const QByteArray &path, const QByteArray &token = {},
                   const QByteArray &body = {}, const QByteArray &type = {})
{
    QByteArray r = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        r += "Authorization: Bearer " + token + "\r\n";
    if (!type.isEmpty())
        r += "Content-Type: " + type + "\r\n";
    if (!body.isEmpty())
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// ------------------------------------------------------------------ the shop

struct ProcStat {
    // -1 in either field means the /proc file could not be read or the field was not found.
    qint64 rssKb = -1;
    qint64 cpuTicks = -1;
};

// Linux only: resident memory in kB from /proc/PID/status and user plus system CPU time in clock
// ticks from /proc/PID/stat.
ProcStat ReadProc(qint64 pid)
{
    ProcStat s;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n')) {
            // simplified() collapses runs of spaces and tabs, so "VmRSS:    1234 kB" splits into
            // "VmRSS:", "1234" and "kB".
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 2 && f[0] == "VmRSS:")
                s.rssKb = f[1].toLongLong();
        }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The command name in parentheses may contain spaces, so fields are counted from after the
        // last ')'; skipping ") " makes f[0] the state field, so f[11] and f[12] are utime and
        // stime.
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            s.cpuTicks = f[11].toLongLong() + f[12].toLongLong();
    }
    return s;
}

// Owns a temporary folder with a copy of the program, its config and settings files, its log,
// output and token file; Install once, then Start and Stop as often as needed. The folder is
// deleted together with the object.
class Shop {
public:
    // QFile::copy fails when the target exists, so Install succeeds only once per Shop; the copy
    // is made executable for the owner only, and the printer address is kept for Start. Returns
    // false if the copy or the config write fails.
    bool Install(const QString &printerPort)
    {
        const QString to = FDir.filePath("Quillmark");
        if (!QFile::copy(QStringLiteral(QM_BIN_DIR "/Quillmark"), to)) {
            Fail("cannot copy Quillmark from " QM_BIN_DIR);
            return false;
        }
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FPrinter = printerPort;
        QFile config(FDir.filePath("config.ini"));
        return config.open(QIODevice::WriteOnly) && config.write("domain=nimbrel.test\r\n") > 0;
    }

    // Starts Quillmark with the API on or off; the API's port once it listens
    // (0 with the API off, once the printer is connected), none on failure.
    std::optional<quint16> Start(bool api)
    {
        // Removing the previous log makes the readiness checks below see only this start's lines.
        QFile::remove(FDir.filePath("log/quillmark.log"));
        QFile settings(FDir.filePath("settings.ini"));
        if (!settings.open(QIODevice::WriteOnly))
            return std::nullopt;
        // With the API on, no fixed port is written here; Start learns the port from the log line
        // matched below.
        settings.write(("ip=" + FPrinter + "\r\nprotocol=Thermal\r\nautodisconnect=true\r\nlinewidth=40\r\n" +
                        (api ? QString("apiport=0\r\n") : QString("api=false\r\n")))
                           .toUtf8());
        settings.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // TMPDIR points into the folder, so the process's temporary files stay inside it and are
        // removed with it.
        env.insert("TMPDIR", FDir.path());
        FProcess.setProgram(FDir.filePath("Quillmark"));
        FProcess.setWorkingDirectory(FDir.path());
        FProcess.setProcessEnvironment(env);
        // Both streams append to one file, so the output of every start in this folder is kept.
        FProcess.setStandardOutputFile(FDir.filePath("quillmark.out"), QIODevice::Append);
        FProcess.setStandardErrorFile(FDir.filePath("quillmark.out"), QIODevice::Append);
        FProcess.start();
        if (!FProcess.waitForStarted(10000))
            return std::nullopt;
        static const QRegularExpression listening(QStringLiteral("Lokalne API: http://127\\.0\\.0\\.1:(\\d+)/v1"));
        const QDeadlineTimer deadline(30000);
        // Polls the log every 20 ms for up to 30 s, and gives up early if the process exits.
        while (!deadline.hasExpired() && FProcess.state() == QProcess::Running) {
            const QString log = QString::fromUtf8(ReadLog());
            // Ready: the start-up's printer test is done.
            if (log.contains(QStringLiteral("podłączona!"))) {
                // With the API off the printer line alone means ready; with it on, the loop goes
                // on until the address line is in the log too.
                if (!api)
                    return quint16(0);
                const QRegularExpressionMatch m = listening.match(log);
                if (m.hasMatch())
                    return quint16(m.captured(1).toUInt());
            }
            QThread::msleep(20);
        }
        Fail(QStringLiteral("Quillmark did not come up; see %1").arg(FDir.filePath("log/quillmark.log")));
        return std::nullopt;
    }

    // SIGTERM first for an orderly shutdown with 10 s to finish, then a hard kill with 5 s more;
    // does nothing when not running.
    void Stop()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(FProcess.processId()), SIGTERM);
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    // QProcess reports 0 when no process runs, and ReadProc then finds no /proc entry and leaves
    // both fields at -1.
    qint64 Pid() const { return FProcess.processId(); }
    // Empty when the file is missing, in which case Request sends no Authorization header.
    QByteArray Token() const
    {
        QFile f(FDir.filePath("api-token"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }
    QByteArray ReadLog() const
    {
        QFile f(FDir.filePath("log/quillmark.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir FDir;
    QString FPrinter;
    QProcess FProcess;
};

// ------------------------------------------------------------------ figures

struct Figures {
    // NaN, so an empty list prints as nan in Row instead of as misleading zeros.
    double mean = NAN, median = NAN, min = NAN, max = NAN;
};

// Takes the list by value so sorting leaves the caller's order alone. Median example: {3, 1, 2, 4}
// sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5; odd sizes take the middle value.
Figures Summarise(QList<double> v)
{
    Figures f;
    if (v.isEmpty())
        return f;
    std::sort(v.begin(), v.end());
    f.min = v.first();
    f.max = v.last();
    f.mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    f.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return f;
}

void Row(const char *label, const QList<double> &values)
{
    const Figures f = Summarise(values);
    // Column order matches the header lines printed in main: mean, median, min, max.
    std::printf("  %-46s %9.1f %9.1f %9.1f %9.1f\n", label, f.mean, f.median, f.min, f.max);
}

// ok stays false when the answer is not 201; total and printing then stay 0.
struct PrintRun {
    double total = 0;      // request sent -> answer read
    double printing = 0;   // first -> last frame at the printer within it
    bool ok = false;
};

// One receipt through the API; the printer's part from qmsim's journal.
PrintRun PrintOne(quint16 port, const QByteArray &token, const SimProcess &sim, const QString &id)
{
    PrintRun r;
    // Built before t0, so building the XML is not timed; Call's default 120 s time-out applies.
    const QByteArray request = Request("POST", "/v1/documents?wait=60", token, FiveLineReceipt(id), "application/xml");
    const double t0 = NowMs();
    const Answer a = Call(port, request);
    const double t1 = NowMs();
    if (a.status != 201) {
        Fail(QStringLiteral("document %1: HTTP %2 %3").arg(id).arg(a.status).arg(QString::fromUtf8(a.body)));
        return r;
    }
    double first = NAN, last = NAN;
    // Scans the whole journal each time and keeps only frames inside this request's window, so
    // frames of earlier receipts drop out; frames of both directions count.
    for (const QJsonObject &o : sim.Journal()) {
        if (o["type"].toString() != QLatin1String("frame"))
            continue;
        const double at = double(QDateTime::fromString(o["at"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
        // Whole milliseconds in the journal: allow for that at both ends.
        if (at < std::floor(t0) || at > t1 + 1)
            continue;
        // Both ends start as NaN and the first frame in the window sets them.
        first = std::isnan(first) ? at : std::min(first, at);
        last = std::isnan(last) ? at : std::max(last, at);
    }
    r.total = t1 - t0;
    // With no frame in the window printing is 0, so the whole total counts as the API's own part.
    r.printing = std::isnan(first) ? 0 : last - first;
    r.ok = true;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 10, idleSeconds = 30;
    const QStringList args = app.arguments();
    // Each option needs a value; a missing value, a non-number or an unknown option prints the
    // usage and returns 2, and a number below 1 becomes 1.
    for (qsizetype i = 1; i < args.size(); ++i) {
        bool ok = i + 1 < args.size();
        if (args[i] == "--runs" && ok)
            runs = std::max(1, args[++i].toInt(&ok));
        else if (args[i] == "--idle" && ok)
            idleSeconds = std::max(1, args[++i].toInt(&ok));
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "usage: bench_api [--runs N] [--idle SECONDS]\n");
            return 2;
        }
    }

    // Starts the simulator over TCP; its Port() text is the printer address written into settings.
    SimProcess sim(QStringLiteral("thermal"), SimProcess::Link::Tcp);
    if (!sim.Started()) {
        Fail(sim.Error());
        return 1;
    }
    Shop shop;
    if (!shop.Install(sim.Port()))
        return 1;
    std::printf("Quillmark's local print API: Thermal qmsim on %s, 5-line receipts, autodisconnect on\n\n",
                qPrintable(sim.Port()));

    // ---- idle with the API off (today's figures), then on
    std::optional<quint16> port;
    // Starts the program, lets it settle for 2 s, samples /proc, idles, samples again. CPU % is
    // ticks turned into ms over elapsed ms: 30 ticks at 100 Hz over 30 000 ms gives 300 / 30 000 *
    // 100 = 1 %. It also sets the outer port.
    const auto idle = [&](bool api, ProcStat &start, ProcStat &end, double &percent) {
        port = shop.Start(api);
        if (!port)
            return false;
        QThread::msleep(2000);   // the start-up settles
        start = ReadProc(shop.Pid());
        const double t0 = NowMs();
        QThread::sleep(unsigned(idleSeconds));
        end = ReadProc(shop.Pid());
        const double ms = NowMs() - t0;
        percent = double(end.cpuTicks - start.cpuTicks) * 1000.0 / double(::sysconf(_SC_CLK_TCK)) / ms * 100.0;
        return true;
    };
    ProcStat offStart, offEnd, onStart, onEnd;
    double offCpu = 0, onCpu = 0;
    // API off first; that process is stopped before the API-on run, and the second process stays
    // up for the print measurements.
    if (!idle(false, offStart, offEnd, offCpu))
        return 1;
    shop.Stop();
    if (!idle(true, onStart, onEnd, onCpu))
        return 1;

    // ---- the API's cost on a print, and a status load beside it (the same process)
    if (!port || *port == 0) {
        Fail("the API did not listen");
        return 1;
    }
    const QByteArray token = shop.Token();
    // A warm-up receipt that is not recorded, so first-use costs stay out of the runs; its failure
    // ends the program with 1.
    if (!PrintOne(*port, token, sim, QStringLiteral("WARM")).ok)
        return 1;

    // load switches the loader between idling and sending, quit ends it; the counters are atomic
    // and the latency list is guarded by the mutex because both threads touch them.
    std::atomic<bool> load{false}, quit{false};
    std::atomic<int> statusAnswers{0}, statusFailures{0};
    QList<double> statusLatencies;
    std::mutex latencyLock;
    // Captures everything by reference, port included, so it must be joined before main's locals
    // go away.
    std::unique_ptr<QThread> loader(QThread::create([&] {
        using clock = std::chrono::steady_clock;
        auto next = clock::now();
        const QByteArray request = Request("GET", "/v1/status");
        while (!quit) {
            // While idle it resets the schedule, so when load turns on it does not burst to catch
            // up on the idle time.
            if (!load) {
                QThread::msleep(2);
                next = clock::now();
                continue;
            }
            const double t0 = NowMs();
            const Answer a = Call(*port, request, 10000);
            const double ms = NowMs() - t0;
            (a.status == 200 ? statusAnswers : statusFailures)++;
            {
                std::lock_guard guard(latencyLock);
                statusLatencies << ms;
            }
            // Due times follow a fixed 10 ms grid, not the end of each call: after a call longer
            // than 10 ms sleep_until returns at once and requests follow back to back until the
            // grid is caught up.
            next += std::chrono::milliseconds(10);   // 100 a second
            std::this_thread::sleep_until(next);
        }
    }));
    loader->start();

    QList<double> plainTotal, plainPrinting, plainOwn, loadedTotal, loadedPrinting, loadedOwn;
    for (int i = 0; i < runs; ++i) {
        // Alternating, so that a drift of the machine falls on both alike.
        const PrintRun plain = PrintOne(*port, token, sim, QStringLiteral("P-%1").arg(i));
        // The status stream runs for 100 ms before the loaded print starts; answers from that
        // lead-in are counted too.
        load = true;
        QThread::msleep(100);
        const PrintRun loaded = PrintOne(*port, token, sim, QStringLiteral("L-%1").arg(i));
        load = false;
        // The loader is stopped and joined before returning, since it refers to locals of main.
        if (!plain.ok || !loaded.ok) {
            quit = true;
            loader->wait();
            shop.Stop();
            return 1;
        }
        plainTotal << plain.total;
        plainPrinting << plain.printing;
        plainOwn << plain.total - plain.printing;
        loadedTotal << loaded.total;
        loadedPrinting << loaded.printing;
        loadedOwn << loaded.total - loaded.printing;
    }
    quit = true;
    loader->wait();
    shop.Stop();

    std::printf("A receipt over the API: request -> answer (201), %d runs, ms\n", runs);
    std::printf("  %-46s %9s %9s %9s %9s\n", "", "mean", "median", "min", "max");
    Row("request -> answer", plainTotal);
    Row("  printing (first to last frame at the printer)", plainPrinting);
    Row("  the API's own part (the rest)", plainOwn);
    // The target is judged by the worst own part, not the mean.
    const double ownMax = Summarise(plainOwn).max;
    std::printf("  target: at most printing + 20 ms: %s (worst %.1f ms over the printing)\n\n",
                ownMax <= 20 ? "met" : "NOT met", ownMax);

    const Figures plain = Summarise(plainTotal), loaded = Summarise(loadedTotal);
    // Relative change of the medians, e.g. 400 ms plain and 412 ms loaded give 12 / 400 = 3.0 %;
    // negative when the loaded run was faster.
    const double slower = (loaded.median - plain.median) / plain.median * 100.0;
    std::printf("The same receipts while GET /v1/status comes 100 times a second, ms\n");
    std::printf("  %-46s %9s %9s %9s %9s\n", "", "mean", "median", "min", "max");
    Row("request -> answer", loadedTotal);
    Row("  printing", loadedPrinting);
    Row("  the API's own part", loadedOwn);
    Row("a status request", statusLatencies);
    std::printf("  status answers %d, failures %d; the print %.1f %% slower by the median "
                "(target at most 5 %%: %s)\n\n",
                statusAnswers.load(), statusFailures.load(), slower, slower <= 5 ? "met" : "NOT met");

    // Clock ticks per second, the unit of the CPU columns below.
    const long hz = ::sysconf(_SC_CLK_TCK);
    std::printf("Idle Quillmark over %d s (CPU in ticks of 1/%ld s)\n", idleSeconds, hz);
    std::printf("  %-46s %9s %9s %9s\n", "", "VmRSS kB", "CPU ticks", "CPU %");
    std::printf("  %-46s %9lld %9lld %9.3f\n", "API off (api=false)", offEnd.rssKb, offEnd.cpuTicks - offStart.cpuTicks,
                offCpu);
    std::printf("  %-46s %9lld %9lld %9.3f\n", "API on, no requests", onEnd.rssKb, onEnd.cpuTicks - onStart.cpuTicks,
                onCpu);
    // Memory compares the final samples; CPU compares the tick counts of two idle periods of the
    // same length.
    std::printf("  difference: %+lld kB, %+lld ticks\n", onEnd.rssKb - offEnd.rssKb,
                (onEnd.cpuTicks - onStart.cpuTicks) - (offEnd.cpuTicks - offStart.cpuTicks));
    return 0;
}
