/*
 * Turns the generic fiscal-printer calls of TvlFiscalPrinter into Posnet text commands. Each
 * command is its name followed by fields, each a TAB, a two-letter name and a value, sent through
 * SendCommand, whose second argument says whether the answer is waited for. Replies are read field
 * by field with ReplyField and turned into integers, hundredths and dates by the local helpers.
 * Most overrides first call the base method, which records the cashier, products, containers,
 * payments or customer, and then send their command; CloseDocument reads that recorded state back.
 * A receipt or invoice is begun, filled with lines, containers, discounts and payments, then
 * closed, and the close returns the printer's document number; tax rates read at Connect map a
 * percentage to the rate index used by product lines and daily totalizers.
 */
#include "drivers/PosnetPrinter.h"
#include "drivers/PosnetWire.h"

#include "fiscal/Fiscalizer.h"
#include "support/Text.h"

#include <cmath>

namespace velmora {

namespace {

// One field of a command: TAB, its two-letter name and the value, made safe
// for the frame.
QString Field(const char *Name, const QString &Value)
{
    // Only this text form passes the value through PosnetValue; Field("na", "Milk") gives TAB
    // "naMilk" with the value made fit for the frame.
    return QChar(PosnetTAB) + QLatin1String(Name) + PosnetValue(Value);
}

// Numbers need no cleaning and go in as QString::number writes them, so Field("fh", 0) gives TAB
// "fh0".
QString Field(const char *Name, qint64 Value)
{
    return QChar(PosnetTAB) + QLatin1String(Name) + QString::number(Value);
}

// The Qt pattern decides the layout: WritePrinterDate passes "yyyy-MM-dd;HH:mm", which joins date
// and time with a semicolon.
QString DateText(TDateTime Value, const QString &Format)
{
    return FromTDateTime(Value).toString(Format);
}

// A whole number of a reply field; empty or not a number raises.
qint64 ReplyInteger(const QString &Text)
{
    // Base 10 with no trimming: " 12", "12.5" or an empty text from a missing field all raise
    // instead of giving 0.
    bool ok = false;
    const qint64 v = Text.toLongLong(&ok, 10);
    if (!ok)
        throw EFiscalError(QStringLiteral("'%1' is not a valid integer value").arg(Text));
    return v;
}

Currency Hundredths(const QString &Text)
{
    // The reply's whole number of hundredths is multiplied by 100 to form Currency's raw value, so
    // "1234" becomes raw 123400.
    return Currency::FromRaw(ReplyInteger(Text) * 100);
}

// The printer's date texts: "2024-03-01", "2024-03-01 12:30", with seconds or
// a day-first order as a printer may keep them.
TDateTime ReplyDate(const QString &Text)
{
    // Tried in this order and the first valid parse wins; each ordering is tried with seconds,
    // with minutes and as a date alone.
    static const char *const formats[] = {
        "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd",
        "dd-MM-yyyy HH:mm:ss", "dd-MM-yyyy HH:mm", "dd-MM-yyyy",
        "dd.MM.yyyy HH:mm:ss", "dd.MM.yyyy HH:mm", "dd.MM.yyyy",
    };
    // Trimmed so that padding around the field does not make every format fail.
    const QString text = Text.trimmed();
    for (const char *format : formats) {
        const QDateTime when = QDateTime::fromString(text, QLatin1String(format));
        // fromString gives an invalid value unless the whole text fits the pattern; a date-only
        // match yields midnight.
        if (when.isValid())
            return ToTDateTime(when);
    }
    // The message quotes the text as received, before trimming.
    throw EFiscalError(QStringLiteral("'%1' is not a valid date and time").arg(Text));
}

} // namespace

// pmTransfer and pmAccount both send "8"; a value outside the switch falls back to "0", the same
// as cash.
QString PosnetPaymentForm(TPaymentMethod Method)
{
    switch (Method) {
    case pmCash: return QStringLiteral("0");
    case pmCard: return QStringLiteral("2");
    case pmCheque: return QStringLiteral("3");
    case pmVoucher: return QStringLiteral("4");
    case pmCredit: return QStringLiteral("5");
    case pmTransfer: return QStringLiteral("8");
    case pmAccount: return QStringLiteral("8");
    case pmForeign: return QStringLiteral("6");
    }
    return QStringLiteral("0");
}

// A kind outside the switch falls back to "2"; Report then prefixes another "2".
QString PosnetReportNumber(TReportKind Kind)
{
    switch (Kind) {
    case rkDelayedTransactions: return QStringLiteral("2");
    case rkCashier: return QStringLiteral("4");
    case rkPayments: return QStringLiteral("5");
    case rkShift: return QStringLiteral("26");
    case rkCheckoutCashier: return QStringLiteral("28");
    case rkCounters: return QStringLiteral("30");
    }
    return QStringLiteral("2");
}

// The invoice counter "fn" or receipt counter "bn" is read, and "hn" of the same reply is used
// when that field is empty or missing.
QString PosnetDocumentNumber(const QString &Reply, bool Invoice)
{
    const QString number = TvlPosnetPrinter::ReplyField(Reply, Invoice ? QStringLiteral("fn") : QStringLiteral("bn"));
    return number.isEmpty() ? TvlPosnetPrinter::ReplyField(Reply, QStringLiteral("hn")) : number;
}

void RegisterPosnetPrinter()
{
    // The factory makes fpPosnet create this driver on demand.
    RegisterPrinterClass(fpPosnet, [] { return std::make_unique<TvlPosnetPrinter>(); });
}

QString TvlPosnetPrinter::Text(const QString &Value)
{
    return CleanText(Value, true);
}

// ---- connection and printer data ----

bool TvlPosnetPrinter::Connect()
{
    // Nothing is sent when the base connection fails; after it, the discount type is set and the
    // tax rates are read, so fTaxRates is filled before the first product line.
    if (!TvlFiscalPrinter::Connect())
        return false;
    SendCommand(QStringLiteral("discounttypeset") + Field("dt", 1), true);
    ReadTaxRates();
    return true;
}

QString TvlPosnetPrinter::ReadVersion()
{
    const QString reply = SendCommand(QStringLiteral("sid"), true);
    // Name "nm" and version "vr" joined by a space; trimming removes the space when either is
    // missing. fVersion is set before the base ReadVersion runs.
    fVersion = (ReplyField(reply, QStringLiteral("nm")) + ' ' + ReplyField(reply, QStringLiteral("vr"))).trimmed();
    TvlFiscalPrinter::ReadVersion();
    return fVersion;
}

void TvlPosnetPrinter::ReadTaxRates()
{
    const QString reply = SendCommand(QStringLiteral("vatget"), true);
    // An empty vatget reply raises instead of leaving fTaxRates empty.
    if (reply.isEmpty())
        throw EFiscalError(QStringLiteral("Transmission error"));
    fTaxRates.clear();
    // The text up to the first TAB is skipped, the rest split on TAB; each field loses its
    // two-letter name and its decimal comma, so a field "xx23,00" is kept as "23.00".
    const QStringList fields = reply.mid(reply.indexOf(QChar(PosnetTAB)) + 1).split(QChar(PosnetTAB));
    // At most seven rates are kept, and a rate's position in the list is the index sent as "vt" (0
    // for A).
    for (int i = 0; i < 7 && i < fields.size(); ++i) {
        const QString rate = fields[i].mid(2).replace(',', '.');
        DoLog(QStringLiteral("PTU: ") + rate);
        fTaxRates << rate;
    }
}

void TvlPosnetPrinter::WritePrinterDate(TDateTime Value)
{
    SendCommand(QStringLiteral("rtcset") + Field("da", DateText(Value, QStringLiteral("yyyy-MM-dd;HH:mm"))), true);
}

TDateTime TvlPosnetPrinter::ReadPrinterDate()
{
    const QString reply = SendCommand(QStringLiteral("rtcget"), true);
    // rtcget gives the date and time joined by ';' as rtcset writes them; a space makes
    // "yyyy-MM-dd HH:mm" in ReplyDate match.
    return ReplyDate(ReplyField(reply, QStringLiteral("da")).replace(';', ' '));
}

bool TvlPosnetPrinter::IsInTransaction()
{
    // Only a "to" field of exactly "1" counts; a missing field reads as no transaction.
    return ReplyField(SendCommand(QStringLiteral("strns"), true), QStringLiteral("to")) == QLatin1String("1");
}

QString TvlPosnetPrinter::GetReceiptID()
{
    TvlFiscalPrinter::GetReceiptID();
    // fInvoice picks the counter of the document kind begun last.
    return PosnetDocumentNumber(SendCommand(QStringLiteral("scnt"), true), fInvoice);
}

// Receipts and invoices count apart; the kind asked for, not the last one begun.
QString TvlPosnetPrinter::LastDocumentNumber(bool Invoice)
{
    return PosnetDocumentNumber(SendCommand(QStringLiteral("scnt"), true), Invoice);
}

std::unique_ptr<TFiscalDailyReport> TvlPosnetPrinter::GetLastDailyReportRecord()
{
    // An empty answer means no report record, and null is returned.
    const QString reply = SendCommand(QStringLiteral("fmrecrd"), true);
    if (reply.isEmpty())
        return nullptr;
    // Reads a named field of this one reply; every conversion below raises on a missing or
    // malformed field, so one bad field drops the whole report.
    auto RF = [&](const QString &name) { return ReplyField(reply, name); };
    auto report = std::make_unique<TFiscalDailyReport>();
    report->SetNo(RF(QStringLiteral("no")));
    report->SetDate(ReplyDate(RF(QStringLiteral("da"))));
    report->SetReportDateFrom(ReplyDate(RF(QStringLiteral("ss"))));
    report->SetReportDateTo(ReplyDate(RF(QStringLiteral("se"))));
    report->SetInvoiceCount(int(ReplyInteger(RF(QStringLiteral("fn")))));
    report->SetCanceledInvoiceCount(int(ReplyInteger(RF(QStringLiteral("fl")))));
    report->SetReceiptCount(int(ReplyInteger(RF(QStringLiteral("pn")))));
    report->SetCanceledRecepitCount(int(ReplyInteger(RF(QStringLiteral("cn")))));
    // Every amount of this reply is in hundredths, the cancelled values too.
    report->SetCanceledInvoiceValue(Hundredths(RF(QStringLiteral("fo"))));
    report->SetCanceledRecepitValue(Hundredths(RF(QStringLiteral("ct"))));

    Currency receiptSale, receiptTax, invoiceSale, invoiceTax;
    // Seven totalizers A to G, matching the seven rates ReadTaxRates keeps; a missing rate counts
    // as 0.
    for (int i = 0; i < 7; ++i) {
        // The lower-case letter is the field suffix ("pa", "fa"), the upper-case one the totalizer
        // name.
        const QChar letter('a' + i);
        TTotalizer *t = report->Totalizers().Add();
        t->SetName(QString(letter.toUpper()));
        // 100 marks a tax-free rate and 101 an unused one: no tax in either.
        double rate = i < fTaxRates.size() ? ParseFloatDef(fTaxRates[i], 0) : 0;
        if (rate >= 100)
            rate = 0;
        t->SetRate(rate);
        // Tax is computed here, not read: a rate of 23 gives a share of 0.23, and a receipt sale
        // of 100.00 gets 23.00 tax.
        const Currency share = Currency::FromDouble(rate / 100);
        t->SetReceiptSale(Hundredths(RF(QStringLiteral("p") + letter)));
        t->SetReceiptTax(share * t->ReceiptSale());
        t->SetInvoiceSale(Hundredths(RF(QStringLiteral("f") + letter)));
        t->SetInvoiceTax(share * t->InvoiceSale());
        // These running sums become the report's overall sale and tax figures.
        receiptSale += t->ReceiptSale();
        receiptTax += t->ReceiptTax();
        invoiceSale += t->InvoiceSale();
        invoiceTax += t->InvoiceTax();
    }
    report->SetReceiptSale(receiptSale);
    report->SetReceiptTax(receiptTax);
    report->SetInvoiceSale(invoiceSale);
    report->SetInvoiceTax(invoiceTax);
    return report;
}

// ---- cashier, reports, drawer, display, cash, header ----

void TvlPosnetPrinter::CashierLogIn(int Checkout, const QString &Name)
{
    // A repeated login with the same name, in any letter case, sends nothing and leaves the base
    // state as it is.
    if (Name.compare(fCashier, Qt::CaseInsensitive) == 0)
        return;
    // The base call comes first because the command sends fCashier and fCheckout, not the
    // arguments.
    TvlFiscalPrinter::CashierLogIn(Checkout, Name);
    SendCommand(QStringLiteral("login") + Field("na", fCashier) + Field("nk", fCheckout), true);
}

void TvlPosnetPrinter::CashierLogOut(int Checkout, const QString &Name)
{
    // Logout is sent with the current cashier before the base method runs.
    SendCommand(QStringLiteral("logout") + Field("na", fCashier) + Field("nk", fCheckout), true);
    TvlFiscalPrinter::CashierLogOut(Checkout, Name);
}

void TvlPosnetPrinter::CashierReport(const QString &Name, bool Reset)
{
    // "zr" is 1 for a resetting report; the answer is not waited for.
    SendCommand(QStringLiteral("shiftrep") + Field("sh", Name) + Field("zr", Reset ? 1 : 0), false);
}

void TvlPosnetPrinter::DailyReport()
{
    // The printer asks its operator to confirm the date first: its answer
    // is not waited for, so the report is sent, not known done.
    SendCommand(QStringLiteral("dailyrep"), false);
    SentWithoutAnswer();
}

void TvlPosnetPrinter::MonthlyReport(int Y, int M)
{
    // The month is sent as its first day, zero-padded: Y 2024, M 3 gives "2024-03-01".
    const QString month = QStringLiteral("%1-%2-01").arg(Y).arg(M, 2, 10, QChar('0'));
    SendCommand(QStringLiteral("monthlyrep") + Field("da", month), false);
}

void TvlPosnetPrinter::PeriodicalReport(TDateTime dateStart, TDateTime dateEnd)
{
    // Both bounds as "yyyy-MM-dd"; not waited for, like the other printed reports.
    SendCommand(QStringLiteral("periodicrepbydates") + Field("fd", DateText(dateStart, QStringLiteral("yyyy-MM-dd")))
                    + Field("td", DateText(dateEnd, QStringLiteral("yyyy-MM-dd"))),
                false);
}

void TvlPosnetPrinter::Report(TReportKind Kind)
{
    // The number is "2" plus the kind's code: rkCashier gives "24", rkShift "226". formstart and
    // formend with the same number print the form with no lines between them.
    const QString number = QStringLiteral("2") + PosnetReportNumber(Kind);
    SendCommand(QStringLiteral("formstart") + Field("fn", number) + Field("fh", 0) + Field("al", QString()), true);
    SendCommand(QStringLiteral("formend") + Field("fn", number), true);
}

void TvlPosnetPrinter::OpenDrawer()
{
    SendCommand(QStringLiteral("opendrwr"), true);
}

void TvlPosnetPrinter::Display(const QStringList &Lines)
{
    // One command per line, numbered from 0 in "no" on display 0.
    for (int i = 0; i < Lines.size(); ++i)
        SendCommand(QStringLiteral("dsptxtline") + Field("id", 0) + Field("no", i) + Field("ln", Lines[i]), true);
}

void TvlPosnetPrinter::PayIn(double Value)
{
    // "wp" 1 here and 0 in PayOut is the only difference between paying in and out.
    SendCommand(QStringLiteral("cash") + Field("kw", FormatHundredths(Value)) + Field("wp", 1), true);
}

void TvlPosnetPrinter::PayOut(double Value)
{
    SendCommand(QStringLiteral("cash") + Field("kw", FormatHundredths(Value)) + Field("wp", 0), true);
}

double TvlPosnetPrinter::ReadCash()
{
    const QString reply = SendCommand(QStringLiteral("scashstate"), true);
    // The cash state comes in hundredths: "12345" gives 123.45.
    return double(ReplyInteger(ReplyField(reply, QStringLiteral("cs")))) / 100;
}

void TvlPosnetPrinter::SetHeader(const QStringList &Lines)
{
    // Each line is cleaned on its own and ended by CR LF, the last one too, and all of them go in
    // a single "tx" field.
    QString text;
    for (const QString &line : Lines)
        text += PosnetValue(line) + QStringLiteral("\r\n");
    SendCommand(QStringLiteral("hdrset") + QChar(PosnetTAB) + QStringLiteral("tx") + text, true);
}

QString TvlPosnetPrinter::ReadHeader()
{
    return ReplyField(SendCommand(QStringLiteral("hdrget"), true), QStringLiteral("tx"));
}

void TvlPosnetPrinter::Barcode(const QString &Text)
{
    SendCommand(QStringLiteral("ftrcfg") + Field("bc", Text), true);
}

// ---- document ----

void TvlPosnetPrinter::BeginReceipt(const QString &TaxNo, bool Pharmaceutical)
{
    // trinit opens the printer's transaction after the base method has started the receipt.
    TvlFiscalPrinter::BeginReceipt(TaxNo, Pharmaceutical);
    SendCommand(QStringLiteral("trinit"), true);
}

// Receipts and invoices are cancelled by the same CancelDocument.
void TvlPosnetPrinter::CancelReceipt()
{
    CancelDocument();
}

void TvlPosnetPrinter::CancelInvoice()
{
    CancelDocument();
}

void TvlPosnetPrinter::SendLine(const QString &Name, int Rate, double Qty, double Price, bool Storno)
{
    // "st" is added only for a storno line; the quantity goes last with fFloatPrecision decimals.
    SendCommand(QStringLiteral("trline") + Field("na", Name) + Field("vt", Rate) + Field("pr", FormatHundredths(Price))
                    + (Storno ? Field("st", 1) : QString()) + Field("il", FormatDecimal(fFloatPrecision, Qty)),
                true);
}

void TvlPosnetPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                  double Price, double Value, const QString &Desc, const QString &PLU,
                                  double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    // A negative PTU skips the rate lookup and sends index 5.
    int rate = 5;
    if (PTU >= 0) {
        // The rate with two decimals must equal an entry of fTaxRates, read now if still empty;
        // its position is the index, and no match raises "Invalid tax rate".
        const QString rateText = FormatDecimal(2, PTU);
        DoLog(rateText + QStringLiteral(" = ") + QString::number(PTU, 'g', 15));
        if (fTaxRates.isEmpty())
            ReadTaxRates();
        rate = int(fTaxRates.indexOf(rateText));
        if (rate < 0)
            throw EFiscalError(QStringLiteral("Invalid tax rate"));
    }
    SendLine(Text(Name), rate, Qty, Price, Storno);
}

void TvlPosnetPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, char PTU,
                                  double Price, double Value, const QString &Desc, const QString &PLU,
                                  double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    // The rate letter becomes its index: 'b' gives 'B', so 1.
    SendLine(Text(Name), QChar::fromLatin1(PTU).toUpper().unicode() - 'A', Qty, Price, Storno);
}

void TvlPosnetPrinter::StornoProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                     double Price, double Value, const QString &Desc, const QString &PLU,
                                     double Charge)
{
    TvlFiscalPrinter::StornoProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge);
    // The storno line goes through AddProduct with Storno set, which also runs the base
    // AddProduct.
    AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, true);
}

void TvlPosnetPrinter::SendContainer(bool Returned, double Qty, double Price, bool Storno, int Digits)
{
    // The quantity is sent without its sign; "ne" alone says whether the container is returned.
    SendCommand(QStringLiteral("trpack") + Field("ne", Returned ? 1 : 0) + Field("pr", FormatHundredths(Price))
                    + Field("st", Storno ? 1 : 0) + Field("il", FormatDecimal(Digits, std::fabs(Qty))),
                true);
}

void TvlPosnetPrinter::AddContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::AddContainer(Name, Qty, Price);
    // A zero or negative quantity is sent as a returned container, "ne" 1.
    SendContainer(Qty <= 0, Qty, Price, false, fFloatPrecision);
}

