/*
 * Turns each fiscal operation of TvlThermalPrinter into a Thermal command string and reads back
 * what the printer answers. Most methods first call the TvlFiscalPrinter base, whose state
 * (cashier, checkout, payments, containers, totals) the frames then read. SendCommand sends a
 * frame with the check value and the error query, while Transact sends a bare frame. The tax rates
 * read at Connect map a percentage to a letter. fReceiptLineNo numbers sale lines from
 * BeginReceipt or BeginInvoice on, and fTaxNo carries a refused buyer tax number from BeginReceipt
 * into the receipt close, which is retried once when refused.
 */
#include "drivers/ThermalPrinter.h"

#include "drivers/EmarPrinter.h"
#include "fiscal/Fiscalizer.h"
#include "support/Text.h"

#include <QThread>
#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Ends each text field inside a frame; most frames below put it after every name, number or line.
const QString CR = QStringLiteral("\r");

QString Dec2(double Value)
{
    // Every amount and rate goes out with two decimals; AddProduct relies on this text matching
    // the entries of fTaxRates.
    return FormatDecimal(2, Value);
}

// A daily-record walk ends at prefix "25"; a printer that never says so
// must not keep us asking for ever.
constexpr int MaxDailyRecords = 10000;

} // namespace

TvlThermalPrinter::TvlThermalPrinter() = default;
TvlThermalPrinter::~TvlThermalPrinter() = default;

bool TvlThermalPrinter::Connect()
{
    // When the base connect fails, no frame is sent and the rates stay unread.
    if (!TvlFiscalPrinter::Connect())
        return false;
    SendCommand(QStringLiteral("1#e"), false);
    SendCommand(QStringLiteral("1$r"), false);
    // Rates are read once here so AddProduct can map a percentage to a letter without a query per
    // line; a silent printer makes Connect throw after the base connect succeeded.
    ReadTaxRates();
    return true;
}

QString TvlThermalPrinter::ReadVersion()
{
    // fVersion holds the bare "#v" reply, trimmed, before the base ReadVersion runs; whatever
    // fVersion holds afterwards is returned.
    fVersion = Transact(QStringLiteral("#v"), true).trimmed();
    TvlFiscalPrinter::ReadVersion();
    return fVersion;
}

void TvlThermalPrinter::ReadTaxRates()
{
    // A bare frame with Wait; an empty reply means the printer said nothing.
    const QString reply = Transact(QStringLiteral("23#s"), true);
    if (reply.isEmpty())
        throw EFiscalError(QStringLiteral("Transmission error"));
    fTaxRates = ThermalParseTaxRates(reply);
}

void TvlThermalPrinter::OpenDrawer()
{
    // The drawer's frame goes without a check value; the error query after
    // it tells whether the printer opened it.
    Transact(QStringLiteral("1$d"), false);
    // The empty reply text means no data is expected back, so only the printer's error state
    // decides how Conclude ends.
    Conclude(ErrorQueryReply({}), {});
}

void TvlThermalPrinter::Display(const QStringList &Lines)
{
    QString cmd = QStringLiteral("2$d");
    for (int i = 0; i < Lines.size(); ++i)
        cmd += QStringLiteral("line%1=\"%2\" ").arg(i).arg(ThermalSafeText(Lines[i]));
    SendCommand(cmd, false);
}

void TvlThermalPrinter::DailyReport()
{
    SendCommand(QStringLiteral("#r"), false);
}

void TvlThermalPrinter::PeriodicalReport(TDateTime dateStart, TDateTime dateEnd)
{
    // Only the dates of the two values go out, not their times; the checkout number and cashier
    // follow, each ended by CR.
    SendCommand(ThermalPeriodicalReportHead(FromTDateTime(dateStart).date(), FromTDateTime(dateEnd).date()) +
                    QString::number(fCheckout) + CR + fCashier + CR,
                false);
}

void TvlThermalPrinter::MonthlyReport(int Y, int M)
{
    const QDate first(Y, M, 1);
    // Y and M must name a real month. The last day comes from daysInMonth, so M = 2 in a leap year
    // gives day 29.
    const QDate last(Y, M, first.daysInMonth());
    PeriodicalReport(ToTDateTime(first.startOfDay()), ToTDateTime(last.startOfDay()));
}

