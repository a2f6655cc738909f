#pragma once
// The running log and the error files. Log lines may come from any thread;
// they are always added on the UI thread.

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

// Path of the error file for an error written at At: Dir/log/log<N>.log with
// N the local wall-clock seconds since 1970.
QString ErrorLogPath(const QString &Dir, const QDateTime &At = QDateTime::currentDateTime());

// Writes Text into a new error file under Dir/log (created when missing):
// UTF-8 with a byte-order mark, every line ended by CR LF. Two errors in one
// second share the file; the later replaces it. Returns the file's path;
// throws EFileError when it cannot be written.
QString WriteErrorLog(const QString &Dir, const QString &Text,
                      const QDateTime &At = QDateTime::currentDateTime());

} // namespace velmora
