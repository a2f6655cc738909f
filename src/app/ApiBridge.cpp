/*
 * Joins the API handler to the print-job engine. Prepare checks a posted sale document in stages
 * (decoding, XML, table order, id, positions) and returns either the document or a 422 error.
 * Print hands the document to the engine and turns the engine's outcome into a TApiOutcome, with a
 * log line. Entries reads the printed journal into one entry per (client, id) and caches it by the
 * file's size and modification time; Status, History and Recorded are built on that cache. Command
 * maps each utility command to one printer command.
 */
#include "app/ApiBridge.h"

#include "api/ApiDocument.h"
#include "app/DocumentCheck.h"
#include "app/PrintJob.h"
#include "app/PrintedJournal.h"
#include "fiscal/Fiscalizer.h"
#include "support/XML.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <memory>

#include "QuillmarkVersion.h"

namespace velmora {

namespace {

QString ErrorText(const std::exception &e)
{
    // The exception text is read as UTF-8, so Polish messages keep their letters.
    return QString::fromUtf8(e.what());
}

TApiError Invalid(const QString &Message)
{
    // Every content refusal shares status 422 and the code "invalid_document"; only the message
    // differs.
    return {422, "invalid_document", Message};
}

// The printer's number within "<number>/<date>"; none for "-100".
QString NumberOf(const QString &PrinterMsg)
{
    if (PrinterMsg.isEmpty() || PrinterMsg == QLatin1String("-100"))
        return {};
    // Takes the text before the first '/': "123/x" gives "123". A message without '/' is returned
    // whole.
    return PrinterMsg.section(QLatin1Char('/'), 0, 0);
}

const char *JobStateName(TPrintJob::TJobState State)
{
    switch (State) {
    case TPrintJob::jsIdle: return "idle";
    case TPrintJob::jsRequested: return "requested";
    case TPrintJob::jsVerifying: return "verifying";
    case TPrintJob::jsPolling: return "polling";
    case TPrintJob::jsPrinting: return "printing";
    }
    // Reached only for a value outside the listed states, which is then reported as idle.
    return "idle";
}

// The tables as the printing walk visits them: a header row before the first
// position row, and positions. Empty when so; the refusal otherwise (in the
// words the printing walk uses).
QString CheckTables(const pugi::xml_node &Root)
{
    // positionsFirst becomes true when a positions table comes before any header table. For
    // example, the order dk_faktury_pr then dk_faktury gives the "no header before positions"
    // message.
    bool header = false, positions = false, positionsFirst = false;
    for (pugi::xml_node table = Root.child("table"); table; table = table.next_sibling()) {
        // Tables without a row do not count, so an empty header table does not satisfy the header
        // rule.
        if (table.type() != pugi::node_element || !table.child("row"))
            continue;
        const QString name = XMLAttrDef(table, QStringLiteral("name"));
        if (name == QLatin1String("dk_faktury")) {
            header = true;
        } else if (name == QLatin1String("dk_faktury_pr")) {
            positionsFirst = positionsFirst || !header;
            positions = true;
        }
    }
    if (!header || positionsFirst)
        return QStringLiteral("Wczytany plik nie jest paragonem: brak nagłówka dk_faktury przed pozycjami");
    if (!positions)
        return QStringLiteral("Wczytany plik nie jest paragonem: brak pozycji dk_faktury_pr");
    return {};
}

QString AmountText(qint64 Amount)
{
    // Amount is in ten-thousandths. 12345678 gives 1234 and 5678 / 100 = 56, so "1234.56"; the
    // last two digits are cut off, not rounded.
    return QStringLiteral("%1.%2").arg(Amount / 10000).arg((Amount % 10000) / 100, 2, 10, QLatin1Char('0'));
}

} // namespace

// The journal path is fixed here; Entries compares that file's size and time on every call.
TApiBridge::TApiBridge(TPrintJob &Job, QString DataDir, std::function<void(const QString &)> Log)
    : FJob(Job), FJournalPath(QDir(DataDir).filePath(QLatin1String(kPrintedJournalFile))), FLog(std::move(Log))
{
}

void TApiBridge::Log(const QString &Text)
{
    // The logger is optional; without one, log lines are dropped.
    if (FLog)
        FLog(Text);
}

// ---------------------------------------------------------------- status and requests

QJsonObject TApiBridge::Status()
{
    const TJobSettings s = FJob.Settings();
    const TPrintJob::TJobState state = FJob.State();
    const int queued = FJob.QueuedSteps();
    // The engine counts as busy while a job is past idle, steps are queued, or a step is running.
    const bool busy = state != TPrintJob::jsIdle || queued > 0 || FJob.StepRunning();
    const QList<TEntry> &entries = Entries();
    return QJsonObject{
        {QStringLiteral("version"), QStringLiteral(QM_VERSION)},
        {QStringLiteral("printer"), QJsonObject{{QStringLiteral("protocol"), s.ProtocolName},
                                                {QStringLiteral("port"), s.Port},
                                                {QStringLiteral("configured"), s.Configured},
                                                {QStringLiteral("connected"), FJob.PrinterConnected()},
                                                {QStringLiteral("version"), FJob.PrinterVersion()}}},
        {QStringLiteral("engine"), QJsonObject{{QStringLiteral("state"), busy ? QStringLiteral("busy") : QStringLiteral("idle")},
                                               {QStringLiteral("job"), QLatin1String(JobStateName(state))},
                                               {QStringLiteral("queue"), queued}}},
        {QStringLiteral("lastDocument"), entries.isEmpty() ? QJsonValue() : QJsonValue(EntryJson(entries.last()))}};
}

void TApiBridge::RequestCloudPrint()
{
    // The same request as qmhub's; its "sent at" says where it came from.
    FJob.IPCExecuteRequest(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                               QStringLiteral(", API"),
                           QStringLiteral("/print"));
}

// ---------------------------------------------------------------- documents

std::variant<TApiDocument, TApiError> TApiBridge::Prepare(const QByteArray &XmlBytes)
{
    TApiDocument d;
    try {
        // Stages run in order, and the first failure decides the message. Tax rates are the one
        // check left for the printer.
        d.XML = DecodeSaleDocument(XmlBytes);
    } catch (const std::exception &e) {
        return Invalid(ErrorText(e));
    }
    TXMLDocumentPtr doc;
    try {
        doc = TXML::CreateFromString(d.XML);
    } catch (const std::exception &e) {
        return Invalid(QStringLiteral("Dokument nie jest poprawnym XML: ") + ErrorText(e));
    }
    if (!doc || !doc->DocumentElement())
        return Invalid(QStringLiteral("Wczytany plik nie jest paragonem"));
    const pugi::xml_node root = doc->DocumentElement();
    if (const QString fault = CheckTables(root); !fault.isEmpty())
        return Invalid(fault);
    // The id is taken from the decoded XML and checked before the positions, so a bad id is
    // reported even when positions are also bad.
    d.Id = ReceiptDocumentID(d.XML);
    if (const QString problem = ApiIdProblem(d.Id); !problem.isEmpty())
        return Invalid(problem);
    // The rates wait for the printer; everything else is checked now.
    if (const QString fault = CheckSalePositions(root); !fault.isEmpty())
        return Invalid(fault);
    return d;
}

void TApiBridge::Print(const TApiDocument &Document, std::function<void()> Started,
                       std::function<void(const TApiOutcome &)> Done)
{
    // The id is copied so that the callback does not depend on Document staying alive until the
    // engine finishes.
    const QString id = Document.Id;
    FJob.PrintDocument(
        Document.XML, QLatin1String(kClient), QLatin1String(kClient), std::move(Started),
        [this, id, Done = std::move(Done)](const TPrintJob::TDocumentOutcome &o) {
            TApiOutcome a;
            // At is the time the outcome arrived, not the time of the request.
            a.At = QDateTime::currentDateTime().toString(Qt::ISODate);
            a.Repeated = o.Repeated;
            a.Error = o.Result.Error;
            if (o.Refused) {
                a.State = TApiOutcome::Refused;
                Log(QStringLiteral("API: dokument %1 odrzucony – %2").arg(id, a.Error));
            } else {
                switch (o.Result.Outcome()) {
                case TPrintOutcome::Printed:
                case TPrintOutcome::PrintedWithWarning:
                    a.State = TApiOutcome::Printed;
                    a.PrinterMsg = o.Result.PrinterMsg;
                    // The engine's own number is preferred; otherwise it is taken from PrinterMsg.
                    a.Number = o.Result.Number.isEmpty() ? NumberOf(a.PrinterMsg) : o.Result.Number;
                    a.Warning = o.Result.Warning;
                    // With Repeated set, no "printed" line is logged. Refused, failed and unknown
                    // outcomes are logged either way.
                    if (!o.Repeated)
                        Log(QStringLiteral("API: dokument %1 wydrukowany (%2)").arg(id, a.PrinterMsg) +
                            (a.Warning.isEmpty() ? QString() : QStringLiteral(", ale: ") + a.Warning));
                    break;
                case TPrintOutcome::Failed:
                    a.State = TApiOutcome::Failed;
                    Log(QStringLiteral("API: dokument %1 nie został wydrukowany – %2").arg(id, a.Error));
                    break;
                case TPrintOutcome::Unknown:
                    a.State = TApiOutcome::Unknown;
                    Log(QStringLiteral("API: nie wiadomo, czy dokument %1 został wydrukowany – %2").arg(id, a.Error));
                    break;
                }
            }
            if (Done)
                Done(a);
        });
}

const QList<TApiBridge::TEntry> &TApiBridge::Entries()
{
    const QFileInfo info(FJournalPath);
    // A missing file is marked by size -1 and an invalid time, so the cache still notices when the
    // file appears or disappears.
    const qint64 size = info.exists() ? info.size() : -1;
    const QDateTime time = info.exists() ? info.lastModified() : QDateTime();
    if (size == FJournalSize && time == FJournalTime)
        return FEntries;
    FJournalSize = size;
    FJournalTime = time;
    FEntries.clear();
    QFile f(FJournalPath);
    // The stamp is already updated, so a file that fails to open gives an empty list until its
    // size or time changes.
    if (!f.open(QIODevice::ReadOnly))
        return FEntries;
    // Maps each (client, id) pair to its index in FEntries; -1 means the pair was first seen on
    // this line.
    QHash<QPair<QString, QString>, qsizetype> at;
    qsizetype line = 0;
    // The empty piece after the last '\n' parses to an empty object and is skipped by the id
    // check.
    for (const QByteArray &text : f.readAll().split('\n')) {
        ++line;
        const QJsonObject o = QJsonDocument::fromJson(text).object();
        const QString id = o.value(QLatin1String("id")).toString();
        if (id.isEmpty())
            continue;   // a torn or foreign line, or an intent without a document id
        const QString client = o.value(QLatin1String("client")).toString();
        const auto key = qMakePair(client, id);
        auto found = at.find(key);
        if (found == at.end())
            found = at.insert(key, -1);
        TEntry e;
        if (*found >= 0) {
            // Later records update a copy of the earlier entry, so fields such as Kind carry over
            // unless a record replaces them.
            e = FEntries[*found];
        } else {
            e.Client = client;
            e.Id = id;
        }
        // A printed record wins over anything after it.
        if (e.Status == QLatin1String("printed"))
            continue;
        // Records with an intent make the entry unknown, records marked failed make it failed, and
        // records with a printerMsg make it printed. Any other record leaves the entry untouched.
        if (o.contains(QLatin1String("intent"))) {
            e.Status = QStringLiteral("unknown");   // begun: unsettled until a later record says more
            e.Kind = o.value(QLatin1String("intent")).toString();
        } else if (o.value(QLatin1String("failed")).toBool()) {
            e.Status = QStringLiteral("failed");
        } else if (!o.value(QLatin1String("printerMsg")).toString().isEmpty()) {
            e.Status = QStringLiteral("printed");
            e.PrinterMsg = o.value(QLatin1String("printerMsg")).toString();
        } else {
            continue;
        }
        // A record without a source counts as "cloud".
        e.Source = o.value(QLatin1String("source")).toString(QStringLiteral("cloud"));
        e.At = o.value(QLatin1String("at")).toString();
        e.Order = line;
        if (*found >= 0)
            FEntries[*found] = e;
        else {
            *found = FEntries.size();
            FEntries << e;
        }
    }
    // After sorting, last() is the most recently updated entry; Status and History rely on this.
    std::sort(FEntries.begin(), FEntries.end(), [](const TEntry &a, const TEntry &b) { return a.Order < b.Order; });
    return FEntries;
}

QJsonObject TApiBridge::EntryJson(const TEntry &Entry)
{
    // A status missing from this table gives an empty outcome text.
    static const QHash<QString, QString> outcome{
        {QStringLiteral("printed"), QStringLiteral("wydrukowano")},
        {QStringLiteral("failed"), QStringLiteral("nie wydrukowano")},
        {QStringLiteral("unknown"), QStringLiteral("nie wiadomo, czy wydrukowano")}};
    QJsonObject j{{QStringLiteral("id"), Entry.Id},
                  {QStringLiteral("source"), Entry.Source},
                  {QStringLiteral("status"), Entry.Status},
                  {QStringLiteral("outcome"), outcome.value(Entry.Status)},
                  {QStringLiteral("at"), Entry.At}};
    if (!Entry.Kind.isEmpty())
        j.insert(QStringLiteral("kind"), Entry.Kind);
    if (!Entry.PrinterMsg.isEmpty()) {
        j.insert(QStringLiteral("printerMsg"), Entry.PrinterMsg);
        if (const QString number = NumberOf(Entry.PrinterMsg); !number.isEmpty())
            j.insert(QStringLiteral("number"), number);
    }
    return j;
}

QJsonArray TApiBridge::History(int Limit, const QDateTime &Since)
{
    QJsonArray out;
    const QList<TEntry> &entries = Entries();
    // Walks from the newest entry backward and stops at Limit, so a Limit of 0 or less gives an
    // empty array.
    for (qsizetype i = entries.size() - 1; i >= 0 && out.size() < Limit; --i) {
        if (Since.isValid()) {
            // When Since is set, an entry whose At does not parse as ISO is left out.
            const QDateTime at = QDateTime::fromString(entries[i].At, Qt::ISODate);
            if (!at.isValid() || at < Since)
                continue;
        }
        out.append(EntryJson(entries[i]));
    }
    return out;
}

std::optional<TApiOutcome> TApiBridge::Recorded(const QString &Id)
{
    // Only entries of this program's own client are looked at. The journal holds one entry per
    // (client, id), so the first match is the only one.
    for (const TEntry &e : Entries()) {
        if (e.Client != QLatin1String(kClient) || e.Id != Id)
            continue;
        TApiOutcome a;
        a.At = e.At;
        if (e.Status == QLatin1String("printed")) {
            a.State = TApiOutcome::Printed;
            a.PrinterMsg = e.PrinterMsg;
            a.Number = NumberOf(e.PrinterMsg);
        } else if (e.Status == QLatin1String("failed")) {
            a.State = TApiOutcome::Failed;
            a.Error = QStringLiteral("Dokument nie został wydrukowany");
        } else {
            a.State = TApiOutcome::Unknown;
            a.Error = QStringLiteral("Nie wiadomo, czy dokument został wydrukowany: wyślij go ponownie z tym samym id, "
                                     "a Quillmark sprawdzi to w drukarce przed wydrukiem");
        }
        return a;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- commands

void TApiBridge::Command(TApiCommand Command, qint64 Amount, std::function<void(const TApiCommandResult &)> Done)
{
    // The shared value lets the printer step and the done callback see the same number whenever
    // each runs. Only Cash writes it, so every other command reports 0.
    const auto cash = std::make_shared<double>(0);
    const auto done = [Done, cash](const QString &Error) {
        if (Done)
            Done(TApiCommandResult{Error, *cash});
    };
    // A payment the printer accepted is done; the drawer is only told.
    const auto drawer = [this](TvlFiscalizer &Printer) {
        try {
            Printer.OpenDrawer();
        } catch (const std::exception &e) {
            Log(QStringLiteral("Szuflada: ") + ErrorText(e));
        }
    };
    // Ten-thousandths become a decimal value for the printer: 1500000 gives 150.0.
    const double value = double(Amount) / 10000;
    switch (Command) {
    case TApiCommand::DailyReport:
        FJob.PrinterCommand(QStringLiteral("API: raport dobowy"), [](TvlFiscalizer &P) { P.DailyReport(); }, done);
        return;
    case TApiCommand::Drawer:
        FJob.PrinterCommand(QStringLiteral("API: otwarcie szuflady"), [](TvlFiscalizer &P) { P.OpenDrawer(); }, done);
        return;
    case TApiCommand::Cash:
        FJob.PrinterCommand(QStringLiteral("API: stan kasy"), [cash](TvlFiscalizer &P) { *cash = P.ReadCash(); }, done);
        return;
    case TApiCommand::CashIn:
        FJob.PrinterCommand(QStringLiteral("API: wpłata gotówki ") + AmountText(Amount),
                            [value, drawer](TvlFiscalizer &P) {
                                P.PayIn(value);
                                // The drawer opens only if PayIn returned without throwing.
                                drawer(P);
                            },
                            done);
        return;
    case TApiCommand::CashOut:
        // Paid out once the printer accepted the amount: then the drawer.
        FJob.PrinterCommand(QStringLiteral("API: wypłata gotówki ") + AmountText(Amount),
                            [value, drawer](TvlFiscalizer &P) {
                                P.PayOut(value);
                                drawer(P);
                            },
                            done);
        return;
    }
}

} // namespace velmora