void TvlThermalPrinter::Report(TReportKind Kind)
{
    SendCommand(QStringLiteral("0;") + ThermalReportCode(Kind) + QStringLiteral("$w"), false);
    // Each report takes two frames in this order: the selection, then the fixed "1;0;0;0;$w".
    SendCommand(QStringLiteral("1;0;0;0;$w"), false);
}

void TvlThermalPrinter::CashierLogIn(int Checkout, const QString &Name)
{
    // The same cashier, compared without case, is not logged in again, so no frame is sent.
    if (Name.compare(fCashier, Qt::CaseInsensitive) == 0)
        return;
    TvlFiscalPrinter::CashierLogIn(Checkout, Name);
    // The name kept by the base is stored back in ThermalLine form; logout, reports, period
    // reports and the close then send that form.
    fCashier = ThermalLine(fCashier);
    SendCommand(QStringLiteral("0#p") + fCashier + CR + QString::number(fCheckout) + CR, false);
}

void TvlThermalPrinter::CashierLogOut(int Checkout, const QString &Name)
{
    // The logout frame goes first, while fCashier and fCheckout still describe the logged-in
    // cashier.
    SendCommand(QStringLiteral("0#q") + ThermalLine(fCashier) + CR + QString::number(fCheckout) + CR, false);
    TvlFiscalPrinter::CashierLogOut(Checkout, Name);
}

void TvlThermalPrinter::CashierReport(const QString &Name, bool Reset)
{
    // Reset picks prefix "0", otherwise "23"; the named cashier is followed by the logged-in one
    // and the checkout.
    SendCommand((Reset ? QStringLiteral("0") : QStringLiteral("23")) + QStringLiteral("#k") +
                    ThermalSafeText(Name) + CR + fCashier + CR + QString::number(fCheckout) + CR,
                false);
}

void TvlThermalPrinter::PayIn(double Value)
{
    // Amounts end with '/', as in every amount field below.
    SendCommand(QStringLiteral("1#i") + Dec2(Value) + '/', false);
}

void TvlThermalPrinter::PayOut(double Value)
{
    SendCommand(QStringLiteral("1#d") + Dec2(Value) + '/', false);
}

double TvlThermalPrinter::ReadCash()
{
    const QString reply = Transact(QStringLiteral("23#s"), true);
    if (reply.isEmpty())
        throw EFiscalError(QStringLiteral("Transmission error"));
    // The cash amount is taken from the "23#s" reply when ThermalCashField finds it there;
    // otherwise "0#t" is sent with its check value and its reply parsed.
    const auto field = ThermalCashField(reply);
    return ThermalParseAmount(field ? *field : SendCommand(QStringLiteral("0#t"), true));
}

void TvlThermalPrinter::SetHeader(const QStringList &Lines)
{
    QString cmd = QStringLiteral("0$f");
    for (const QString &line : Lines)
        cmd += ThermalSafeText(line) + QStringLiteral("\r\n");
    cmd += QChar(0x02D9);   // the byte 0xFF in Windows-1250: end of the header
    SendCommand(cmd, false);
}

QString TvlThermalPrinter::ReadHeader()
{
    // Header reading is not done for this protocol; callers always get an empty string.
    return {};
}

void TvlThermalPrinter::Barcode(const QString &Text)
{
    // Only stored for BarcodeText; no frame is sent.
    fBarcode = Text;
}

void TvlThermalPrinter::WritePrinterDate(TDateTime Value)
{
    // Fields go year;month;day;hour;minute;second, followed by "$c".
    SendCommand(FromTDateTime(Value).toString(QStringLiteral("yyyy;MM;dd;hh;mm;ss")) + QStringLiteral("$c"), false);
}

TDateTime TvlThermalPrinter::ReadPrinterDate()
{
    const QString reply = SendCommand(QStringLiteral("1#c"), true);
    const QStringList f = reply.split(';');
    int v[6] = {};
    // The reply needs at least six ';'-separated integers, the first being the year less 2000 (7
    // gives 2007). The loop stops at the first field that is not a number, and the throw below
    // then covers both that and an impossible date.
    bool ok = f.size() >= 6;
    for (int i = 0; ok && i < 6; ++i)
        v[i] = f[i].trimmed().toInt(&ok);
    const QDateTime when(QDate(2000 + v[0], v[1], v[2]), QTime(v[3], v[4], v[5]));
    if (!ok || !when.isValid())
        throw EFiscalError(QStringLiteral("Invalid printer date: ") + reply);
    return ToTDateTime(when);
}

