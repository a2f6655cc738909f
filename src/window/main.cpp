// Quillmark: makes the core and hands it to the face it starts — the window,
// or with "--service" the window-less service (qmservice, beside this
// program, which links no widget or GUI library). A second Quillmark of the
// same user, of either face, hands its print request to the first one and
// ends, before it needs a display.
#include "engine/Core.h"
#include "engine/SingleInstance.h"
#include "engine/UserTexts.h"
#include "shell/IpcMessage.h"
#include "window/MainWindow.h"
#include "window/ServiceStart.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <memory>

#include "QuillmarkVersion.h"

namespace {

const char kHelp[] =
    "usage: Quillmark [\\print] [--service]\n"
    "Quillmark prints the cloud's sale documents on a fiscal printer.\n"
    "  \\print      start a print job at once (what qmhub passes when it starts Quillmark)\n"
    "  --service   run without a window: print requests through qmhub and the local API,\n"
    "              log lines also on standard error (for a till without a desktop)\n"
    "  --help      this text\n"
    "  --version   the program's version\n"
    "Files: settings.ini, main.xml, the folder log/ beside the program (installed from the\n"
    "package: in ~/.local/share/Quillmark/); config.ini beside the program or in\n"
    "/etc/quillmark/. Driver traces: QT_LOGGING_RULES=velmora.debug.debug=true\n";

} // namespace

int main(int argc, char **argv)
{
    // Answered before any window system is needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Quillmark %s\n", QM_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--service") == 0)
            return velmora::StartServiceProgram(argc, argv);

    velmora::TSingleInstance instance;
    if (!instance.Acquire()) {
        // Another Quillmark (a window or the service) runs: no display needed.
        QCoreApplication app(argc, argv);
        velmora::TSingleInstance::HandOver(QCoreApplication::arguments().mid(1), velmora::UserIpcServerName());
        return 0;
    }
    QApplication app(argc, argv);
    velmora::InstallQtTranslations(app);
    QApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmark"));

    velmora::TCoreOptions options;
    options.Arguments = QCoreApplication::arguments().mid(1);
    velmora::TCore core(options);
    int result = 0;
    {
        velmora::TfMain window(core);
        // The installed theme icon, else the logo built into the program.
        QApplication::setWindowIcon(
            QIcon::fromTheme(QStringLiteral("quillmark"), QIcon(QStringLiteral(":/quillmark/logo.png"))));
        window.setWindowIcon(QApplication::windowIcon());
        window.show();
        core.Start();
        result = app.exec();
    }
    core.Stop();
    return result;
}
