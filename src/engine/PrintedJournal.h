#pragma once
// The sale documents this program printed for the cloud, one JSON record a
// line in the program's folder. A document is recorded the moment the
// printer accepted its fiscal close, so a document the cloud hands out again
// (the program stopped before its feedback) gets its feedback again instead
// of a second fiscal print. Before a document begins its intent is recorded
// with the printer's last document number, and a failed print closes the
// intent: an intent left open means the program stopped while the printer
// worked on the document, and the printer's number tells whether it printed.
// After its feedback each document also gets an outcome record with what the
// window's history and the local API show (the outcome, the printer's
// number, the warning or the error, whether a check refused it before the
// printer); nothing decides a print by it.
//
// Records, one JSON object a line ("at": local time; "source": where the
// document came from, absent for the cloud, "api" for the local API):
//   {"client":"12","id":"4711","intent":"receipt","lastNumber":"56","at":...}
//   {"client":"12","id":"4711","printerMsg":"57/14.12.2026","at":...}
//   {"client":"12","id":"4711","failed":true,"at":...}
//   {"client":"12","id":"4711","outcome":"warning","kind":"receipt","number":"57",
//    "text":"Szuflada: ...","at":...}
//   {"client":"api","id":"A7","outcome":"failed","refused":true,"text":"...","at":...}
// Older versions of the program skip the outcome records and the members
// they do not know, so the file stays readable both ways.
//
// The file is cut by age only: a document stays in it while its latest
// record is younger than kKeepDays, with every record that decides it, so a
// document id is known for at least that long whatever the count. Readers
// share one index of the file per process (JournalIndex.h).

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class TJournalIndex;

inline constexpr char kPrintedJournalFile[] = "printed.jsonl";
// The "source" of a document that came through the local API.
inline constexpr char kJournalSourceApi[] = "api";
// The "source" of the one-grosz test receipt (recorded without an id).
inline constexpr char kJournalSourceTest[] = "test";
// The "outcome" values of the outcome records.
inline constexpr char kOutcomePrinted[] = "printed";
inline constexpr char kOutcomeWarning[] = "warning";   // printed, something after the close failed
inline constexpr char kOutcomeFailed[] = "failed";
inline constexpr char kOutcomeUnknown[] = "unknown";   // not known whether it printed

enum class TJournalKind { Printed, Intent, Failed, Outcome };

// One line of the journal as scanned, without copying: UTF-8 views into the
// line, or into the scratch buffer the scan was given when a text had
// escapes. Valid while both live.
struct TJournalLine {
    TJournalKind Kind = TJournalKind::Printed;
    QByteArrayView Client, DocumentID, Source, At;
    QByteArrayView PrinterMsg;   // Printed
    bool Invoice = false;        // Intent
    QByteArrayView LastNumber;   // Intent
    QByteArrayView Outcome;      // Outcome: one of the kOutcome values
    QByteArrayView DocumentKind; // Outcome: "receipt", "invoice" or empty
    QByteArrayView Number;       // Outcome
    QByteArrayView Text;         // Outcome: the warning or the error
    bool Refused = false;        // Outcome: a check refused it before the printer
};

// Reads one line (without its end) as a record. False for a torn or foreign
// line: not one JSON object, a printed record without printerMsg, or one
// without an id other than an intent or outcome. Members it does not know,
// of any type, are skipped.
bool ScanJournalLine(QByteArrayView Line, TJournalLine &Out, std::string &Scratch);

// "yyyy-MM-ddThh:mm:ss" (or another ISO form) as local wall-clock seconds
// since 1970-01-01, without conversion to UTC; 0 when it is no time.
qint64 JournalLocalSeconds(QByteArrayView At);
qint64 JournalLocalSeconds(const QDateTime &At);
qint64 JournalNow();
QDateTime JournalDateTime(qint64 LocalSeconds);   // invalid for 0