bool TvlThermalPrinter::IsInTransaction()
{
    return ThermalInTransaction(Transact(QStringLiteral("100;0#s"), true));
}

QString TvlThermalPrinter::GetReceiptID()
{
    // The base call runs for what it does in the base; its result is dropped and the id comes from
    // "50#s".
    TvlFiscalPrinter::GetReceiptID();
    const QString reply = Transact(QStringLiteral("50#s"), true);
    return reply.isEmpty() ? QString() : ThermalReceiptId(reply);
}

std::unique_ptr<TFiscalDailyReport> TvlThermalPrinter::GetLastDailyReportRecord()
{
    std::unique_ptr<TFiscalDailyReport> result;
    // Walks record numbers from 1: a bare frame selects record n, then "27#s" reads it. Prefix
    // "25" or silence ends the walk, each "10" record replaces the previous result, so the last
    // one found is returned, and MaxDailyRecords bounds the walk.
    for (int n = 1; n <= MaxDailyRecords; ++n) {
        Transact(QStringLiteral("26;1#s") + QString::number(n) + '/', false);
        const QString record = Transact(QStringLiteral("27#s"), true);
        if (record.isEmpty() || fLastReplyPrefix == QLatin1String("25"))
            break;
        if (fLastReplyPrefix == QLatin1String("10"))
            result = ThermalParseDailyRecord(record, fTaxRates);
    }
    return result;
}

// ---------------------------------------------------------------- documents

void TvlThermalPrinter::BeginReceipt(const QString &TaxNo, bool Pharmaceutical)
{
    TvlFiscalPrinter::BeginReceipt(TaxNo, Pharmaceutical);
    // Sale lines of the new receipt count from 1 again.
    fReceiptLineNo = 0;
    SendCommand(QStringLiteral("0$h"), false);
    // Cleared so a tax number refused for an earlier receipt cannot reach this receipt's close.
    fTaxNo.clear();
    if (TaxNo.isEmpty())
        return;
    const QString taxNo = ThermalSafeText(TaxNo);
    // Cleared just before the tax-number frame, whose refusal is handled below rather than ending
    // the receipt.
    fCancelDocumentOnError = false;
    try {
        SendCommand(QStringLiteral("100;1$z") + taxNo + CR, false);
    } catch (const EPrinterRefused &) {
        // Refused by the printer: print it in the cashier field of the close.
        fTaxNo = QStringLiteral("NIP: ") + QString(taxNo).remove('-');
    }
}

void TvlThermalPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                   double Price, double Value, const QString &Desc, const QString &PLU,
                                   double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    QString letter;
    // A negative PTU selects letter "F" with no rate lookup.
    if (PTU < 0) {
        letter = QStringLiteral("F");
    } else {
        const QString rate = Dec2(PTU);
        DoLog(rate + QStringLiteral(" = ") + QString::number(PTU, 'g', 15));
        // Rates are read lazily when Connect did not fill them.
        if (fTaxRates.isEmpty())
            ReadTaxRates();
        const int i = int(fTaxRates.indexOf(rate));
        // Only positions 0..6 have a letter; an unknown rate throws before any frame for the line
        // is sent.
        if (i < 0 || i > 6)
            throw EFiscalError(QStringLiteral("Invalid tax rate"));
        letter = TaxLetters[i];
    }
    SendSaleLine(Name, Qty, letter, Price, Value, Storno);
}

void TvlThermalPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, char PTU,
                                   double Price, double Value, const QString &Desc, const QString &PLU,
                                   double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    // The char PTU is itself the letter, sent after ThermalSafeText.
    SendSaleLine(Name, Qty, ThermalSafeText(QString(QChar::fromLatin1(PTU))), Price, Value, Storno);
}

void TvlThermalPrinter::SendSaleLine(const QString &Name, double Qty, const QString &Letter, double Price,
                                     double Value, bool Storno)
{
    // Storno lines go with number 0 and leave the counter alone: sale, storno, sale gives 1, 0, 2.
    const int lineNo = Storno ? 0 : ++fReceiptLineNo;
    SendCommand(QString::number(lineNo) + QStringLiteral("$l") + ThermalLine(CleanText(Name, true)) + CR +
                    FormatDecimal(fFloatPrecision, Qty) + CR + Letter + '/' + Dec2(Price) + '/' + Dec2(Value) + '/',
                false);
}

