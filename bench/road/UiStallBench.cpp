// bench_ui_stall: how long the window's event loop stalls while a print job
// runs. The real window (offscreen) prints a 20-line receipt from the fake
// cloud on a Thermal qmsim over TCP; a 10 ms timer on the UI thread notes
// every gap between its ticks from the request until the feedback has been
// answered. Prints the longest gap and the spread, per run. Then the same
// while the update check ("Aktualizuj" -> "Wersja oficjana") waits on a cloud
// that does not answer it: the print's feedback must arrive all the same, and
// the check is given up with its cancel button at the end of each run.
// Target: the longest stall at most 100 ms.
//
// Usage: bench_ui_stall [--runs N]

#include "FakeCloud.h"
#include "SimProcess.h"
#include "window/MainWindow.h"
#include "fiscal/Fiscalizer.h"
#include "support/BuildConfig.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

QString TwentyLineReceipt(int id)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><export type=\"auto\" version=\"1\">"
                                 "<table name=\"dk_faktury\"><row><field name=\"id\">%1</field>"
                                 "<field name=\"nrdok\">PAR/%1</field><field name=\"forma_platnosci\">gotówka</field>"
                                 "</row></table><table name=\"dk_faktury_pr\">")
                      .arg(id);
    for (int i = 1; i <= 20; ++i)
        xml += QStringLiteral("<row><field name=\"nazwa\">Towar numer %1</field><field name=\"sztuk\">1</field>"
                              "<field name=\"s_cena_brutto\">%1.99</field><field name=\"stawka_vat\">23</field></row>")
                   .arg(i);
    return xml + QStringLiteral("</table></export>");
}

int Feedbacks(const qmtest::FakeCloud &cloud)
{
    int n = 0;
    for (const QJsonObject &r : cloud.Requests())
        n += r["request"].toObject()["type"].toString() == QLatin1String("1");
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 5;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--runs")
        runs = std::max(1, args[2].toInt());

    velmora::RegisterAllDrivers();
    qmtest::FakeCloud cloud;
    // Each run's frozen update call holds one of PHP's workers: the print's calls need others.
    cloud.Workers = runs + 2;
    if (!cloud.Start()) {
        std::fprintf(stderr, "bench_ui_stall: fake cloud: %s\n", qPrintable(cloud.ErrorText()));
        return 1;
    }
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    if (!sim.Started()) {
        std::fprintf(stderr, "bench_ui_stall: %s\n", qPrintable(sim.Error()));
        return 1;
    }
    QTemporaryDir dir;
    cloud.WriteConfigIni(dir.filePath("config.ini"));
    velmora::SetBuildConfigPath(dir.filePath("config.ini"));
    {
        QFile f(dir.filePath("settings.ini"));
        f.open(QIODevice::WriteOnly);
        f.write(("authkey=12-BENCH\r\nip=" + sim.Port() + "\r\nprotocol=Thermal\r\nautodisconnect=true\r\n").toUtf8());
    }
    velmora::TCoreOptions o;
    o.AppDir = dir.path();
    o.IpcServerName = dir.filePath("ipc");
    velmora::TMainHooks hooks;
    hooks.Dialog = [](const QString &Text, velmora::TMsgButtons) {
        std::fprintf(stderr, "dialog: %s\n", qPrintable(Text));
        return 0;
    };
    velmora::TCore core(o);
    velmora::TfMain window(core, hooks);
    window.show();
    core.Start();

    const auto spin = [&](const std::function<bool()> &done, int ms) {
        const QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return done();
    };
    spin([&] { return window.StartCount() == 1 && !window.Polling(); }, 30000);   // start-up over

    QAction *official = window.findChild<QAction *>(QStringLiteral("mnOfficial"));
    QPushButton *cancel = window.findChild<QPushButton *>(QStringLiteral("btnUpdateCancel"));
    if (!official || !cancel) {
        std::fprintf(stderr, "bench_ui_stall: no update menu in the window\n");
        return 1;
    }

    double worst = 0;
    int document = 7001;
    // One table: runs of the job, with the update check waiting on a frozen cloud when asked.
    const auto table = [&](bool frozenUpdateCheck) {
        std::printf("UI thread during a 20-line receipt job (request -> feedback answered)%s, 10 ms timer, ms\n",
                    frozenUpdateCheck ? ", the update check waiting on a frozen cloud" : "");
        std::printf("  %-6s %10s %10s %10s %8s\n", "run", "job", "longest", "median", "ticks");
        for (int run = 0; run < runs; ++run) {
            cloud.QueueDocument(TwentyLineReceipt(document++));
            const int before = Feedbacks(cloud);
            QList<double> gaps;
            QElapsedTimer clock;
            clock.start();
            double last = 0;
            QTimer tick;
            tick.setTimerType(Qt::PreciseTimer);
            tick.setInterval(10);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const double now = double(clock.nsecsElapsed()) / 1e6;
                gaps << now - last;
                last = now;
            });
            tick.start();
            if (frozenUpdateCheck) {
                cloud.SetFailure(QJsonObject{{"mode", "hang"}, {"op", "login"}, {"seconds", 60}});
                official->trigger();
            }
            core.Engine().IPCExecuteRequest(QStringLiteral("bench"), QStringLiteral("/print"));
            if (!spin([&] { return Feedbacks(cloud) > before && !window.PrintIPC(); }, 60000)) {
                std::fprintf(stderr, "bench_ui_stall: no feedback\n");
                return false;
            }
            if (frozenUpdateCheck) {
                if (!window.UpdateRunning()) {
                    std::fprintf(stderr, "bench_ui_stall: the update check ended before the print\n");
                    return false;
                }
                cancel->click();
                spin([] { return false; }, 50);
                cloud.ClearFailure();
            }
            tick.stop();
            const double job = double(clock.nsecsElapsed()) / 1e6;
            std::sort(gaps.begin(), gaps.end());
            const double longest = gaps.isEmpty() ? job : gaps.last();
            worst = std::max(worst, longest);
            std::printf("  %-6d %10.1f %10.1f %10.1f %8lld\n", run + 1, job, longest,
                        gaps.isEmpty() ? 0.0 : gaps[gaps.size() / 2], qlonglong(gaps.size()));
        }
        return true;
    };
    if (!table(false) || !table(true))
        return 1;
    std::printf("  longest stall over all runs: %.1f ms (target at most 100 ms)\n", worst);
    return 0;
}
