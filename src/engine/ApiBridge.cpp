/*
 * Connects the local print API to the print-job engine and to the journal index of printed
 * documents. Prepare decodes and checks an incoming sale document, and Print hands it to the
 * engine's queue. Print maps the engine's result to an API outcome, then replaces it with the
 * journal's record when both agree on the state. Status, History and Recorded read only engine
 * getters and the shared journal index. Command queues utility printer steps, which write their
 * results into shared holders that the completion callback reads.
 */
#include "engine/ApiBridge.h"

#include "engine/ErrorText.h"
#include "api/ApiDocument.h"
#include "engine/DocumentCheck.h"
#include "engine/JournalIndex.h"
#include "engine/PrintHistory.h"
#include "engine/PrintJob.h"
#include "engine/PrintedJournal.h"
#include "fiscal/Fiscalizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <memory>

#include "QuillmarkVersion.h"

namespace velmora {

namespace {

// Every rejection of an incoming document is the same HTTP-style 422 with the code
// "invalid_document"; only the message differs.
TApiError Invalid(const QString &Message)
{
    return {422, "invalid_document", Message};
}

// The fallback after the switch covers values outside the enum's listed cases.
const char *JobStateName(TPrintJob::TJobState State)
{
    switch (State) {
    case TPrintJob::jsIdle: return "idle";
    case TPrintJob::jsRequested: return "requested";
    case TPrintJob::jsVerifying: return "verifying";
    case TPrintJob::jsPolling: return "polling";
    case TPrintJob::jsPrinting: return "printing";
    }
    return "idle";
}

const char *HistoryStateName(THistoryRow::TState State)
{
    switch (State) {
    case THistoryRow::Printed: return "printed";
    case THistoryRow::PrintedWithWarning: return "warning";
    case THistoryRow::Failed: return "failed";
    case THistoryRow::Unknown: return "unknown";
    case THistoryRow::Unsettled: return "unsettled";
    }
    return "unsettled";
}

// One row of the history as the "Wydruki" tab shows it.
QJsonObject HistoryJson(const THistoryRow &Row)
{
    // A row with no source is reported as "cloud", so only API rows carry a source of their own.
    QJsonObject j{{QStringLiteral("id"), Row.DocumentID},
                  {QStringLiteral("source"), Row.Source.isEmpty() ? QStringLiteral("cloud") : Row.Source},
                  {QStringLiteral("status"), QLatin1String(HistoryStateName(Row.State))},
                  {QStringLiteral("outcome"), HistoryStateText(Row.State)},
                  {QStringLiteral("at"), Row.At.toString(Qt::ISODate)}};
    // Optional fields are left out rather than sent as empty strings.
    if (!Row.Kind.isEmpty())
        j.insert(QStringLiteral("kind"), Row.Kind);
    if (!Row.Number.isEmpty())
        j.insert(QStringLiteral("number"), Row.Number);
    if (!Row.Text.isEmpty())
        j.insert(QStringLiteral("text"), Row.Text);   // the warning or the error
    return j;
}

// What the journal tells of an API document, as the API answers it. The
// time is that of the print for a printed document (a later repeat changes
// nothing), that of the outcome otherwise.
TApiOutcome RecordedOutcome(const TJournalDocument &Document)
{
    const THistoryRow &row = Document.Row;
    TApiOutcome a;
    // The default time is that of the outcome, and the printed cases below may replace it.
    a.At = row.At.toString(Qt::ISODate);
    a.Number = row.Number;
    switch (row.State) {
    case THistoryRow::Printed:
    case THistoryRow::PrintedWithWarning:
        a.State = TApiOutcome::Printed;
        a.PrinterMsg = Document.Entry.PrinterMsg;
        a.Warning = row.State == THistoryRow::PrintedWithWarning ? row.Text : QString();
        // PrintedAt is the time of the print itself, so a later repeat of the same document does
        // not move it.
        if (Document.PrintedAt.isValid())
            a.At = Document.PrintedAt.toString(Qt::ISODate);
        break;
    case THistoryRow::Failed:
        // The row state alone is Failed for both cases; the journal's Refused flag is what tells a
        // refusal from a failure.
        a.State = Document.Refused ? TApiOutcome::Refused : TApiOutcome::Failed;
        a.Error = row.Text.isEmpty() ? HistoryStateText(row.State) : row.Text;
        break;
    case THistoryRow::Unknown:
    case THistoryRow::Unsettled:
        a.State = TApiOutcome::Unknown;
        // Without text of its own, an unknown or unsettled row takes the state's hint instead of
        // its plain name.
        a.Error = row.Text.isEmpty() ? HistoryStateHint(row.State) : row.Text;
        break;
    }
    return a;
}

// Amount is in ten-thousandths of the unit, the same scale Command divides by 10000. Digits beyond
// the second decimal are cut off, not rounded. Example: 125000 gives "12.50" and 123456 gives
// "12.34".
QString AmountText(qint64 Amount)
{
    return QStringLiteral("%1.%2").arg(Amount / 10000).arg((Amount % 10000) / 100, 2, 10, QLatin1Char('0'));
}

} // namespace

// The journal index comes from TJournalIndex::Of for the journal file in DataDir. The engine
// writes through that same index, so reads here see its records.
TApiBridge::TApiBridge(TPrintJob &Job, QString DataDir, std::function<void(const QString &)> Log)
    : FJob(Job), FLog(std::move(Log)),
      FJournal(TJournalIndex::Of(QDir(DataDir).filePath(QLatin1String(kPrintedJournalFile))))
{
}

void TApiBridge::Log(const QString &Text)
{
    // An empty Log function makes logging a no-op.
    if (FLog)
        FLog(Text);
}

// ---------------------------------------------------------------- status and requests

QJsonObject TApiBridge::Status()
{
    const TJobSettings s = FJob.Settings();
    const TPrintJob::TJobState state = FJob.State();
    const int queued = FJob.QueuedSteps();
    // The engine counts as busy while a job is in any state but idle, while steps are queued, or
    // while a step runs. Any one of the three is enough.
    const bool busy = state != TPrintJob::jsIdle || queued > 0 || FJob.StepRunning();
    // The newest single history row, with no lower time bound. lastDocument becomes JSON null when
    // the journal is empty.
    const QJsonArray last = History(1, {});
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
        {QStringLiteral("lastDocument"), last.isEmpty() ? QJsonValue() : last.first()}};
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
        // A decoding failure throws; its text becomes the 422 message.
        d.XML = DecodeSaleDocument(XmlBytes);
    } catch (const std::exception &e) {
        return Invalid(ErrorText(e));
    }
    const TSaleRead read = ReadSaleDocument(d.XML);
    // NotXML, TooLarge and NotASale are rejected at once. None and Content go on, and a Content
    // fault can still be rejected below when no document was read.
    switch (read.Fault) {
    case TSaleFault::NotXML:
        return Invalid(QStringLiteral("Dokument nie jest poprawnym XML: ") + read.Error);
    case TSaleFault::TooLarge:
    case TSaleFault::NotASale:
        return Invalid(read.Error);
    case TSaleFault::None:
    case TSaleFault::Content:
        break;
    }
    d.Id = read.DocumentID;
    // The id is checked before the content, so a bad id is what gets reported even when the
    // content is faulty too.
    if (const QString problem = ApiIdProblem(d.Id); !problem.isEmpty())
        return Invalid(problem);
    // The rates and the line width wait for the printer; everything else is
    // checked now.
    if (!read.Document)
        return Invalid(read.Error);
    return d;
}