void TvlThermalPrinter::StornoProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                      double Price, double Value, const QString &Desc, const QString &PLU,
                                      double Charge)
{
    TvlFiscalPrinter::StornoProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge);
    // AddProduct calls the base AddProduct too, so a storno reaches the base twice, once as
    // StornoProduct and once as a storno line.
    AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, true);
}

void TvlThermalPrinter::AddContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::AddContainer(Name, Qty, Price);
    // The sign of Qty picks the code (6 for positive, 10 otherwise) and only its magnitude is
    // sent; StornoContainer uses 7 and 11 the same way.
    SendCommand((Qty > 0 ? QStringLiteral("6") : QStringLiteral("10")) + QStringLiteral("$d") + Dec2(Price) + '/' +
                    CR + FormatDecimal(fFloatPrecision, std::abs(Qty)) + CR,
                false);
}

void TvlThermalPrinter::StornoContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::StornoContainer(Name, Qty, Price);
    SendCommand((Qty > 0 ? QStringLiteral("7") : QStringLiteral("11")) + QStringLiteral("$d") + Dec2(Price) + '/' +
                    CR + FormatDecimal(fFloatPrecision, std::abs(Qty)) + CR,
                false);
}

void TvlThermalPrinter::Discount(double Value, const QString &Name)
{
    TvlFiscalPrinter::Discount(Value, Name);
    SendCommand(QStringLiteral("1$n") + ThermalLine(CleanText(Name, true)) + CR + Dec2(Value) + '/', false);
}

void TvlThermalPrinter::Markup(double Value, const QString &Name)
{
    TvlFiscalPrinter::Markup(Value, Name);
    SendCommand(QStringLiteral("2$n") + ThermalLine(CleanText(Name, true)) + CR + Dec2(Value) + '/', false);
}

void TvlThermalPrinter::AddPayment(TPaymentMethod Method, const QString &Name, double Value, double Rate)
{
    TvlFiscalPrinter::AddPayment(Method, Name, Value, Rate);
    SendCommand(QStringLiteral("1;") + ThermalPaymentCode(Method) + QStringLiteral("$b") + Dec2(Value) + '/' +
                    ThermalLine(CleanText(Name, true)) + CR,
                false);
}

void TvlThermalPrinter::CancelReceipt()
{
    // Receipts and invoices are cancelled by the same "0$e" path.
    CancelDocument();
}

void TvlThermalPrinter::CancelInvoice()
{
    CancelDocument();
}

QString TvlThermalPrinter::CloseReceipt(const QString &Symbol, double Charge)
{
    // The charge is not sent; closing depends only on kind and symbol.
    Q_UNUSED(Charge);
    return CloseDocument(QStringLiteral("receipt"), Symbol);
}

QString TvlThermalPrinter::CloseInvoice(const QString &Symbol, double Charge)
{
    Q_UNUSED(Charge);
    return CloseDocument(QStringLiteral("invoice"), Symbol);
}

QString TvlThermalPrinter::CloseDocument(const QString &Kind, const QString &Symbol)
{
    // An invoice closes with one frame of cash and document totals: no retry and no footer.
    if (Kind == QLatin1String("invoice")) {
        BeginClose();
        SendCommand(QStringLiteral("1;0;$e") + CR + Dec2(CashTotal()) + '/' + Dec2(DocumentTotal()) + '/', false);
        DocumentAccepted();
        return GetReceiptID();
    }

    // On Elzab printers the footer is printed before the close frame, on others after it.
    const bool elzab = fVersion.contains(QLatin1String("elzab"), Qt::CaseInsensitive);
    if (elzab)
        PrintFooterLines(Symbol, false);
    // The version is read again, refreshing fVersion, and decides whether the close uses the full
    // payment form.
    const bool full = ThermalFullPaymentVersion(ReadVersion());

    bool first = true;
    for (;;) {
        TThermalCloseData d;
        d.Checkout = fCheckout;
        // A refused buyer tax number replaces the cashier once; it is cleared at once, so a retry
        // sends the cashier.
        d.CashierField = fTaxNo.isEmpty() ? fCashier : fTaxNo;
        fTaxNo.clear();
        // The snapshot is rebuilt on each pass from the base's payments and containers.
        for (const TPayment &p : fPayments)
            d.Payments.append(p);
        for (const TContainer &c : fOutContainers)
            d.OutContainers.append(c);
        for (const TContainer &c : fInContainers)
            d.InContainers.append(c);
        d.DocumentTotal = DocumentTotal();
        d.CashTotal = CashTotal();
        d.PaymentsTotal = PaymentsTotal();
        d.ChangeTotal = ChangeTotal();
        d.Full = full;
        d.First = first;
        if (first)
            fCancelDocumentOnError = false;
        try {
            BeginClose();
            SendCommand(ThermalCloseCommand(d), false);
            break;
        } catch (const EPrinterRefused &) {
            // Refused twice: the printer did not close the receipt, whether
            // it still holds it open or has dropped it meanwhile.
            if (!first)
                throw;
            first = false;
        }
    }
    DocumentAccepted();
    if (!elzab) {
        // After a retried close, PrintFooterLines sends "12$z" before the footer lines.
        PrintFooterLines(Symbol, first);
        try {
            SendCommand(QStringLiteral("28;0$z"), false);
        } catch (const EFiscalError &e) {
            // A failing "28;0$z" only adds a warning, since the receipt is already accepted.
            AddWarning(QStringLiteral("Stopka: ") + e.Message());
        }
    }
    // Waits 300 ms before asking for the receipt id.
    QThread::msleep(300);
    return GetReceiptID();
}

