/*
 * Keeps the program's two kinds of log on disk and passes log work to the UI thread. TLog::Log
 * runs a procedure at once on the application's thread or queues it there. TRunningLog stamps each
 * line, appends it through AppendLogFile and then emits Added. AppendLogFile rotates the running
 * file by size under one process-wide mutex. WriteErrorLog writes one file per error and then has
 * CapErrorLogs drop the oldest numbered error files beyond the count and size limits.
 */
#include "engine/Log.h"

#include "support/Numbers.h"
#include "support/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>

namespace velmora {

namespace {

const QString kLogFolder = QStringLiteral("log");
const QString kLogFileName = QStringLiteral("quillmark.log");

QString OrDash(const QString &Value)
{
    // A blank or whitespace-only value becomes "-". Any other value is returned as given, not
    // trimmed.
    return Value.trimmed().isEmpty() ? QStringLiteral("-") : Value;
}

} // namespace

void TLog::Log(std::function<void()> AsyncProc, QObject *Context)
{
    if (!AsyncProc)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object, or when already on its thread, the procedure runs synchronously
    // before Log returns.
    if (!app || QThread::currentThread() == app->thread()) {
        AsyncProc();
        return;
    }
    // Queued into the event loop of Context's thread, or the application's when Context is null.
    // Moving AsyncProc hands it over, since the caller's copy is not used again.
    QMetaObject::invokeMethod(Context ? Context : app, std::move(AsyncProc), Qt::QueuedConnection);
}

QString FormatLogLine(const QString &Text, const QDateTime &At)
{
    // The time is formatted in At's own time spec, with no conversion.
    return At.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(": ") + Text;
}

TRunningLog::TRunningLog(QString Dir, QObject *Parent) : QObject(Parent), FDir(std::move(Dir)) {}

void TRunningLog::Add(const QString &Text)
{
    // The stamp is taken now, through FormatLogLine's default At.
    AddLine(FormatLogLine(Text));
}

void TRunningLog::AddLine(const QString &Line)
{
    // The file is a help for later, never a reason to stop.
    AppendLogFile(FDir, Line);
    // Added is emitted whether or not the file write succeeded, because AppendLogFile's result is
    // ignored.
    emit Added(Line);
}

bool AppendLogFile(const QString &Dir, const QString &Line, qint64 MaxBytes, int Files)
{
    // One writer at a time, whichever thread logs.
    static QMutex lock;
    // The lock covers both the rotation and the write. Two threads therefore cannot both see an
    // oversized file and rotate it twice.
    QMutexLocker guard(&lock);

    QString text = Line;
    // Every CR LF and lone CR becomes LF, and trailing newlines are dropped, so each call adds
    // exactly one '\n'. For example, "a\r\nb\r\n" is written as "a\nb\n".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    const QByteArray bytes = text.toUtf8() + '\n';

    const QDir folder(QDir(Dir).filePath(kLogFolder));
    // A folder that cannot be created gives false and writes nothing.
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        return false;
    const QString path = folder.filePath(kLogFileName);
    // QFileInfo reports 0 for a missing file, so a first write never rotates.
    const qint64 size = QFileInfo(path).size();
    // The size > 0 test lets a single line larger than MaxBytes go into an empty file instead of
    // rotating on every call. With Files = 5, .4 is removed, .3 becomes .4, .2 becomes .3 and .1
    // becomes .2, and then the current file becomes .1.
    if (size > 0 && size + bytes.size() > MaxBytes) {
        const auto numbered = [&path](int n) { return path + QLatin1Char('.') + QString::number(n); };
        // The oldest file is removed first because QFile::rename fails when the target already
        // exists.
        QFile::remove(numbered(Files - 1));
        for (int n = Files - 2; n >= 1; --n)
            if (QFile::exists(numbered(n)))
                QFile::rename(numbered(n), numbered(n + 1));
        if (Files > 1)
            QFile::rename(path, numbered(1));
        else
            QFile::remove(path);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // A short write counts as failure. The file is opened in append mode, so earlier lines stay in
    // place.
    return file.write(bytes) == bytes.size();
}

QString ErrorLogPath(const QString &Dir, const QDateTime &At)
{
    // N is whole local seconds, so two calls within one second give the same path.
    return QDir(Dir).filePath(QStringLiteral("log/log%1.log").arg(LocalUnixSeconds(At)));
}

QString WriteErrorLog(const QString &Dir, const QString &Text, const TErrorContext &Context, const QDateTime &At,
                      const TErrorLogCap &Cap)
{
    QDir(Dir).mkpath(kLogFolder);
    const QString path = ErrorLogPath(Dir, At);
    // Header lines end with CR LF, and a blank line separates them from Text.
    const QString header = QStringLiteral("Czas: ") + At.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                           QStringLiteral("\r\nDokument: ") + OrDash(Context.DocumentID) +
                           QStringLiteral("\r\nProtokół: ") + OrDash(Context.Protocol) +
                           QStringLiteral("\r\nPort: ") + OrDash(Context.Port) + QStringLiteral("\r\n\r\n");
    SaveTextFile(header + Text, path, TTextEncoding::UTF8);
    // The new file's path is passed as Keep, so capping never deletes the file just written.
    CapErrorLogs(Dir, Cap, path);
    return path;
}

void CapErrorLogs(const QString &Dir, const TErrorLogCap &Cap, const QString &Keep)
{
    // Only names of the form log<digits>.log match. The running quillmark.log files and anything
    // else in the folder are never touched.
    static const QRegularExpression name(QStringLiteral("^log(\\d+)\\.log$"));
    struct Entry {
        qint64 number;
        QFileInfo info;
    };
    QList<Entry> files;
    const QDir folder(QDir(Dir).filePath(kLogFolder));
    for (const QFileInfo &info : folder.entryInfoList(QDir::Files)) {
        const QRegularExpressionMatch m = name.match(info.fileName());
        if (m.hasMatch())
            files.append({m.captured(1).toLongLong(), info});
    }
    // The sort is numeric, not by name: log99.log comes before log100.log, so removal starts with
    // the smallest seconds value.
    std::sort(files.begin(), files.end(), [](const Entry &a, const Entry &b) { return a.number < b.number; });
    qint64 total = 0;
    for (const Entry &e : files)
        total += e.info.size();
    // Paths are compared in absolute form. An empty Keep gives an empty string, which matches no
    // file.
    const QString keep = Keep.isEmpty() ? QString() : QFileInfo(Keep).absoluteFilePath();
    qsizetype count = files.size();
    // Files are removed oldest first until both limits hold. For example, 1002 files within the
    // byte limit lose their two oldest. A failed removal leaves count and total unchanged, so the
    // loop moves on to the next file.
    for (const Entry &e : files) {
        if (count <= Cap.MaxFiles && total <= Cap.MaxBytes)
            break;
        if (e.info.absoluteFilePath() == keep)
            continue;
        if (QFile::remove(e.info.absoluteFilePath())) {
            --count;
            // The size subtracted is the one read when the folder was listed.
            total -= e.info.size();
        }
    }
}

} // namespace velmora
