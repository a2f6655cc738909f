#include "engine/PrintedJournal.h"

#include "engine/SaleDocument.h"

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

std::optional<TJournalRecord> ParseJournalLine(const QByteArray &Line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(Line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const auto text = [&o](const char *name) { return o.value(QLatin1String(name)).toString(); };
    TJournalRecord r;
    r.Client = text("client");
    r.DocumentID = text("id");
    r.Source = text("source");
    r.At = QDateTime::fromString(text("at"), Qt::ISODate);
    r.Line = Line.trimmed();
    const QJsonValue intent = o.value(QLatin1String("intent"));
    if (intent.isString()) {
        r.Kind = TJournalRecord::jrIntent;
        r.Invoice = intent.toString() == QLatin1String("invoice");
        r.LastNumber = text("lastNumber");
        return r;
    }
    const QJsonValue outcome = o.value(QLatin1String("outcome"));
    if (outcome.isString()) {
        r.Kind = TJournalRecord::jrOutcome;
        r.Outcome = outcome.toString();
        r.DocumentKind = text("kind");
        r.Number = text("number");
        r.Text = text("text");
        return r;
    }
    if (r.DocumentID.isEmpty())
        return std::nullopt;
    if (o.value(QLatin1String("failed")).toBool()) {
        r.Kind = TJournalRecord::jrFailed;
        return r;
    }
    r.PrinterMsg = text("printerMsg");
    if (r.PrinterMsg.isEmpty())
        return std::nullopt;
    return r;
}

namespace {

QList<TJournalRecord> ParseAll(const QByteArray &Content)
{
    QList<TJournalRecord> out;
    for (const QByteArray &line : Content.split('\n'))
        if (const auto r = ParseJournalLine(line.trimmed()))
            out << *r;
    return out;
}

bool SyncToDisk(QFileDevice &File)
{
    if (!File.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(File.handle()) == 0;
#else
    return ::fsync(File.handle()) == 0;
#endif
}

} // namespace

TPrintedJournal::TPrintedJournal(const QString &Path, const QString &Source) : FPath(Path), FSource(Source) {}

std::optional<QString> TPrintedJournal::PrinterMsg(const QString &Client, const QString &DocumentID) const
{
    const TJournalEntry e = Find(Client, DocumentID);
    return e.State == TJournalEntry::Printed ? std::optional<QString>(e.PrinterMsg) : std::nullopt;
}

TJournalEntry TPrintedJournal::Find(const QString &Client, const QString &DocumentID) const
{
    TJournalEntry e;
    QFile f(FPath);
    if (DocumentID.isEmpty() || !f.open(QIODevice::ReadOnly))
        return e;
    const QList<TJournalRecord> records = ParseAll(f.readAll());
    qsizetype last = -1;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const TJournalRecord &r = records[i];
        // Outcome records are for the history alone.
        if (r.DocumentID != DocumentID || r.Client != Client || r.Kind == TJournalRecord::jrOutcome)
            continue;
        if (r.Kind == TJournalRecord::jrPrinted) {
            e.State = TJournalEntry::Printed;
            e.PrinterMsg = r.PrinterMsg;
        } else if (e.State != TJournalEntry::Printed) {
            last = i;
        }
    }
    if (e.State == TJournalEntry::Printed || last < 0 || records[last].Kind != TJournalRecord::jrIntent)
        return e;
    e.State = TJournalEntry::Interrupted;
    e.Invoice = records[last].Invoice;
    e.LastNumber = records[last].LastNumber;
    // The printer counts for every client alike.
    for (qsizetype i = last + 1; i < records.size() && !e.NumberAfter; ++i)
        if (records[i].Kind == TJournalRecord::jrIntent && records[i].Invoice == e.Invoice && !records[i].LastNumber.isEmpty())
            e.NumberAfter = records[i].LastNumber;
    return e;
}

bool TPrintedJournal::Add(const QString &Client, const QString &DocumentID, const QString &PrinterMsg)
{
    return Append(QJsonObject{{QStringLiteral("client"), Client},
                              {QStringLiteral("id"), DocumentID},
                              {QStringLiteral("printerMsg"), PrinterMsg}});
}

bool TPrintedJournal::AddIntent(const QString &Client, const QString &DocumentID, bool Invoice,
                                const QString &LastNumber)
{
    return Append(QJsonObject{{QStringLiteral("client"), Client},
                              {QStringLiteral("id"), DocumentID},
                              {QStringLiteral("intent"), Invoice ? QStringLiteral("invoice") : QStringLiteral("receipt")},
                              {QStringLiteral("lastNumber"), LastNumber}});
}

bool TPrintedJournal::AddFailed(const QString &Client, const QString &DocumentID)
{
    return Append(QJsonObject{{QStringLiteral("client"), Client},
                              {QStringLiteral("id"), DocumentID},
                              {QStringLiteral("failed"), true}});
}

bool TPrintedJournal::AddOutcome(const QString &Client, const QString &DocumentID, const QString &Outcome,
                                 const QString &Kind, const QString &Number, const QString &Text)
{
    QJsonObject record{{QStringLiteral("client"), Client},
                       {QStringLiteral("id"), DocumentID},
                       {QStringLiteral("outcome"), Outcome}};
    if (!Kind.isEmpty())
        record.insert(QStringLiteral("kind"), Kind);
    if (!Number.isEmpty())
        record.insert(QStringLiteral("number"), Number);
    if (!Text.isEmpty())
        record.insert(QStringLiteral("text"), Text);
    return Append(record);
}

bool TPrintedJournal::Append(const QJsonObject &Record)
{
    FError.clear();
    QFile f(FPath);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append)) {
        FError = f.errorString();
        return false;
    }
    f.seek(0);
    const QByteArray old = f.readAll();
    QJsonObject record = Record;
    if (!FSource.isEmpty())
        record.insert(QStringLiteral("source"), FSource);
    record.insert(QStringLiteral("at"), QDateTime::currentDateTime().toString(Qt::ISODate));
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // A line cut off by a crash must not swallow the record after it.
    if (!old.isEmpty() && !old.endsWith('\n'))
        line.prepend('\n');
    if (f.write(line) != line.size() || !SyncToDisk(f)) {
        FError = f.errorString();
        return false;
    }
    f.close();
    const QByteArray content = old + line;
    // The record is on disk already; a failed cut is tried again next time.
    if (content.count('\n') > kMaxLines)
        Compact(content);
    return true;
}

bool TPrintedJournal::Compact(const QByteArray &Content)
{
    const QList<TJournalRecord> records = ParseAll(Content);
    QSaveFile f(FPath);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (qsizetype i = qMax<qsizetype>(0, records.size() - kKeep); i < records.size(); ++i)
        f.write(records[i].Line + '\n');
    return SyncToDisk(f) && f.commit();
}

QString ReceiptDocumentID(const QString &XML)
{
    return ReadSaleDocument(XML).DocumentID;
}

} // namespace velmora
