#pragma once
// TJournalIndex: what the journal of printed documents (PrintedJournal.h)
// knows, per client and document id, kept compact in memory: the print-once
// state (printed with its message, interrupted with the printer's numbers),
// the history's row (outcome, kind, number, warning or error, source, time
// of the latest record), the time of the print and whether a check refused
// the document. Built by one pass over the file at the first call, then kept
// current by reading only what was appended since (by file offset; anew when
// the file was replaced). Every call looks at the file's size first, so
// records appended by any writer, of this process or another, are seen.
//
// One index per journal file in the process (Of), while anyone holds it:
// the engine holds it for its run, its journals made per document and the
// local API share it. It owns its data; any
// thread may call it, one call at a time under its lock. A call that finds
// new records reads them (the first call reads the whole file: a few
// tenths of a second for a year of a busy till, see bench_journal), and
// Append blocks for the disk.

#include "engine/PrintHistory.h"
#include "engine/PrintedJournal.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// What the journal tells of one document.
struct TJournalDocument {
    TJournalEntry Entry;    // as TPrintedJournal::Find answers
    THistoryRow Row;        // as the history shows it (At: its latest record)
    QDateTime PrintedAt;    // the time of its printed record; invalid when none
    bool Refused = false;   // its outcome: a check refused it before the printer
};

class TJournalIndex {
public:
    // The index of the journal at Path, shared by the whole process.
    static std::shared_ptr<TJournalIndex> Of(const QString &Path);

    // An index of its own (the benchmark's; the program uses Of).
    explicit TJournalIndex(QString Path);
    ~TJournalIndex();
    TJournalIndex(const TJournalIndex &) = delete;
    TJournalIndex &operator=(const TJournalIndex &) = delete;

    // The print-once state of a document; an empty id is never found.
    TJournalEntry Find(const QString &Client, const QString &DocumentID);
    // All the journal tells of it; none when it has no record.
    std::optional<TJournalDocument> Document(const QString &Client, const QString &DocumentID);
    // The history's rows, newest first by the latest record that changed
    // each, at most Limit, none whose time is before Since (when valid).
    QList<THistoryRow> Latest(int Limit, const QDateTime &Since = {});

    // Appends one record (a JSON object, without line end) after a line cut
    // off by a crash, forces it to disk (write before telling anyone), then
    // reads it in. When the oldest record is past the keeping time by a
    // week, the file is then cut: every document whose latest record is
    // older than TPrintedJournal::kKeepDays goes, with all its records; the records of every
    // other document stay, and so does the intent that tells the number
    // after one of them. False, with Error, when the record may not be on
    // disk; a cut that fails is only tried again later.
    bool Append(const QByteArray &Record, QString &Error);

    struct TStats {
        qsizetype Documents = 0;
        qsizetype Records = 0;
        qsizetype Bytes = 0;   // memory of the index
    };
    TStats Stats();

private:
    struct TData;
    void Refresh();
    void Compact();

    std::mutex FLock;
    const QString FPath;
    const std::filesystem::path FFile;
    std::unique_ptr<TData> D;
};

} // namespace velmora
