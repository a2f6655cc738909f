#pragma once
// The running log and the error files. Log lines may come from any thread;
// they are always added on the UI thread.
//
// On disk, the folder "log" of the program holds:
//   quillmark.log, quillmark.log.1 ... .4  every line of the on-screen log, with
//                                          its date and time; the newest file
//                                          is quillmark.log, each at most 1 MiB
//   log<N>.log                             one file per error (N: local seconds
//                                          since 1970); the oldest go first
//                                          beyond 1000 files or 10 MiB

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

namespace velmora {

// Runs a procedure on the UI thread: at once when called there, queued
// otherwise. Context, when given, drops a queued call once it is destroyed.
class TLog {
public:
    static void Log(std::function<void()> AsyncProc, QObject *Context = nullptr);
};

// "yyyy-mm-dd hh:nn:ss: " + Text (24-hour clock, local time).
QString FormatLogLine(const QString &Text, const QDateTime &At = QDateTime::currentDateTime());

// ---- the running log file

// The program's running log: every line is stamped, appended to the file
// below in Dir and handed to whoever shows it (Added). Add and AddLine may be
// called from any thread; the file is written on the calling thread, Added
// is emitted there too (connect it queued or auto to a window).
class TRunningLog : public QObject {
    Q_OBJECT
public:
    explicit TRunningLog(QString Dir, QObject *Parent = nullptr);
    QString Dir() const { return FDir; }
    // FormatLogLine(Text) now.
    void Add(const QString &Text);
    // A line stamped already (FormatLogLine).
    void AddLine(const QString &Line);

signals:
    void Added(const QString &Line);

private:
    const QString FDir;
};

inline constexpr qint64 kLogFileMaxBytes = 1024 * 1024;
inline constexpr int kLogFileCount = 5;

// Appends Line (a FormatLogLine result; CR LF and CR become LF) to
// Dir/log/quillmark.log. When the line would take the file past MaxBytes,
// the file is first moved to quillmark.log.1 (.1 to .2, and so on; the file
// numbered Files - 1 is dropped). False when the file cannot be written: the
// running log never stops the program. Safe from any thread.
bool AppendLogFile(const QString &Dir, const QString &Line, qint64 MaxBytes = kLogFileMaxBytes,
                   int Files = kLogFileCount);

// ---- error files

// What was going on when an error happened, named at the top of its file.
struct TErrorContext {
    QString DocumentID;   // the sale document, when there was one
    QString Protocol;     // the printer's protocol and port as chosen
    QString Port;
};

// How many error files the folder keeps.
struct TErrorLogCap {
    int MaxFiles = 1000;
    qint64 MaxBytes = 10 * 1024 * 1024;
};

// Path of the error file for an error written at At: Dir/log/log<N>.log with
// N the local wall-clock seconds since 1970.
QString ErrorLogPath(const QString &Dir, const QDateTime &At = QDateTime::currentDateTime());

// Writes one error file under Dir/log (created when missing): the lines
// "Czas: yyyy-mm-dd hh:nn:ss", "Dokument: ", "Protokół: ", "Port: " ("-" for
// an unknown value), an empty line, then Text; UTF-8 with a byte-order mark,
// every line ended by CR LF. Two errors in one second share the file; the
// later replaces it. Then the oldest error files beyond Cap are removed.
// Returns the file's path; throws EFileError when it cannot be written.
QString WriteErrorLog(const QString &Dir, const QString &Text, const TErrorContext &Context,
                      const QDateTime &At = QDateTime::currentDateTime(), const TErrorLogCap &Cap = {});

// Removes the oldest error files of Dir/log (by their number) until at most
// Cap.MaxFiles remain and together they take at most Cap.MaxBytes; Keep, the
// file just written, stays in any case. Other files of the folder are left alone.
void CapErrorLogs(const QString &Dir, const TErrorLogCap &Cap, const QString &Keep = {});

} // namespace velmora
