// Driver base: construction, the base parts of the virtual operations, the
// document state and its totals. The link part lives in FiscalLink.cpp.
#include "fiscal/FiscalPrinter.h"

#include "fiscal/PrinterLink.h"

#include "fiscal/ComPort.h"
#include "support/CodePage.h"
#include "support/Text.h"

#include <QTcpSocket>
#include <cmath>

namespace velmora {

namespace {

// Gives an exception's message as text for the log callbacks, reading what() as UTF-8.
QString ExceptionText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Cuts Sum to two decimals by way of Currency, so that every total below that is cut reaches the
// drivers with at most two decimals.
double Cut2(double Sum)
{
    return TruncDecimals(2, Currency::FromDouble(Sum)).ToDouble();
}

} // namespace

// The discount object is made here and never released or replaced in this file, so the fDiscount->
// calls below can rely on it for the object's whole life.
TvlFiscalPrinter::TvlFiscalPrinter()
    : fDiscount(std::make_unique<TDiscount>())
{
}

TvlFiscalPrinter::~TvlFiscalPrinter()
{
    // The qualified call runs the base Disconnect, since a derived override can no longer run once
    // the derived part is gone; exceptions are caught because one leaving a destructor would end
    // the program.
    try {
        TvlFiscalPrinter::Disconnect();
    } catch (const std::exception &e) {
        DoLog(ExceptionText(e));
        DebugLog(ExceptionText(e));
    }
}

// ---- abstract operations ----

void TvlFiscalPrinter::RequestStatus() { throw EAbstractError("RequestStatus"); }
// Each base operation of this group throws EAbstractError named after itself, so a driver that
// leaves one alone fails on its first call instead of doing nothing.
void TvlFiscalPrinter::RequestEnquiry() { throw EAbstractError("RequestEnquiry"); }
QByteArray TvlFiscalPrinter::Checksum(const QByteArray &) { throw EAbstractError("Checksum"); }
void TvlFiscalPrinter::WritePrinterDate(TDateTime) { throw EAbstractError("WritePrinterDate"); }
TDateTime TvlFiscalPrinter::ReadPrinterDate() { throw EAbstractError("ReadPrinterDate"); }
bool TvlFiscalPrinter::IsInTransaction() { throw EAbstractError("IsInTransaction"); }
QString TvlFiscalPrinter::SendCommand(const QString &, bool) { throw EAbstractError("SendCommand"); }
void TvlFiscalPrinter::CashierReport(const QString &, bool) { throw EAbstractError("CashierReport"); }
void TvlFiscalPrinter::Barcode(const QString &) { throw EAbstractError("Barcode"); }
void TvlFiscalPrinter::DailyReport() { throw EAbstractError("DailyReport"); }
std::unique_ptr<TFiscalDailyReport> TvlFiscalPrinter::GetLastDailyReportRecord()
{
    throw EAbstractError("GetLastDailyReportRecord");
}
void TvlFiscalPrinter::MonthlyReport(int, int) { throw EAbstractError("MonthlyReport"); }
void TvlFiscalPrinter::PeriodicalReport(TDateTime, TDateTime) { throw EAbstractError("PeriodicalReport"); }
void TvlFiscalPrinter::Report(TReportKind) { throw EAbstractError("Report"); }
void TvlFiscalPrinter::OpenDrawer() { throw EAbstractError("OpenDrawer"); }
void TvlFiscalPrinter::Display(const QStringList &) { throw EAbstractError("Display"); }
void TvlFiscalPrinter::PayIn(double) { throw EAbstractError("PayIn"); }
void TvlFiscalPrinter::PayOut(double) { throw EAbstractError("PayOut"); }
double TvlFiscalPrinter::ReadCash() { throw EAbstractError("ReadCash"); }
void TvlFiscalPrinter::SetHeader(const QStringList &) { throw EAbstractError("SetHeader"); }
QString TvlFiscalPrinter::ReadHeader() { throw EAbstractError("ReadHeader"); }
void TvlFiscalPrinter::CancelReceipt() { throw EAbstractError("CancelReceipt"); }
QString TvlFiscalPrinter::CloseReceipt(const QString &, double) { throw EAbstractError("CloseReceipt"); }
void TvlFiscalPrinter::CancelInvoice() { throw EAbstractError("CancelInvoice"); }
QString TvlFiscalPrinter::CloseInvoice(const QString &, double) { throw EAbstractError("CloseInvoice"); }

// ---- operations with a base part ----

QString TvlFiscalPrinter::CleanText(const QString &Text, bool Truncate)
{
    // Cleaning is bounded by fRowSize, which is 30 unless SetRowSize changed it.
    return CleanPrinterText(Text, Truncate, fRowSize);
}

QString TvlFiscalPrinter::ReadVersion()
{
    // The driver must have stored the printer's answer in fVersion before this runs; any
    // case-insensitive "online" in it marks an online printer. The empty result is the driver's to
    // replace.
    fOnlinePrinter = fVersion.contains(QLatin1String("online"), Qt::CaseInsensitive);
    return {};
}

void TvlFiscalPrinter::ClearDocument()
{
    // Empties the per-document lists and the discount; cashier, customer, tax number and dates are
    // left for BeginReceipt or BeginInvoice to overwrite.
    fInContainers.Clear();
    fOutContainers.Clear();
    fPayments.Clear();
    fProducts.Clear();
    fAdditionalLines.clear();
    fDiscount->Clear();
}

// Both default to empty, so LastDocumentNumber gives empty text unless a driver overrides them.
QString TvlFiscalPrinter::GetReceiptID() { return {}; }
QString TvlFiscalPrinter::GetInvoiceID() { return {}; }

QString TvlFiscalPrinter::LastDocumentNumber(bool Invoice)
{
    // For an invoice, a non-empty invoice ID wins; otherwise, and for every receipt, the receipt
    // ID is returned.
    if (Invoice) {
        const QString id = GetInvoiceID();
        if (!id.isEmpty())
            return id;
    }
    return GetReceiptID();
}

TCommandReply TvlFiscalPrinter::CloseAnswerIn(const QByteArray &)
{
    // By default no close answer is found among the stale bytes, with an empty reason.
    return TCommandReply::Silent({});
}

void TvlFiscalPrinter::CashierLogIn(int Checkout, const QString &Name)
{
    // The name is cleaned and cut to the row size before drivers use it.
    fCheckout = Checkout;
    fCashier = CleanText(Name, true);
}

void TvlFiscalPrinter::CashierLogOut(int, const QString &)
{
    // The arguments are ignored: any logout clears the checkout and cashier.
    fCheckout = 0;
    fCashier.clear();
}

void TvlFiscalPrinter::Discount(double Value, const QString &Name)
{
    // DiscountValue and DocumentTotal use the stored value only when Given() says so.
    fDiscount->Name = CleanText(Name, true);
    fDiscount->Value = Currency::FromDouble(Value);
}

// No base part: the markup is dropped and never reaches the totals.
void TvlFiscalPrinter::Markup(double, const QString &) {}

void TvlFiscalPrinter::BeginReceipt(const QString &TaxNo, bool)
{
    // The state drops to dsNone before the driver's CancelReceipt, and the new document counts as
    // dsOpen only after the lists are cleared.
    fInvoice = false;
    fDocumentState = dsNone;
    CancelReceipt();
    ClearDocument();
    fDocumentState = dsOpen;
    fTaxNo = TaxNo;
}

void TvlFiscalPrinter::BeginInvoice(const QString &, const QString &TaxNo,
                                    const QString &PaymentMethod, const QString &Customer,
                                    TDateTime SellDate, TDateTime PaymentDate)
{
    // Same order as BeginReceipt but with CancelInvoice; the customer is cleaned without cutting,
    // unlike the payment method.
    fInvoice = true;
    fDocumentState = dsNone;
    CancelInvoice();
    ClearDocument();
    fDocumentState = dsOpen;
    fPaymentDate = PaymentDate;
    fSellDate = SellDate;
    fPaymentMethod = CleanText(PaymentMethod, true);
    fTaxNo = TaxNo;
    fCustomer = CleanText(Customer, false);
}

void TvlFiscalPrinter::StornoProduct(const QString &, double Qty, const QString &, double,
                                     double, double, const QString &, const QString &, double)
{
    // The base part of a storno only widens the precision; the line leaves the totals through
    // AddProduct with Storno set.
    UpdatePrecision(Qty);
}

void TvlFiscalPrinter::AddProduct(const QString &Name, double Qty, const QString &, double,
                                  double Price, double Value, const QString &, const QString &,
                                  double, bool Storno)
{
    // Both forms keep only name, quantity, price and value; tax, unit, description, PLU and charge
    // do not reach the base lists.
    RecordProduct(Name, Qty, Price, Value, Storno);
}

void TvlFiscalPrinter::AddProduct(const QString &Name, double Qty, const QString &, char,
                                  double Price, double Value, const QString &, const QString &,
                                  double, bool Storno)
{
    RecordProduct(Name, Qty, Price, Value, Storno);
}

// A storno line takes its value off the document: it is kept with a negative
// quantity and value, so the totals the close commands send match the printer's.
void TvlFiscalPrinter::RecordProduct(const QString &Name, double Qty, double Price, double Value, bool Storno)
{
    // A storno of Qty 2 and Value 10.5 is stored as -2 and -10.5, so ProductsTotal drops by 10.5.
    UpdatePrecision(Qty);
    fProducts.Add(TContainer{CleanText(Name, true), Storno ? -Qty : Qty, Price, Storno ? -Value : Value});
}

// Qty 0 or less: a container taken back; positive: a container issued.
void TvlFiscalPrinter::StornoContainer(const QString &Name, double Qty, double Price)
{
    // The sign of Qty picks the list and only its magnitude is kept; only the first line equal in
    // name, quantity and price is deleted, and nothing happens when none matches.
    // AddContainer("Crate", -3, 1.5) is undone by StornoContainer("Crate", -3, 1.5), while Qty 3
    // would search the issued list instead.
    const TContainer line{CleanText(Name, true), std::fabs(Qty), Price, 0};
    TAssocList<TContainer> &list = Qty <= 0 ? fInContainers : fOutContainers;
    for (int i = 0; i < list.Count(); ++i)
        if (list[i].Name == line.Name && list[i].Qty == line.Qty && list[i].Price == line.Price) {
            list.Delete(i);
            return;
        }
}

void TvlFiscalPrinter::AddContainer(const QString &Name, double Qty, double Price)
{
    // Value stays 0 because the container totals use Qty * Price; Qty -3 at 1.5 adds 4.5 to
    // InContainersTotal.
    const TContainer line{CleanText(Name, true), std::fabs(Qty), Price, 0};
    (Qty <= 0 ? fInContainers : fOutContainers).Add(line);
}

void TvlFiscalPrinter::AdditionalLine(const QString &Line)
{
    // Kept as given, not passed through CleanText.
    fAdditionalLines.append(Line);
}

void TvlFiscalPrinter::Payment(TPaymentMethod Method, const QString &Name, double Value, double Rate)
{
    // Forwarding means an override of AddPayment also sees every Payment call.
    AddPayment(Method, Name, Value, Rate);
}

void TvlFiscalPrinter::AddPayment(TPaymentMethod Method, const QString &Name, double Value, double)
{
    // Rate is ignored and Value is stored unconverted.
    fPayments.Add(TPayment{CleanText(Name, true), Method, Value});
}

// ---- properties ----

bool TvlFiscalPrinter::Network() const
{
    return fPort.contains(QLatin1Char(':')) && fPort.contains(QLatin1Char('.'));
}

void TvlFiscalPrinter::SetPort(const QString &Value)
{
    // Disconnecting first keeps an open link from staying on the old port.
    if (IsConnected())
        Disconnect();
    fPort = Value;
}

QString TvlFiscalPrinter::IP() const
{
    if (fLink && fLink->Network())
        return fHost;
    return fPort.contains(QLatin1Char(':')) ? fPort.left(fPort.indexOf(QLatin1Char(':'))) : QString();
}

void TvlFiscalPrinter::SetIP(const QString &Value)
{
    // Ignored unless a network link is open.
    if (fLink && fLink->Network())
        fHost = Value;
}

// ---- helpers ----

void TvlFiscalPrinter::DoLog(const QString &Text)
{
    // Both callbacks are optional; without one, nothing happens.
    if (fOnLog)
        fOnLog(Text);
}

bool TvlFiscalPrinter::DoError(const QString &Err)
{
    // The handler's answer; false when no handler is set.
    return FOnError ? FOnError(Err) : false;
}

void TvlFiscalPrinter::UpdatePrecision(double Qty)
{
    // Counts the digits after the separator in the shortest form of up to 15 significant digits:
    // 0.125 gives 3 and lifts fFloatPrecision from 2 to 3. Whole numbers return early, and the
    // precision is never lowered.
    const QString text = QString::number(Qty, 'g', 15);
    int separator = int(text.indexOf(QLatin1Char('.')));
    if (separator < 0)
        separator = int(text.indexOf(QLatin1Char(',')));
    if (separator < 0)
        return;
    const int decimals = int(text.size()) - separator - 1;
    if (fFloatPrecision < decimals)
        fFloatPrecision = decimals;
}

double TvlFiscalPrinter::CashTotal()
{
    // Only pmCash payments count; the sum is cut.
    double sum = 0;
    for (const TPayment &p : fPayments)
        if (p.Method == pmCash)
            sum += p.Value;
    return Cut2(sum);
}

double TvlFiscalPrinter::PaymentsTotal()
{
    double sum = 0;
    for (const TPayment &p : fPayments)
        sum += p.Value;
    return Cut2(sum);
}

double TvlFiscalPrinter::ProductsTotal()
{
    // Not cut, unlike the other totals; storno lines subtract through their negative values.
    double sum = 0;
    for (const TContainer &p : fProducts)
        sum += p.Value;
    return sum;
}

double TvlFiscalPrinter::DiscountValue()
{
    // The stored discount, or 0 when it was not given.
    return fDiscount->Given() ? fDiscount->Value.ToDouble() : 0.0;
}

double TvlFiscalPrinter::DocumentTotal()
{
    // Products of 12.5 and 7.5 with a discount of 2 give 18.
    double total = ProductsTotal();
    if (fDiscount->Given())
        total -= DiscountValue();
    return Cut2(total);
}

double TvlFiscalPrinter::ChangeTotal()
{
    // Positive when the customer paid more: payments of 20 against a document of 18 give 2;
    // negative when short.
    return Cut2(PaymentsTotal() - DocumentTotal());
}

double TvlFiscalPrinter::InContainersTotal()
{
    // Each returned line adds Qty * Price; the sum is not cut.
    double sum = 0;
    for (const TContainer &c : fInContainers)
        sum += c.Qty * c.Price;
    return sum;
}

double TvlFiscalPrinter::OutContainersTotal()
{
    // Each issued line adds Qty * Price; the sum is not cut.
    double sum = 0;
    for (const TContainer &c : fOutContainers)
        sum += c.Qty * c.Price;
    return sum;
}

} // namespace velmora
