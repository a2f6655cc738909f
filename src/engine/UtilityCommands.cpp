/*
 * Carries out the window's printer utilities on the printer of TPrinterSession. It writes to the
 * log through TEngineOutput::Log, reports to the window through Tell, and calls back into the
 * engine through the THooks given at construction. Most commands first ask FSession.ForCommand()
 * and stop when it returns false. The test receipt goes through TPrintOnce rather than straight to
 * the printer.
 */
#include "engine/UtilityCommands.h"

#include "engine/ErrorText.h"
#include "engine/AccessAdvice.h"
#include "engine/CashAmount.h"
#include "engine/PrintJob.h"
#include "engine/PrintOnce.h"
#include "engine/PrinterSession.h"
#include "fiscal/Fiscalizer.h"
#include "support/Numbers.h"
#include "support/Text.h"

namespace velmora {

TUtilityCommands::TUtilityCommands(TPrinterSession &Session, TPrintOnce &Once, TEngineOutput &Output, THooks Hooks)
    : FSession(Session), FOnce(Once), FOutput(Output), FHooks(std::move(Hooks))
{
}

void TUtilityCommands::DailyReport()
{
    FHooks.SetPolling(false);
    FOutput.Log(QStringLiteral("Raport dobowy"));
    if (!FSession.ForCommand())
        return;
    FSession.Printer().DailyReport();
    // The report is followed by a request to the cashier to check the report's date on the
    // printer.
    FOutput.Tell(TEventKind::NeedsCashier, QStringLiteral("Proszę potwierdzić poprawność daty raportu na drukarce"));
    FHooks.SetPolling(true);
}

void TUtilityCommands::OpenDrawer()
{
    FOutput.Log(QStringLiteral("Szuflada"));
    if (FSession.ForCommand())
        FSession.Printer().OpenDrawer();
}

void TUtilityCommands::CashState()
{
    FOutput.Log(QStringLiteral("Stan kasy"));
    if (!FSession.ForCommand())
        return;
    // ReadCash gives złoty as a double and FormatZloty takes grosze, so the value is rounded to
    // hundredths: 12.345 gives qRound64(1234.5) = 1235.
    const double x = FSession.Printer().ReadCash();
    FOutput.Tell(TEventKind::Information, QStringLiteral("Stan gotówki w kasie: ") + FormatZloty(qRound64(x * 100)));
}

void TUtilityCommands::PayCash(qint64 Amount, bool In)
{
    FHooks.SetPolling(false);
    // An amount of zero or less skips the payment and the drawer, but polling is still switched
    // back on.
    if (Amount > 0) {
        if (!FSession.ForCommand())
            return;
        TvlFiscalizer &printer = FSession.Printer();
        // The drawer opens for cash the printer has taken: a refused
        // pay-out (more than the drawer holds) leaves it shut.
        if (In)
            printer.PayIn(double(Amount) / 10000);
        else
            printer.PayOut(double(Amount) / 10000);
        // Rounds half up from 1/10000 to grosze: 1250050 (125.005 zł) gives (1250050 + 50) / 100 =
        // 12501, which is 125.01 zł.
        const QString done = (In ? QStringLiteral("Wpłacono do kasy ") : QStringLiteral("Wypłacono z kasy ")) +
                             FormatZloty((Amount + 50) / 100);
        FOutput.Log(done);
        QString drawer;
        // The payment is already made, so a drawer that fails to open turns the report into Failed
        // but leaves the payment as it is.
        try {
            printer.OpenDrawer();
        } catch (const std::exception &e) {
            drawer = ErrorText(e);
        }
        if (drawer.isEmpty())
            FOutput.Tell(TEventKind::Information, done);
        else
            FOutput.Tell(TEventKind::Failed, done + QStringLiteral(", ale nie udało się otworzyć szuflady: ") + drawer);
    }
    FHooks.SetPolling(true);
}

void TUtilityCommands::DetectPrinter()
{
    FHooks.SetWorking(true);
    OnLeave stop{[this] { FHooks.SetWorking(false); }};
    TvlFiscalizer &printer = FSession.Printer();
    const bool found = printer.DetectPrinterSettings();
    // Noted whether or not a printer was found.
    FSession.NoteDetected();
    if (!found) {
        // Serial devices this account may not open were never searched.
        QString text = QStringLiteral("Nie znaleziono drukarki fiskalnej");
        // Adds a line for every enumerated device for which SerialPortAdvice has a hint.
        const TStringListRecord devices = printer.EnumDevices();
        for (int i = 0; i < devices.Count(); ++i)
            if (const QString advice = SerialPortAdvice(devices.Lines(i)); !advice.isEmpty())
                text += QStringLiteral("\n") + advice;
        FOutput.Tell(TEventKind::Failed, text);
        return;
    }
    FHooks.PrinterDetected(int(printer.Protocol()), printer.Port(), printer.Version());
}

void TUtilityCommands::PrintTestReceipt(const TJobSettings &Settings)
{
    FOutput.Log(QStringLiteral("Wydruk paragonu 1gr."));
    TReceiptOptions options;
    options.AutoDisconnect = Settings.AutoDisconnect;
    options.Barcode = Settings.Barcode;
    options.PrintSymbol = Settings.PrintSymbol;
    // Through print-once like every fiscal document: its intent moves the
    // counter in the journal's sight, so a sale left unsettled before it is
    // not taken for printed by this receipt's number.
    const TReceiptResult r = FOnce.Print(TReceiptDocument::TestDocument(), FHooks.ClientID(),
                                         QString::fromLatin1(kJournalSourceTest), options, false);
    // In the history beside its intent, which has no id either.
    TReceiptResult noted = r;
    // Only the copy sent to the hook loses its id; the reports below use r as returned.
    noted.DocumentID.clear();
    FHooks.Finished(noted, QString::fromLatin1(kJournalSourceTest));
    if (r.Printed) {
        const QString text = QStringLiteral("Wydrukowano paragon o numerze: ") + r.PrinterMsg;
        FOutput.Log(text);
        FOutput.Tell(TEventKind::Printed, text);
    } else {
        FOutput.Log(QStringLiteral("Błąd wydruku paragonu : ") + r.Error);
    }
    // Checked on its own, apart from Printed, so an error that comes with a printed receipt is
    // still shown. Unknown selects the Unknown event kind.
    if (!r.Error.isEmpty())
        FOutput.Tell(r.Unknown ? TEventKind::Unknown : TEventKind::Failed, r.Error);
}

void TUtilityCommands::ProtocolChanged()
{
    // Drops the link made with the old protocol and records that the settings changed.
    FSession.Disconnect();
    FSession.SetState(TPrinterState::SettingsChanged);
}

} // namespace velmora
