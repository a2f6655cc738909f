#pragma once
// The history of printed documents as the window's "Wydruki" tab shows it:
// one row per document, read from the journal of printed documents
// (PrintedJournal.h). Follow() reads only what was appended since its last
// call; the whole file again only when it was replaced (cut down by age) or
// is read the first time. The journal keeps a year of documents: the tab
// shows those of its last kShownBytes (a few thousand documents), and reads
// that part anew once it has followed twice as much.
//
// A plain value owned by one thread (the window's model, UI thread).

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace velmora {

struct TJournalLine;

struct THistoryRow {
    enum TState {
        Printed,              // printed, nothing went wrong
        PrintedWithWarning,   // printed; Text says what failed after the close
        Failed,               // not printed; Text says why when known
        Unknown,              // not known whether it printed (Text says why); settled on its next hand-out
        Unsettled             // begun, and no outcome followed (the program stopped while it printed)
    };
    QDateTime At;       // of the latest record about the document
    QString Client;
    QString DocumentID; // empty for a document without an id
    QString Kind;       // "receipt", "invoice" or empty when not known
    QString Number;     // the printer's number, empty when none
    TState State = Unsettled;
    QString Text;       // the warning or the error
    QString Source;     // empty: the cloud; "api": the local API

    bool NeedsAttention() const { return State == Failed || State == Unknown || State == Unsettled; }
};

// What one record of the journal makes of its document's row: the one rule
// for the tab's rows and the journal's index. Applies is false when the
// record changes nothing (a printed document stays printed); Kind, Number
// and Text, when set, are the row's new values (UTF-8, views into the line
// or into static text).
struct THistoryStep {
    bool Applies = false;
    THistoryRow::TState State = THistoryRow::Unsettled;
    std::optional<QByteArrayView> Kind, Number, Text;
};
THistoryStep HistoryStep(THistoryRow::TState Current, const TJournalLine &Record);

class TPrintHistory {
public:
    // The part of the journal's end the tab shows.
    static constexpr qint64 kShownBytes = 1 << 20;

    explicit TPrintHistory(QString Path);

    struct TChange {
        bool Reset = false;   // every row may have changed (the file was read anew)
        QList<int> Changed;   // rows that changed, in Rows() order
        int Added = 0;        // rows added at the end of Rows()
        bool Any() const { return Reset || !Changed.isEmpty() || Added > 0; }
    };
    // Reads the records written since the last call. A line not yet ended
    // (being written) waits for the next call; lines that are no record are
    // skipped.
    TChange Follow();

    // In the order the documents first appeared.
    const QList<THistoryRow> &Rows() const { return FRows; }

private:
    void Clear();
    int RowFor(const TJournalLine &Record, bool New);
    void Apply(const TJournalLine &Record, TChange &Change);

    QString FPath;
    qint64 FStart = 0;     // where the rows' part of the file begins
    qint64 FOffset = 0;    // bytes read so far
    QByteArray FLastLine;  // the last whole line read, with its "\n": tells a replaced file
    QList<THistoryRow> FRows;
    QHash<QString, int> FByDocument;   // client + "\n" + id -> row
    QHash<QString, int> FOpenWithoutId;   // client -> the row of its latest open document without an id
};

// The printer's number in a feedback message: "57/14.12.2026" -> "57";
// "-100" (no number) and "" -> "".
QString PrinterNumberOf(const QString &PrinterMsg);
QByteArrayView PrinterNumberBytes(QByteArrayView PrinterMsg);   // the same, UTF-8

// The outcome in the user's words: "Wydrukowany", "Niewydrukowany", …
QString HistoryStateText(THistoryRow::TState State);
// For an outcome that needs attention: what it means and what to do.
QString HistoryStateHint(THistoryRow::TState State);

} // namespace velmora