void TvlPosnetPrinter::StornoContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::StornoContainer(Name, Qty, Price);
    SendContainer(Qty <= 0, Qty, Price, true, fFloatPrecision);
}

void TvlPosnetPrinter::Discount(double Value, const QString &Name)
{
    TvlFiscalPrinter::Discount(Value, Name);
    // "rd" 1 marks a discount and 0 a markup, both as one trdiscntbill over the whole bill.
    SendCommand(QStringLiteral("trdiscntbill") + Field("na", Name) + Field("rd", 1)
                    + Field("rw", FormatHundredths(Value)),
                true);
}

void TvlPosnetPrinter::Markup(double Value, const QString &Name)
{
    TvlFiscalPrinter::Markup(Value, Name);
    SendCommand(QStringLiteral("trdiscntbill") + Field("na", Text(Name)) + Field("rd", 0)
                    + Field("rw", FormatHundredths(Value)),
                true);
}

void TvlPosnetPrinter::AddPayment(TPaymentMethod Method, const QString &Name, double Value, double Rate)
{
    TvlFiscalPrinter::AddPayment(Method, Name, Value, Rate);
    // The method maps to its form number in "ty"; the amount in "wa".
    SendCommand(QStringLiteral("trpayment") + Field("ty", PosnetPaymentForm(Method))
                    + Field("wa", FormatHundredths(Value)),
                true);
}