// One line of the journal as read.
struct TJournalRecord {
    using TKind = TJournalKind;
    static constexpr TKind jrPrinted = TKind::Printed, jrIntent = TKind::Intent, jrFailed = TKind::Failed,
                           jrOutcome = TKind::Outcome;
    TKind Kind = jrPrinted;
    QString Client;
    QString DocumentID;
    QString PrinterMsg;     // Printed
    bool Invoice = false;   // Intent
    QString LastNumber;     // Intent
    QString Outcome;        // Outcome: one of the kOutcome values
    QString DocumentKind;   // Outcome: "receipt", "invoice" or empty when not known
    QString Number;         // Outcome: the printer's number, empty when none
    QString Text;           // Outcome: the warning or the error
    bool Refused = false;   // Outcome
    QString Source;         // empty: the cloud
    QDateTime At;           // invalid when the record has no time
};

// A whole record, or none (see ScanJournalLine).
std::optional<TJournalRecord> ParseJournalLine(const QByteArray &Line);

// What the journal knows of one document.
struct TJournalEntry {
    enum TState {
        Unknown,      // never begun, or its last print failed: print it
        Printed,      // PrinterMsg is what the cloud was (or is to be) told
        Interrupted   // begun, and the program stopped before it knew the outcome
    };
    TState State = Unknown;
    QString PrinterMsg;
    // Interrupted: the kind begun, the printer's last number of that kind
    // before it began, and, when another document of that kind began after
    // it, the number that one found (the number after the interrupted one).
    bool Invoice = false;
    QString LastNumber;
    std::optional<QString> NumberAfter;
};

// A writer and reader of the journal at one path. Cheap to make: every
// object on the same path shares the process's one index of it, so each
// sees what the others appended. Any thread; calls are serialised by the
// index.
class TPrintedJournal {
public:
    // A document is kept while its latest record is younger than this.
    static constexpr int kKeepDays = 400;

    // Source goes into every record written (empty: the cloud, not written).
    explicit TPrintedJournal(const QString &Path, const QString &Source = {});

    // The printer's message of the last print of the document for this
    // client (the part of the key before "-"), or none. Lines that do not
    // read as a whole record, such as one cut off by a crash, are skipped.
    std::optional<QString> PrinterMsg(const QString &Client, const QString &DocumentID) const;

    // The state of the document for this client. A printed record wins over
    // anything after it; an empty DocumentID is never found.
    TJournalEntry Find(const QString &Client, const QString &DocumentID) const;

    // Each appends one record and forces it to disk. False, with
    // ErrorString(), when the record may not have reached the disk.
    // The document is printed; PrinterMsg as reported to the cloud.
    bool Add(const QString &Client, const QString &DocumentID, const QString &PrinterMsg);
    // The document is about to begin; LastNumber is the printer's last
    // number of its kind. Also for documents without an id: their number
    // tells about an interrupted document before them.
    bool AddIntent(const QString &Client, const QString &DocumentID, bool Invoice, const QString &LastNumber);
    // The document begun last did not print (the cloud is told so).
    bool AddFailed(const QString &Client, const QString &DocumentID);
    // What became of the document, for the history: Outcome one of the
    // kOutcome values, Kind "receipt", "invoice" or empty, Number the
    // printer's (empty when none), Text the warning or the error; Refused:
    // a check refused it before anything reached the printer. Also for a
    // document without an id.
    bool AddOutcome(const QString &Client, const QString &DocumentID, const QString &Outcome, const QString &Kind,
                    const QString &Number, const QString &Text, bool Refused = false);
    QString ErrorString() const { return FError; }

    TJournalIndex &Index() const { return *FIndex; }

private:
    bool Append(const QJsonObject &Record);

    std::shared_ptr<TJournalIndex> FIndex;
    QString FSource;
    QString FError;
};

// The header id of a sale document (ReadSaleDocument's DocumentID, also for
// a document that is refused): the field "id" of the first row of the
// "dk_faktury" tables. Empty when the text does not parse or has no id.
QString ReceiptDocumentID(const QString &XML);

} // namespace velmora
