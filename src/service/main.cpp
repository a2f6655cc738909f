// qmservice: the core under QCoreApplication, for a till whose sales page
// runs in a browser, a kiosk, or a till without a desktop session. It serves
// qmhub over IPC and the local API, keeps the journal and the logs (each
// line also on standard error, for journald), and reads the printer and the
// key from settings.ini. SIGTERM ends it after the engine's current step.
// A second start (of either face) hands its print request over and ends.
#include "engine/Core.h"
#include "engine/Log.h"
#include "engine/SettingsFile.h"
#include "engine/SingleInstance.h"
#include "engine/Termination.h"
#include "engine/UserTexts.h"
#include "shell/IpcMessage.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "QuillmarkVersion.h"

namespace {

const char kHelp[] =
    "usage: Quillmark --service [\\print]\n"
    "Quillmark without a window: print requests from qmhub and the local API, the printer\n"
    "and the key from settings.ini, log lines also on standard error. SIGTERM ends it.\n";

QStringList WithoutServiceFlag(QStringList Arguments)
{
    Arguments.removeAll(QStringLiteral("--service"));
    return Arguments;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Quillmark %s\n", QM_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    QCoreApplication app(argc, argv);
    velmora::InstallQtTranslations(app);
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
    const QStringList arguments = WithoutServiceFlag(QCoreApplication::arguments().mid(1));

    velmora::TSingleInstance instance;
    if (!instance.Acquire()) {
        velmora::TSingleInstance::HandOver(arguments, velmora::UserIpcServerName());
        return 0;
    }

    velmora::TCoreOptions options;
    options.Arguments = arguments;
    velmora::TCore core(options);
    // Every log line also on standard error; the engine's events, which a
    // window would show, go to the log.
    QObject::connect(&core.Log(), &velmora::TRunningLog::Added, &app, [](const QString &Line) {
        const QByteArray text = Line.toUtf8();
        std::fprintf(stderr, "%s\n", text.constData());
        std::fflush(stderr);
    }, Qt::DirectConnection);
    QObject::connect(&core, &velmora::TCore::Event, &app, [&core](const velmora::TEngineEvent &Event) {
        if (!Event.Text.isEmpty())
            core.AddLog(QStringLiteral("Komunikat: ") + Event.Text);
    }, Qt::QueuedConnection);
    core.Settings().Load();
    core.Engine().SetSettings(velmora::JobSettingsFrom(core.Settings()));

    velmora::TTerminationWatch termination([] { QCoreApplication::quit(); });
    core.Start();
    const int result = app.exec();
    core.Stop();
    core.AddLog(QStringLiteral("Zakończono"));
    return result;
}