void TvlPosnetPrinter::BeginInvoice(const QString &Symbol, const QString &TaxNo, const QString &PaymentMethod,
                                    const QString &Customer, TDateTime SellDate, TDateTime PaymentDate)
{
    TvlFiscalPrinter::BeginInvoice(Symbol, TaxNo, PaymentMethod, Customer, SellDate, PaymentDate);
    // The symbol fills both "nb" and "nm"; on a printer that is not online the address follows the
    // customer in the same "na" field, CR LF turned into LF first.
    QString command = QStringLiteral("trfvinit") + Field("nb", Symbol) + Field("nm", Symbol) + Field("ni", TaxNo)
                      + QChar(PosnetTAB) + QStringLiteral("na") + PosnetLines(fCustomer);
    if (!fOnlinePrinter)
        command += '\n' + PosnetLines(QString(fAddress).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // This TAB ends the "na" field built by hand above.
    command += QChar(PosnetTAB);
    // Fields "co" and "cm" set to 0 only for a printer that is not online and asked for no copies.
    if (!fOnlinePrinter && fInvoiceCopies == 0)
        command += QStringLiteral("co0\tcm0\t");
    // A payment date that is not positive is replaced by the fixed "Zapłacono" text.
    command += QStringLiteral("pd")
               + (PaymentDate > 0 ? DateText(PaymentDate, QStringLiteral("dd/MM/yyyy")) : Text(QStringLiteral("Zapłacono")))
               + QChar(PosnetTAB);
    // An online printer gets the copy count in "cc"; any other printer gets the payment method in
    // "pt".
    if (fOnlinePrinter)
        command += QStringLiteral("cc") + QString::number(fInvoiceCopies) + QChar(PosnetTAB);
    else
        command += QStringLiteral("pt") + PosnetValue(Text(PaymentMethod)) + QChar(PosnetTAB);
    SendCommand(command, true);
}

QString TvlPosnetPrinter::CloseReceipt(const QString &Symbol, double Charge)
{
    // Charge plays no part; both closes go through CloseDocument.
    Q_UNUSED(Charge);
    return CloseDocument(false, Symbol);
}

QString TvlPosnetPrinter::CloseInvoice(const QString &Symbol, double Charge)
{
    Q_UNUSED(Charge);
    return CloseDocument(true, Symbol);
}

QString TvlPosnetPrinter::CloseDocument(bool Invoice, const QString &Symbol)
{
    if (!Invoice) {
        // A receipt with no products but with containers: trpackinit, then issued and returned
        // containers with two decimals, then the printout's end.
        if (fProducts.IsEmpty()) {
            // Containers alone make no fiscal receipt: the printer lists them
            // on a printout of their own.
            SendCommand(QStringLiteral("trpackinit"), true);
            for (const TContainer &c : fOutContainers)
                SendContainer(false, c.Qty, c.Price, false, 2);
            for (const TContainer &c : fInContainers)
                SendContainer(true, c.Qty, c.Price, false, 2);
            // BeginClose before and DocumentAccepted after the closing command bracket the end of
            // the document on all three paths.
            BeginClose();
            SendCommand(QStringLiteral("trftrend"), true);
            DocumentAccepted();
            // The number is read back with scnt, by the kind in fInvoice.
            return GetReceiptID();
        }
        bool nipSet = false;
        if (!fTaxNo.isEmpty()) {
            // A printer that does not know the command may stay silent: a
            // short wait, then the number goes into the footer.
            const TWaitPhase phase = WaitPhase();
            // The shorter connect wait applies only to trnipset; the earlier phase comes back
            // after a success or a refusal.
            UseWaitPhase(wpConnect);
            fCancelDocumentOnError = false;
            try {
                SendCommand(QStringLiteral("trnipset") + Field("ni", fTaxNo), true);
                // Set only after the printer accepted the number; it decides the footer line at
                // 585.
                nipSet = true;
            } catch (const EPrinterRefused &) {
                // Refused: the number goes into the footer instead.
            }
            UseWaitPhase(phase);
        }
        BeginClose();
        // Document total, issued and returned containers and payments, each in hundredths, go in
        // one trend command.
        SendCommand(QStringLiteral("trend") + Field("to", FormatHundredths(DocumentTotal()))
                        + Field("op", FormatHundredths(OutContainersTotal()))
                        + Field("om", FormatHundredths(InContainersTotal()))
                        + Field("fp", FormatHundredths(PaymentsTotal())) + Field("fe", 0),
                    true);
        DocumentAccepted();
        // The receipt is printed; a footer line the printer refuses is said,
        // and the footer still ends.
        const auto footer = [this](const QString &Command) {
            try {
                SendCommand(Command, true);
            } catch (const EPrinterRefused &e) {
                AddWarning(QStringLiteral("Stopka: ") + e.Message());
            }
        };
        if (!fTaxNo.isEmpty() && !nipSet)
            footer(QStringLiteral("trftrln") + Field("id", 25) + Field("na", QStringLiteral("NIP: ") + fTaxNo));
        footer(QStringLiteral("trftrln") + Field("id", 30) + Field("na", Symbol));
        footer(QStringLiteral("trftrend"));
        return GetReceiptID();
    }

    // An online printer gets one trfvfreedata per additional line; otherwise the lines, each ended
    // by LF, go together into one trfvcomment after "nc" and CR LF.
    if (!fAdditionalLines.isEmpty()) {
        if (fOnlinePrinter) {
            for (const QString &line : fAdditionalLines)
                SendCommand(QStringLiteral("trfvfreedata") + Field("tx", line) + Field("sc", 1), true);
        } else {
            QString joined;
            for (const QString &line : fAdditionalLines)
                joined += line + '\n';
            SendCommand(QStringLiteral("trfvcomment") + QChar(PosnetTAB) + QStringLiteral("nc\r\n")
                            + PosnetLines(Text(joined)),
                        true);
        }
    }
    // Before an online invoice ends, its number, buyer, sell date, payment method, payment date
    // and account number, when set, are sent in this order; a missing buyer tax number goes as
    // "---".
    if (fOnlinePrinter) {
        const QString paymentDate = fPaymentDate > 0 ? DateText(fPaymentDate, QStringLiteral("dd/MM/yyyy"))
                                                     : Text(QStringLiteral("Zapłacono"));
        SendCommand(QStringLiteral("trfvnumber") + Field("nb", Symbol.trimmed()) + Field("sc", 0), true);
        SendCommand(QStringLiteral("trfvbuyer") + QChar(PosnetTAB) + QStringLiteral("na") + PosnetLines(fCustomer)
                        + Field("ni", fTaxNo.isEmpty() ? QStringLiteral("---") : fTaxNo)
                        + QChar(PosnetTAB) + QStringLiteral("ad") + PosnetLines(fAddress) + Field("sc", 0),
                    true);
        SendCommand(QStringLiteral("trfvfreedata")
                        + Field("tx", Text(QStringLiteral("Data sprzedaży")) + QStringLiteral(": ")
                                          + DateText(fSellDate, QStringLiteral("dd/MM/yyyy")))
                        + Field("sc", 1),
                    true);
        SendCommand(QStringLiteral("trfvfreedata")
                        + Field("tx", Text(QStringLiteral("Forma płatności")) + QStringLiteral(": ") + fPaymentMethod)
                        + Field("sc", 1),
                    true);
        SendCommand(QStringLiteral("trfvfreedata")
                        + Field("tx", Text(QStringLiteral("Termin płatności")) + QStringLiteral(": ") + paymentDate)
                        + Field("sc", 1),
                    true);
        if (!fAccountNumber.isEmpty())
            SendCommand(QStringLiteral("trfvfreedata") + Field("tx", fAccountNumber) + Field("sc", 1), true);
    }
    BeginClose();
    // An invoice's trend carries only the document total.
    SendCommand(QStringLiteral("trend") + Field("to", FormatHundredths(DocumentTotal())), true);
    DocumentAccepted();
    return GetReceiptID();
}

} // namespace velmora
