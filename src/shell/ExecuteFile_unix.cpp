/*
 * Starts a program through QProcess. Without Wait it is started detached; with Wait it is run in
 * place and polled every 100 ms until it ends. Every failure, exceptions included, comes back as
 * false.
 */
#include "ExecuteFile.h"

#include <QProcess>
#include <QThread>

namespace velmora {

bool ExecuteFile(const QString &FileName, const QString &Params, const QString &Directory,
                 bool Show, bool Wait)
{
    Q_UNUSED(Show);   // a started program decides its own window on the desktops we support
    try {
        // splitCommand honours quotes, so a quoted "a b" stays one argument.
        const QStringList args = QProcess::splitCommand(Params);
        if (!Wait)
            return QProcess::startDetached(FileName, args, Directory);
        QProcess process;
        process.setProgram(FileName);
        process.setArguments(args);
        if (!Directory.isEmpty())
            process.setWorkingDirectory(Directory);
        process.start();
        if (!process.waitForStarted())
            return false;
        // waitForFinished also returns false when the process has already gone, so the state check
        // ends the loop in that case.
        while (!process.waitForFinished(100))
            if (process.state() == QProcess::NotRunning)
                break;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace velmora
