// Quillmark: the window and its event loop, nothing else. A second Quillmark
// of the same user hands its print request to the first one and ends.
#include "window/MainWindow.h"
#include "engine/UserTexts.h"
#include "engine/SingleInstance.h"
#include "shell/IpcMessage.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>

#include "QuillmarkVersion.h"

namespace {

const char kHelp[] =
    "usage: Quillmark [\\print]\n"
    "The window of Quillmark, which prints the cloud's sale documents on a fiscal printer.\n"
    "  \\print      start a print job at once (what qmhub passes when it starts Quillmark)\n"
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
    QApplication app(argc, argv);
    velmora::InstallQtTranslations(app);
    QApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmark"));
    velmora::TSingleInstance instance;
    if (!instance.Acquire()) {
        velmora::TSingleInstance::HandOver(QCoreApplication::arguments().mid(1),
                                           velmora::UserIpcServerName());
        return 0;
    }
    velmora::TfMain window;
    // The installed theme icon, else the logo built into the program.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quillmark"), QIcon(QStringLiteral(":/quillmark/logo.png"))));
    window.setWindowIcon(QApplication::windowIcon());
    window.show();
    return app.exec();
}
