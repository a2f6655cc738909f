// qmhub — starts Quillmark when it is not running and forwards each of its
// own arguments but a URL to it over local IPC. No window. The exit code is 0,
// also when no Quillmark could be reached, except when a server took a request
// and dropped it: that is said on stderr and ends with 1, so the request is
// not lost without a word.
#include "shell/ExecuteFile.h"
#include "shell/ForwardCommand.h"
#include "shell/ProcessCount.h"
#include "shell/UserLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>

#include "QuillmarkVersion.h"

using namespace velmora;

namespace {
#ifdef Q_OS_WIN
const char kQuillmark[] = "Quillmark.exe";
const char kService[] = "qmservice.exe";
#else
const char kQuillmark[] = "Quillmark";
const char kService[] = "qmservice";
#endif
// Longest wait for another qmhub that is starting Quillmark right now.
const int kStartLockMs = 10000;

// A URL ("quillmark:print", "https://...") is never a command: the desktop
// entry that handles the URL scheme runs "qmhub /print %u", and nothing of a
// web page's link may reach Quillmark. A scheme has two letters at least, so
// a Windows drive ("C:") is not one.
bool IsUrl(const QString &argument)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(argument).hasMatch();
}
} // namespace

int main(int argc, char **argv)
{
    // --help and --version are answered here; with either one nothing is
    // started or forwarded.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("qmhub %s\n", QM_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs("usage: qmhub [COMMAND...]\n"
                       "Starts Quillmark (from qmhub's own folder) when it is not running and hands it\n"
                       "each COMMAND over local IPC, typically /print: print the document the cloud\n"
                       "holds. A web page reaches it through a quillmark:print link. Exit code 0;\n"
                       "1 when a Quillmark server refused a command (said on stderr).\n"
                       "  --help      this text\n"
                       "  --version   the program's version\n",
                       stdout);
            return 0;
        }
    }
    QCoreApplication app(argc, argv);
    try {
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kQuillmark));
        {
            // Several qmhub at once: one looks and starts, the others then
            // find the Quillmark it started.
            QLockFile lock(UserLockPath(QStringLiteral("qmhub-start")));
            lock.setStaleLockTime(0);
            lock.tryLock(kStartLockMs);
            // "Quillmark --service" runs as qmservice: that one serves too.
            if (ProcessCount(QFileInfo(path).fileName(), true) == 0 &&
                ProcessCount(QString::fromLatin1(kService), true) == 0)
                ExecuteFile(path, QStringLiteral("\\print"), QString(), true, false);
        }
        // A freshly started Quillmark is reached as soon as it listens
        // (ForwardCommand tries again every 50 ms, for 5 s at most).
        const QStringList args = QCoreApplication::arguments().mid(1);
        for (const QString &argument : args) {
            if (IsUrl(argument))
                continue;
            try {
                ForwardCommand(argument);
            } catch (const EIpcRefused &e) {
                std::fprintf(stderr, "qmhub: polecenie \"%s\" nie dotarło do programu Quillmark: %s\n",
                             qUtf8Printable(argument), e.what());
                return 1;
            }
        }
    } catch (...) {
        // Whoever ran us has no one to show an error to; the exit code says nothing either.
    }
    return 0;
}
