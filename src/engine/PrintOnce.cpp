#include "engine/PrintOnce.h"

#include "engine/ErrorText.h"
#include "engine/DataFolder.h"
#include "engine/PrinterSession.h"
#include "fiscal/Fiscalizer.h"
#include "support/Text.h"

#include <optional>
#include <stdexcept>

namespace velmora {

namespace {

// A print cut off before whose number before it the printer never gave: no
// counter can settle it. The intent is closed with this error, so the next
// hand-out prints (the cashier is asked to look at the last printout).
QString UndecidedPrint(const QString &DocumentID)
{
    return QStringLiteral("Nie można ustalić, czy dokument %1 został wydrukowany przed przerwaniem programu: "
                          "drukarka nie podała numeru ostatniego dokumentu. Sprawdź ostatni wydruk na drukarce; "
                          "jeśli dokumentu na nim nie ma, zleć wydruk ponownie.")
        .arg(DocumentID);
}

// The printer's counter now says nothing of it (none, or lower than before
// the print): the outcome stays unknown and the next hand-out asks again.
QString UnsettledByCounter(const QString &DocumentID, const QString &Before, const QString &After)
{
    const QString now = After.trimmed().isEmpty() ? QStringLiteral("brak numeru")
                                                   : QStringLiteral("numer %1").arg(After.trimmed());
    return QStringLiteral("Nie można ustalić, czy dokument %1 został wydrukowany: licznik drukarki (%2) nie jest dalej "
                          "niż przed wydrukiem (numer %3). Sprawdź ostatni wydruk na drukarce; przy ponownym "
                          "przekazaniu program znów sprawdzi licznik.")
        .arg(DocumentID, now, Before.trimmed());
}

} // namespace

TPrintOnce::TPrintOnce(TPrinterSession &Session, TEngineOutput &Output, QString JournalPath)
    : FSession(Session), FOutput(Output), FJournalPath(std::move(JournalPath))
{
}

TJournalEntry TPrintOnce::Known(const QString &Client, const QString &DocumentID) const
{
    return TPrintedJournal(FJournalPath).Find(Client, DocumentID);
}

QString TPrintOnce::TakeKind()
{
    QString kind;
    kind.swap(FKind);
    return kind;
}

TReceiptResult TPrintOnce::Print(const QString &XML, const QString &Client, const QString &Source,
                                 const TReceiptOptions &Options, bool Keyed)
{
    return Print(ReadSaleDocument(XML), Client, Source, Options, Keyed);
}

TReceiptResult TPrintOnce::Print(const TSaleRead &Read, const QString &Client, const QString &Source,
                                 const TReceiptOptions &Options, bool Keyed)
{
    // A document printed before, whose feedback never reached the cloud (the
    // program stopped in between), is only reported again: a second fiscal
    // print would be a second sale.
    FSettledAsPrinted = false;
    TPrintedJournal journal(FJournalPath, Source);
    const QString documentID = Keyed ? Read.DocumentID : QString();
    const TJournalEntry known = journal.Find(Client, documentID);
    TReceiptResult r;
    if (known.State == TJournalEntry::Printed) {
        r.Printed = true;
        r.DocumentID = documentID;
        r.PrinterMsg = known.PrinterMsg;
        FOutput.Log(QStringLiteral("Dokument ") + documentID + QStringLiteral(" był już wydrukowany (") +
                    r.PrinterMsg + QStringLiteral(") – ponowne przesłanie informacji zwrotnej"));
        return r;
    }
    if (const QString refusal = PrintRefusal(FJournalPath); !refusal.isEmpty()) {
        // Without its record a sale could be printed twice: nothing is sent.
        r.DocumentID = documentID;
        r.Error = refusal;
        return r;
    }
    FOutput.Log(QStringLiteral("Drukowanie paragonu:\r\n"));
    const auto journalError = [&](const QString &DocumentID) {
        const QString text =
            QStringLiteral("Nie można zapisać dziennika wydrukowanych dokumentów: ") + journal.ErrorString();
        FOutput.Log(text);
        FOutput.ErrorFile(text, DocumentID);
        return text;
    };
    TvlFiscalizer &printer = FSession.Printer();
    // The record goes to disk the moment the printer accepted the fiscal
    // close, before the drawer and the feedback.
    bool recorded = false;
    const auto record = [&](const TReceiptResult &printed) {
        if (recorded || documentID.isEmpty())
            return;
        recorded = true;
        if (!journal.Add(Client, documentID, printed.PrinterMsg))
            journalError(documentID);
    };
    // Right before the document begins: an interrupted print of it is
    // settled by the counter first, then its intent is recorded.
    bool settling = known.State == TJournalEntry::Interrupted;
    bool begun = false;
    const auto begin = [&](bool invoice) -> std::optional<QString> {
        if (settling) {
            settling = false;
            const QString after = known.NumberAfter ? *known.NumberAfter : printer.LastDocumentNumber(known.Invoice);
            // Only a counter that went forward proves the print; one that
            // reads lower, or none, proves nothing: the outcome stays
            // unknown, and the next hand-out asks again.
            if (known.LastNumber.trimmed().isEmpty())
                throw std::runtime_error(UndecidedPrint(documentID).toStdString());
            const TCounterMove move = CounterMove(known.LastNumber, after);
            if (move == cmUnsettled)
                throw EOutcomeUnknown(UnsettledByCounter(documentID, known.LastNumber, after));
            if (move == cmForward) {
                FOutput.Log(QStringLiteral("Dokument ") + documentID +
                            QStringLiteral(" wydrukowano przed przerwaniem programu (numer ") + after +
                            QStringLiteral(") – bez ponownego wydruku"));
                FSettledAsPrinted = true;
                return after;
            }
            FOutput.Log(QStringLiteral("Dokument ") + documentID +
                        QStringLiteral(" nie został wydrukowany przed przerwaniem programu – drukowanie"));
        }
        const QString last = printer.LastDocumentNumber(invoice);
        if (!journal.AddIntent(Client, documentID, invoice, last))
            throw std::runtime_error(journalError(documentID).toStdString());
        begun = true;
        return std::nullopt;
    };
    try {
        if (Read.Document) {
            r = PrintDocument(*Read.Document, Options, record, begin);
        } else {
            // Refused as it was read: nothing reached the printer.
            r.DocumentID = Read.DocumentID;
            r.Error = Read.Error;
        }
    } catch (const std::exception &e) {
        r.Error = ErrorText(e);   // the cloud hears of every attempt, also one that broke off
    }
    FOutput.Log(r.Printed ? QStringLiteral("Drukowanie paragonu: OK:\r\n") : QStringLiteral("Drukowanie paragonu: błąd\r\n"));
    if (r.Printed)
        record(r);
    // The cloud hears of the failure; a later hand-out prints afresh. A
    // cut-off print the printer could not settle stays open, and so does
    // one whose close went unconfirmed with the counter unreadable: the
    // next hand-out settles it by the counter before printing.
    else if (r.Outcome() == TPrintOutcome::Unknown)
        FOutput.Log(QStringLiteral("Dokument ") + documentID +
                    QStringLiteral(" – nie wiadomo, czy został wydrukowany; zostanie rozstrzygnięty przed ponownym wydrukiem"));
    else if (!documentID.isEmpty() && (begun || (known.State == TJournalEntry::Interrupted && !settling)) &&
             !journal.AddFailed(Client, documentID))
        journalError(documentID);
    return r;
}

TReceiptResult TPrintOnce::PrintDocument(const TSaleDocument &Document, const TReceiptOptions &Options,
                                         TReceiptDocument::TPrintedProc OnPrinted,
                                         TReceiptDocument::TBeginProc OnBeginning)
{
    TReceiptDocument document(
        FSession.Printer(), Options, [this](const QString &Text) { FOutput.Log(Text); },
        [this] { FSession.Ensure(); }, [this] { FSession.Disconnect(); });
    document.SetOnPrinted(std::move(OnPrinted));
    // The kind is noted for the status line and the history.
    FKind.clear();
    document.SetOnBeginning([this, begin = std::move(OnBeginning)](bool Invoice) -> std::optional<QString> {
        FKind = Invoice ? QStringLiteral("invoice") : QStringLiteral("receipt");
        return begin(Invoice);
    });
    FSession.SetState(TPrinterState::Printing);
    OnLeave settled{[this] { FSession.NoteConnection(); }};
    return document.Print(Document);
}

} // namespace velmora
