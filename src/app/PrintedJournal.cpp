/*
 * Keeps a JSON Lines journal of printed documents, keyed by client and document id, together with
 * the printer's message. Add appends one compact line, syncs it to the disk, and once the file
 * passes kMaxLines lines rewrites it through QSaveFile with only the last kKeep readable records.
 * PrinterMsg reads the whole file and returns the message of the last record that matches.
 * ReceiptDocumentID pulls the "id" field out of a receipt's dk_faktury header.
 */
#include "app/PrintedJournal.h"

#include "support/StringList.h"
#include "support/XML.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velmora {

namespace {

struct TRecord {
    QString Client;
    QString DocumentID;
    QString PrinterMsg;
    // The trimmed original line is kept, so Compact writes each record back byte for byte, "at"
    // field included.
    QByteArray Line;
};

// A whole record of a printed document, or none for a torn or foreign line.
std::optional<TRecord> ParseLine(const QByteArray &Line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(Line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    TRecord r{o.value(QLatin1String("client")).toString(), o.value(QLatin1String("id")).toString(),
              o.value(QLatin1String("printerMsg")).toString(), Line.trimmed()};
    // A missing key reads as an empty string; a record needs an id and a printer message, while
    // the client may be empty.
    if (r.DocumentID.isEmpty() || r.PrinterMsg.isEmpty())
        return std::nullopt;
    return r;
}

QList<TRecord> ParseAll(const QByteArray &Content)
{
    QList<TRecord> out;
    // Each line is trimmed, which drops a trailing '\r'; empty lines fail to parse and are
    // skipped.
    for (const QByteArray &line : Content.split('\n'))
        if (const auto r = ParseLine(line.trimmed()))
            out << *r;
    return out;
}

bool SyncToDisk(QFileDevice &File)
{
    // flush() only hands Qt's buffer to the system; _commit or fsync then forces the data onto the
    // device, and a failure of either step gives false.
    if (!File.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(File.handle()) == 0;
#else
    return ::fsync(File.handle()) == 0;
#endif
}

} // namespace

TPrintedJournal::TPrintedJournal(const QString &Path) : FPath(Path) {}

std::optional<QString> TPrintedJournal::PrinterMsg(const QString &Client, const QString &DocumentID) const
{
    QFile f(FPath);
    // An empty id or a file that cannot be opened, such as one not created yet, gives none.
    if (DocumentID.isEmpty() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<QString> found;
    // The scan does not stop at the first match, so a later record for the same client and id
    // wins.
    for (const TRecord &r : ParseAll(f.readAll()))
        if (r.DocumentID == DocumentID && r.Client == Client)
            found = r.PrinterMsg;
    return found;
}

bool TPrintedJournal::Add(const QString &Client, const QString &DocumentID, const QString &PrinterMsg)
{
    FError.clear();
    QFile f(FPath);
    // In Append mode every write goes to the end of the file whatever the position, so seek(0)
    // here serves only to read the old content.
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append)) {
        FError = f.errorString();
        return false;
    }
    f.seek(0);
    const QByteArray old = f.readAll();
    QByteArray line = QJsonDocument(QJsonObject{
                                        {QStringLiteral("client"), Client},
                                        {QStringLiteral("id"), DocumentID},
                                        {QStringLiteral("printerMsg"), PrinterMsg},
                                        {QStringLiteral("at"), QDateTime::currentDateTime().toString(Qt::ISODate)},
                                    })
                          .toJson(QJsonDocument::Compact) +
                      '\n';
    // A line cut off by a crash must not swallow the record after it.
    if (!old.isEmpty() && !old.endsWith('\n'))
        line.prepend('\n');
    // A short write or a failed sync reports failure with the file's error text.
    if (f.write(line) != line.size() || !SyncToDisk(f)) {
        FError = f.errorString();
        return false;
    }
    f.close();
    // The old content plus the new line mirrors the file without reading it again; counting '\n'
    // counts its complete lines.
    const QByteArray content = old + line;
    // The record is on disk already; a failed cut is tried again next time.
    if (content.count('\n') > kMaxLines)
        Compact(content);
    return true;
}

bool TPrintedJournal::Compact(const QByteArray &Content)
{
    const QList<TRecord> records = ParseAll(Content);
    // QSaveFile writes to a temporary file and replaces the journal only on commit, so a failed
    // compaction leaves the old file whole.
    QSaveFile f(FPath);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // This keeps the last kKeep records: with 5 records and a kKeep of 3, i starts at 2 and
    // records 2, 3 and 4 are written. Torn and foreign lines are dropped as well.
    for (qsizetype i = qMax<qsizetype>(0, records.size() - kKeep); i < records.size(); ++i)
        f.write(records[i].Line + '\n');
    // If the sync fails, commit is never called, and QSaveFile discards the temporary file.
    return SyncToDisk(f) && f.commit();
}

QString ReceiptDocumentID(const QString &XML)
{
    TXMLDocumentPtr doc;
    // Unparsable XML, whether it throws or gives no root element, yields an empty id.
    try {
        doc = TXML::CreateFromString(XML);
    } catch (const std::exception &) {
        return {};
    }
    if (!doc || !doc->DocumentElement())
        return {};
    // Every header table adds to one field list, the way the document is printed.
    const IStringListPtr header = TIStringList::Create();
    // Starts at the first "table" child of the root and walks all siblings after it; only elements
    // named dk_faktury by their name attribute and holding a row are read.
    for (pugi::xml_node table = doc->DocumentElement().child("table"); table; table = table.next_sibling()) {
        if (table.type() != pugi::node_element)
            continue;
        // Only the first row of each matching table is used.
        const pugi::xml_node row = table.child("row");
        if (!row || XMLAttrDef(table, QStringLiteral("name")) != QLatin1String("dk_faktury"))
            continue;
        for (pugi::xml_node field = row.first_child(); field; field = field.next_sibling())
            if (field.type() == pugi::node_element)
                header->SetValues(XMLAttrDef(field, QStringLiteral("name")), XMLText(field));
    }
    return header->Values(QStringLiteral("id"));
}

} // namespace velmora
