#pragma once
// The sale documents this program printed for the cloud, one JSON record a
// line in the program's folder. A document is recorded the moment the
// printer accepted its fiscal close, so a document the cloud hands out again
// (the program stopped before its feedback) gets its feedback again instead
// of a second fiscal print. Before a document begins its intent is recorded
// with the printer's last document number, and a failed print closes the
// intent: an intent left open means the program stopped while the printer
// worked on the document, and the printer's number tells whether it printed.

#include <QJsonObject>
#include <QString>
#include <optional>

namespace velmora {

inline constexpr char kPrintedJournalFile[] = "printed.jsonl";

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

class TPrintedJournal {
public:
    // Past kMaxLines lines the file is cut down to its last kKeep records.
    static constexpr int kMaxLines = 2000;
    static constexpr int kKeep = 1000;

    explicit TPrintedJournal(const QString &Path);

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
    QString ErrorString() const { return FError; }
    // Where the documents of the records this object appends come from, as
    // their "source" field ("api"); empty: no such field.
    void SetSource(const QString &Source) { FSource = Source; }

private:
    bool Append(const QJsonObject &Record);
    bool Compact(const QByteArray &Content);

    QString FPath;
    QString FError;
    QString FSource;
};

// The header id of a sale document, read as the receipt document reads it:
// the field "id" of the first row of the "dk_faktury" tables. Empty when the
// text does not parse or has no id.
QString ReceiptDocumentID(const QString &XML);

} // namespace velmora
