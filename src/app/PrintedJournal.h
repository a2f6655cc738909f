#pragma once
// The sale documents this program printed for the cloud, one JSON record a
// line in the program's folder. A document is recorded after its print and
// before its feedback, so a document the cloud hands out again (the program
// stopped in between) gets its feedback again instead of a second fiscal
// print.

#include <QString>
#include <optional>

namespace velmora {

inline constexpr char kPrintedJournalFile[] = "printed.jsonl";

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

    // Appends one record and forces it to disk. False, with ErrorString(),
    // when the record may not have reached the disk.
    bool Add(const QString &Client, const QString &DocumentID, const QString &PrinterMsg);
    QString ErrorString() const { return FError; }

private:
    bool Compact(const QByteArray &Content);

    QString FPath;
    QString FError;
};

// The header id of a sale document, read as the receipt document reads it:
// the field "id" of the first row of the "dk_faktury" tables. Empty when the
// text does not parse or has no id.
QString ReceiptDocumentID(const QString &XML);

} // namespace velmora
