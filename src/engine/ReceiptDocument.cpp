/*
 * Prints a sale document on the fiscal printer through the facade. Text or bytes are first read
 * into a TSaleDocument. PrintRead then makes sure the printer is connected and checks the document
 * against the printer's tax rates and line width. It asks the OnBeginning hook whether the
 * document was printed before, then sends the header, lines and payments and closes the receipt or
 * invoice. Finally it reconnects to open the drawer. Reading, connecting, checking and sending
 * failures come back in the result's Error rather than as exceptions, and with AutoDisconnect the
 * printer is disconnected on every return from PrintRead.
 */
#include "engine/ReceiptDocument.h"

#include "engine/ErrorText.h"
#include "engine/DocumentCheck.h"

#include "support/Numbers.h"
#include "support/Text.h"

#include <QLocale>

namespace velmora {

namespace {

// Builds the number plus "/" plus today's date in the system locale's short format, so "123"
// becomes "123/" followed by that date. An empty number, when the printer gave none, yields "-100"
// instead.
QString PrinterMessage(const QString &Number)
{
    return Number.isEmpty() ? QStringLiteral("-100")
                            : Number + QLatin1Char('/') +
                                  QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

} // namespace

TReceiptDocument::TReceiptDocument(TvlFiscalizer &Fiscalizer, const TReceiptOptions &Options, TLogProc Log,
                                   TPrinterProc EnsurePrinter, TPrinterProc DisconnectPrinter)
    : FSL(Fiscalizer), FOptions(Options), FLog(std::move(Log)), FEnsurePrinter(std::move(EnsurePrinter)),
      FDisconnectPrinter(std::move(DisconnectPrinter))
{
    // These defaults let callers pass empty functions. The default ensure connects only when the
    // facade says it is not connected, so a link that is already open is left alone.
    if (!FLog)
        FLog = [](const QString &) {};
    if (!FEnsurePrinter)
        FEnsurePrinter = [this] {
            if (!FSL.Connected())
                FSL.Connect();
        };
    if (!FDisconnectPrinter)
        FDisconnectPrinter = [this] { FSL.Disconnect(); };
}

TReceiptResult TReceiptDocument::Print(const QString &XML)
{
    FLog(QStringLiteral("Drukowanie paragonu"));
    const TSaleRead read = ReadSaleDocument(XML);
    // The read failed. The result carries the id as far as it was read and the reader's error, and
    // since Printed and Unknown stay false, Outcome() is Failed.
    if (!read.Document) {
        // The cloud needs the document's id with any error.
        TReceiptResult r;
        r.DocumentID = read.DocumentID;
        r.Error = read.Error;
        return r;
    }
    return PrintRead(*read.Document);
}

TReceiptResult TReceiptDocument::Print(const TSaleDocument &Document)
{
    FLog(QStringLiteral("Drukowanie paragonu"));
    return PrintRead(Document);
}

TReceiptResult TReceiptDocument::PrintRead(const TSaleDocument &Document)
{
    TReceiptResult r;
    r.DocumentID = Document.ID();
    const TSaleHeader &header = Document.Header();

    // A document sent to a facade that is not connected would vanish without
    // a word and come back as printed, so the printer must be there first.
    struct DisconnectOnLeave {
        TReceiptDocument *self;
        // Runs on every return from PrintRead, from the earliest error to after the drawer. A
        // throwing disconnect is swallowed because an exception leaving a destructor would end the
        // program.
        ~DisconnectOnLeave()
        {
            if (!self->FOptions.AutoDisconnect)
                return;
            try {
                self->FDisconnectPrinter();
            } catch (...) {
            }
        }
    } disconnectOnLeave{this};
    try {
        // With AutoDisconnect the caller's ensure runs even when the facade reports connected, so
        // the link is made fresh for each document. Otherwise it runs only when the link is down.
        if (FOptions.AutoDisconnect || !FSL.Connected())
            FEnsurePrinter();
    } catch (const std::exception &e) {
        r.Error = ErrorText(e);
        return r;
    }
    // Checked again because an ensure can return without throwing and still leave the printer
    // unconnected; the default one just calls Connect.
    if (!FSL.Connected()) {
        r.Error = QStringLiteral("Brak połączonej drukarki");
        return r;
    }
    // The VAT rates and the line width are known only once the printer is.
    const TPrinterTaxRates rates = PrinterTaxRates(FSL.Protocol(), FSL.Network(), FSL.TaxRates());
    // An empty text means the document fits the printer. Any text refuses it before a byte is
    // sent.
    r.Error = CheckSaleForPrinter(Document, rates, FSL.RowSize());
    if (!r.Error.isEmpty())
        return r;

    // The hook runs only after the check, so a document the printer would refuse never reaches it.
    if (FOnBeginning) {
        std::optional<QString> printedBefore;
        try {
            printedBefore = FOnBeginning(Document.Invoice());
        } catch (const EOutcomeUnknown &e) {
            // An earlier print of it the counter cannot settle: still not known.
            r.Unknown = true;
            r.Error = ErrorText(e);
            return r;
        } catch (const std::exception &e) {
            r.Error = ErrorText(e);
            return r;
        }
        // A number from the hook returns a printed result without sending anything or opening the
        // drawer. NotifyPrinted still runs, so the document is recorded under the earlier number.
        if (printedBefore) {
            // The drawer was the sale's business back then; nothing is sent now.
            r.Number = *printedBefore;
            r.PrinterMsg = PrinterMessage(*printedBefore);
            r.Printed = true;
            NotifyPrinted(r);
            return r;
        }
    }

    try {
        // For an invoice, the account line is sent only when the header holds one; the reader
        // keeps an account only when it has more than 25 digits.
        if (header.Invoice) {
            if (!header.Account.isEmpty())
                FSL.InvoiceAccount(QStringLiteral("Nr konta: ") + header.Account);
            FSL.InvoiceAddress(header.Address);
            FSL.BeginInvoice(header.Number, header.TaxNo, header.PaymentForm, header.Customer, header.SellDate,
                             header.PaymentDate);
        } else {
            FSL.BeginReceipt(header.TaxNo, false);
        }
        if (FOptions.Barcode)
            FSL.Barcode(header.Number);
        // Quantity and price go out as doubles. The line value is rounded to two decimals first,
        // so the printer gets grosze.
        for (const TSaleLine &line : Document.Lines())
            FSL.AddProduct(line.PrintedName(FOptions.PrintSymbol), line.Qty.ToDouble(), QStringLiteral("szt"),
                           line.TaxRate, line.Price.ToDouble(), RoundAmount(line.Value, 2).ToDouble(), QString(),
                           QString(), 0, false);
        for (const TSalePayment &payment : Document.Payments())
            FSL.Payment(payment.Method, payment.Name, payment.Value.ToDouble(), 0);
        // The close's number may be empty, and PrinterMessage then gives "-100".
        const QString number =
            header.Invoice ? FSL.CloseInvoice(header.Number, 0) : FSL.CloseReceipt(header.Number, 0);
        r.Number = number;
        r.PrinterMsg = PrinterMessage(number);
        r.Printed = true;
        // The facade reports here what failed after the printer had accepted
        // the close (and a number it did not give).
        r.Warning = FSL.CloseWarning();
    } catch (const EOutcomeUnknown &e) {
        // The close went out but its confirmation did not come back. Printed stays false, and
        // Unknown tells the caller the outcome is open.
        r.Unknown = true;
        r.Error = ErrorText(e);
        return r;
    } catch (const std::exception &e) {
        r.Error = ErrorText(e);
        return r;
    } catch (...) {
        r.Error = QStringLiteral("Nieznany błąd");
        return r;
    }

    // Notified before the drawer, so a drawer failure can never keep a printed document from being
    // recorded.
    NotifyPrinted(r);

    // The facade disconnects by itself after a receipt; the drawer needs the
    // printer back. The document is printed by now, so a drawer that does not
    // open is a warning, not an error.
    QString drawer;
    // Drawer problems only add to Warning: a warning "X" and a failed drawer give "X; Szuflada:
    // …".
    try {
        if (!FSL.Connected())
            FSL.Connect();
        if (FSL.Connected())
            FSL.OpenDrawer();
        else
            drawer = QStringLiteral("Szuflada: Brak połączonej drukarki");
    } catch (const std::exception &e) {
        drawer = QStringLiteral("Szuflada: ") + ErrorText(e);
    }
    if (!drawer.isEmpty()) {
        FLog(drawer);
        r.Warning = r.Warning.isEmpty() ? drawer : r.Warning + QStringLiteral("; ") + drawer;
    }
    return r;
}

// A throwing OnPrinted hook is only logged, because the document is already printed and the result
// must still say so.
void TReceiptDocument::NotifyPrinted(const TReceiptResult &Result)
{
    if (!FOnPrinted)
        return;
    try {
        FOnPrinted(Result);
    } catch (const std::exception &e) {
        FLog(ErrorText(e));
    }
}

// A decode failure logs the same heading as Print and returns a failed result that has no
// DocumentID.
TReceiptResult TReceiptDocument::PrintBytes(const QByteArray &Bytes)
{
    QString text;
    try {
        text = DecodeSaleDocument(Bytes);
    } catch (const std::exception &e) {
        TReceiptResult r;
        FLog(QStringLiteral("Drukowanie paragonu"));
        r.Error = ErrorText(e);
        return r;
    }
    return Print(text);
}

// One piece at 0.01 with a 23 percent rate. Without id_dt and id_dl, IsInvoice takes the defaults
// 0 and 4, which make it a receipt. The payment form has no "got", so the reader pays it by card.
QString TReceiptDocument::TestDocument()
{
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<export type=\"auto\" version=\"1\" table=\"dk_faktury\">\n"
        "  <table name=\"dk_faktury\">\n"
        "    <row>\n"
        "      <field name=\"id\">1</field>\n"
        "      <field name=\"nrdok\">TEST</field>\n"
        "      <field name=\"forma_platnosci\">Platnosc online</field>\n"
        "    </row>\n"
        "  </table>\n"
        "  <table name=\"dk_faktury_pr\">\n"
        "    <row>\n"
        "      <field name=\"id\">1</field>\n"
        "      <field name=\"sztuk\">1</field>\n"
        "      <field name=\"s_cena_brutto\">0.01</field>\n"
        "      <field name=\"stawka_vat\">23</field>\n"
        "      <field name=\"nazwa\">Towar TEST</field>\n"
        "    </row>\n"
        "  </table>\n"
        "</export>\n");
}

} // namespace velmora