void TvlThermalPrinter::PrintFooterLines(const QString &Symbol, bool First)
{
    // A document with no products gets no footer lines.
    if (fProducts.IsEmpty())
        return;
    try {
        if (!First)
            SendCommand(QStringLiteral("12$z"), false);
        if (!Symbol.isEmpty())
            SendCommand(QStringLiteral("20;30$z") + ThermalSafeText(Symbol) + CR, false);
        for (const QString &line : fAdditionalLines)
            SendCommand(QStringLiteral("20;25$z") + ThermalSafeText(line) + CR, false);
    } catch (const EFiscalError &e) {
        // The receipt is printed; what the printer left off it is said.
        DoLog(e.Message());
        AddWarning(QStringLiteral("Stopka: ") + e.Message());
    }
}

void TvlThermalPrinter::BeginInvoice(const QString &Symbol, const QString &TaxNo, const QString &PaymentMethod,
                                     const QString &Customer, TDateTime SellDate, TDateTime PaymentDate)
{
    TvlFiscalPrinter::BeginInvoice(Symbol, TaxNo, PaymentMethod, Customer, SellDate, PaymentDate);
    fReceiptLineNo = 0;
    // The invoice number keeps what the frame allows ("FV/7/12/2026");
    // a document without a payment date is due on its sale date.
    const QString symbol = TrimText(ThermalSafeText(Symbol).left(std::max(fRowSize, 0)));
    const QString customer = ThermalLine(fCustomer);
    // Due on PaymentDate when set, else SellDate, else today at midnight.
    TDateTime due = PaymentDate > 0 ? PaymentDate : SellDate;
    if (due <= 0)
        due = ToTDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
    bool retried = false;
    for (;;) {
        // The first try sends "2" with the customer right after the number; the retry sends "1"
        // and moves the customer after "#1". A second refusal is rethrown.
        QString cmd = QStringLiteral("0;") + (retried ? QStringLiteral("1") : QStringLiteral("2")) +
                      QStringLiteral(";1;2;0;0;0;0;0;0;0$h") + symbol + CR;
        if (!retried)
            cmd += customer + QStringLiteral(" ") + CR;
        cmd += CleanText(fAddress, true) + QStringLiteral(" ") + CR + ThermalSafeText(fTaxNo) + CR +
               FromTDateTime(due).toString(QStringLiteral("yyyy-MM-dd")) + CR +
               ThermalLine(CleanText(PaymentMethod, true)) + CR + CR + CR + QStringLiteral("#1") + CR;
        if (retried)
            cmd += customer + CR;
        fCancelDocumentOnError = false;
        try {
            SendCommand(cmd, false);
            break;
        } catch (const EPrinterRefused &) {
            if (retried)
                throw;
            retried = true;
        }
    }
    // Cleared so the tax number left by the base BeginInvoice cannot reach a later receipt close
    // as its cashier field.
    fTaxNo.clear();
}

void RegisterThermalPrinters()
{
    // Each printer kind gets a factory making a fresh driver object.
    RegisterPrinterClass(fpThermal, [] { return std::make_unique<TvlThermalPrinter>(); });
    RegisterPrinterClass(fpEmar, [] { return std::make_unique<TvlEmarPrinter>(); });
}

} // namespace velmora