void TApiBridge::Print(const TApiDocument &Document, std::function<void()> Started,
                       std::function<void(const TApiOutcome &)> Done)
{
    // The id is copied because the callback runs later on the engine thread, after Document may be
    // gone.
    const QString id = Document.Id;
    FJob.PrintDocument(
        Document.XML, QLatin1String(kClient), QLatin1String(kJournalSourceApi), std::move(Started),
        [this, id, Done = std::move(Done)](const TPrintJob::TDocumentResult &o) {
            TApiOutcome a;
            // The callback's own time stands only when the journal has no matching record.
            a.At = QDateTime::currentDateTime().toString(Qt::ISODate);
            a.Repeated = o.Repeated;
            a.Error = o.Result.Error;
            // A refusal is decided before the print outcome, which is not consulted for it.
            if (o.Refused) {
                a.State = TApiOutcome::Refused;
                Log(QStringLiteral("API: dokument %1 odrzucony – %2").arg(id, a.Error));
            } else {
                switch (o.Result.Outcome()) {
                case TPrintOutcome::Printed:
                case TPrintOutcome::PrintedWithWarning:
                    a.State = TApiOutcome::Printed;
                    a.PrinterMsg = o.Result.PrinterMsg;
                    // Without a number from the result, it is read from the printer's message.
                    a.Number = o.Result.Number.isEmpty() ? PrinterNumberOf(a.PrinterMsg) : o.Result.Number;
                    a.Warning = o.Result.Warning;
                    // A repeated document, already printed before, is not logged as printed a
                    // second time.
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
            // Told as the journal tells it, so that the answer after a
            // restart is this one; the engine's own when the journal could
            // not record it.
            if (const auto recorded = FJournal->Document(QLatin1String(kClient), id)) {
                // The journal's answer is kept only when its state matches the engine's. The
                // Repeated flag still comes from the engine, because RecordedOutcome never sets
                // it.
                TApiOutcome r = RecordedOutcome(*recorded);
                if (r.State == a.State) {
                    r.Repeated = a.Repeated;
                    a = r;
                }
            }
            // Done may be empty; the outcome is then only logged.
            if (Done)
                Done(a);
        });
}

QJsonArray TApiBridge::History(int Limit, const QDateTime &Since)
{
    QJsonArray out;
    // Rows come from the journal index's Latest with the caller's Limit and Since, each turned
    // into the history tab's JSON shape.
    for (const THistoryRow &row : FJournal->Latest(Limit, Since))
        out.append(HistoryJson(row));
    return out;
}

std::optional<TApiOutcome> TApiBridge::Recorded(const QString &Id)
{
    const auto recorded = FJournal->Document(QLatin1String(kClient), Id);
    // No journal record for client "api" with this id gives nullopt.
    return recorded ? std::optional<TApiOutcome>(RecordedOutcome(*recorded)) : std::nullopt;
}

// ---------------------------------------------------------------- commands

void TApiBridge::Command(TApiCommand Command, qint64 Amount, std::function<void(const TApiCommandResult &)> Done)
{
    // The step runs on the engine thread and done runs afterwards, so both hold these results
    // through shared pointers. Each call gets its own pair.
    const auto cash = std::make_shared<double>(0);
    const auto sent = std::make_shared<bool>(false);
    // Sent is reported true only when the daily report returned urSent and no error came back. The
    // cash value is non-zero only after the Cash command.
    const auto done = [Done, cash, sent](const QString &Error) {
        if (Done)
            Done(TApiCommandResult{Error, *cash, *sent && Error.isEmpty()});
    };
    // A payment the printer accepted is done; the drawer is only told.
    const auto drawer = [this](TvlFiscalizer &Printer) {
        try {
            Printer.OpenDrawer();
        } catch (const std::exception &e) {
            Log(QStringLiteral("Szuflada: ") + ErrorText(e));
        }
    };
    // Example: an Amount of 125000 is sent to the printer as 12.5.
    const double value = double(Amount) / 10000;
    switch (Command) {
    case TApiCommand::DailyReport:
        FJob.PrinterCommand(QStringLiteral("API: raport dobowy"),
                            [sent](TvlFiscalizer &P) { *sent = P.DailyReport() == urSent; }, done);
        return;
    case TApiCommand::Drawer:
        // Unlike the drawer opened after a payment, errors here are not caught in the step.
        FJob.PrinterCommand(QStringLiteral("API: otwarcie szuflady"), [](TvlFiscalizer &P) { P.OpenDrawer(); }, done);
        return;
    case TApiCommand::Cash:
        FJob.PrinterCommand(QStringLiteral("API: stan kasy"), [cash](TvlFiscalizer &P) { *cash = P.ReadCash(); }, done);
        return;
    case TApiCommand::CashIn:
        FJob.PrinterCommand(QStringLiteral("API: wpłata gotówki ") + AmountText(Amount),
                            [value, drawer](TvlFiscalizer &P) {
                                // PayIn comes first; when it throws, the drawer is not opened.
                                P.PayIn(value);
                                drawer(P);
                            },
                            done);
        return;
    case TApiCommand::CashOut:
        // Paid out once the printer accepted the amount: then the drawer.
        FJob.PrinterCommand(QStringLiteral("API: wypłata gotówki ") + AmountText(Amount),
                            [value, drawer](TvlFiscalizer &P) {
                                // The drawer opens only after PayOut returned, that is, after the
                                // printer accepted the amount.
                                P.PayOut(value);
                                drawer(P);
                            },
                            done);
        return;
    }
}

} // namespace velmora
