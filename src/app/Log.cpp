/*
 * Routes log procedures to the UI thread and formats and writes log lines and error files. Log
 * runs a procedure at once when there is no application object or the caller is already on its
 * thread. Otherwise it queues the procedure to Context, or to the application object.
 * WriteErrorLog creates the log folder first, then saves Text under the path ErrorLogPath derives
 * from At.
 */
#include "app/Log.h"

#include "support/Numbers.h"
#include "support/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

namespace velmora {

void TLog::Log(std::function<void()> AsyncProc, QObject *Context)
{
    if (!AsyncProc)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        AsyncProc();
        return;
    }
    QMetaObject::invokeMethod(Context ? Context : app, std::move(AsyncProc), Qt::QueuedConnection);
}

QString FormatLogLine(const QString &Text, const QDateTime &At)
{
    return At.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(": ") + Text;
}

QString ErrorLogPath(const QString &Dir, const QDateTime &At)
{
    return QDir(Dir).filePath(QStringLiteral("log/log%1.log").arg(LocalUnixSeconds(At)));
}

QString WriteErrorLog(const QString &Dir, const QString &Text, const QDateTime &At)
{
    QDir(Dir).mkpath(QStringLiteral("log"));
    const QString path = ErrorLogPath(Dir, At);
    SaveTextFile(Text, path, TTextEncoding::UTF8);
    return path;
}

} // namespace velmora
