/*
 * Translates the generic calls of TvlFiscalPrinter into XML command elements for printers of type
 * fpNovitusXML. It fills templates through NovitusXMLCommand and sends them through SendCommand.
 * Many calls first let the base class record the operation and then send the element; commands
 * sent with Wait true also parse their answer with NovitusXMLAnswer. A document runs through
 * BeginReceipt or BeginInvoice, then items, containers and payments, then CloseDocument, which
 * reads fBarcode, fCustomer, fPharmaceutical and the discount. Connect must succeed before sales,
 * because it fills fTaxRates, from which the numeric-rate AddProduct takes the printer's letter.
 */
#include "drivers/NovitusXMLPrinter.h"

#include "drivers/NovitusXMLWire.h"
#include "fiscal/Fiscalizer.h"
#include "support/Text.h"

#include <QDate>

namespace velmora {

namespace {

// The day order used for report, invoice and daily-report dates; NovitusXMLParseDateTime tries
// this order first when reading dates back.
const QString DayFormat = QStringLiteral("dd-MM-yyyy");

// The walk through the fiscal memory ends at a report or at its end; a
// printer that answers neither must not keep us asking for ever.
constexpr int MaxDailyRecords = 10000;

// Keeps only the date part of Value, so a value at any hour of a day gives the same text.
QString Day(TDateTime Value)
{
    return FromTDateTime(Value).date().toString(DayFormat);
}

// Money and rates go out as text with two decimals; TaxRateLetter relies on this same form to
// match the rates read from the printer.
QString Amount(double Value)
{
    return FormatDecimal(2, Value);
}

// Maps the payment method onto the printer's type names; a value outside the listed cases falls
// through to "cash".
QString PaymentTypeName(TPaymentMethod Method)
{
    switch (Method) {
    case pmCash: return QStringLiteral("cash");
    case pmCard: return QStringLiteral("card");
    case pmCheque: return QStringLiteral("cheque");
    case pmVoucher: return QStringLiteral("bon");
    case pmCredit: return QStringLiteral("credit");
    case pmTransfer: return QStringLiteral("transfer");
    case pmAccount: return QStringLiteral("account");
    case pmForeign: return QStringLiteral("foreign");
    }
    return QStringLiteral("cash");
}

// TaxRates holds "rate=letter" lines.
int RateIndex(const QStringList &Rates, const QString &Rate)
{
    // Compares only the text before the first '=' with Rate, through TextEquals, so an entry
    // without '=' never matches. Example: ["23.00=A", "8.00=B"] with "8.00" gives 1, and "5.00"
    // gives -1.
    for (int i = 0; i < Rates.size(); ++i) {
        const qsizetype eq = Rates[i].indexOf('=');
        if (eq >= 0 && TextEquals(Rates[i].left(eq), Rate))
            return i;
    }
    return -1;
}

// Keeps one entry per rate: an existing rate gets its letter replaced, a new rate is appended, and
// an empty letter removes the rate instead of storing "rate=".
void SetRate(QStringList &Rates, const QString &Rate, const QString &Letter)
{
    const int i = RateIndex(Rates, Rate);
    if (Letter.isEmpty()) {
        if (i >= 0)
            Rates.removeAt(i);
    } else if (i >= 0) {
        Rates[i] = Rate + '=' + Letter;
    } else {
        Rates << Rate + '=' + Letter;
    }
}

// A missing or unparsable attribute reads as 0 through ParseFloatDef's default, so a short record
// gives zero amounts rather than an error.
Currency ReadAmount(const pugi::xml_node &Node, const char *Name)
{
    return Currency::FromDouble(ParseFloatDef(NovitusXMLAttr(Node, Name), 0));
}

// Anything toInt rejects, including an empty or missing attribute, counts as 0.
int ReadCount(const pugi::xml_node &Node, const char *Name)
{
    bool ok = false;
    const int v = NovitusXMLAttr(Node, Name).toInt(&ok);
    return ok ? v : 0;
}

} // namespace

TvlNovitusXMLPrinter::TvlNovitusXMLPrinter() = default;

// "<dle/>" and "<enq/>" go out without Wait, and their return value is not read here.
void TvlNovitusXMLPrinter::RequestStatus()
{
    SendCommand(QStringLiteral("<dle/>"), false);
}

void TvlNovitusXMLPrinter::RequestEnquiry()
{
    SendCommand(QStringLiteral("<enq/>"), false);
}

// fVersion changes only when the reply holds an info element; otherwise it keeps its earlier
// value. The base ReadVersion runs after the read.
QString TvlNovitusXMLPrinter::ReadVersion()
{
    const QString reply = SendCommand(QStringLiteral("<info action=\"version\" version=\"\" date=\"\"/>"), true);
    if (!reply.isEmpty()) {
        if (const TNovitusXMLAnswer info = NovitusXMLAnswer(reply, "info"))
            fVersion = info.Attr("version");
    }
    TvlFiscalPrinter::ReadVersion();
    return fVersion;
}

// Sends the time to the minute, in the "dd-MM-yyyy hh:mm" form that NovitusXMLParseDateTime tries
// first when the date is read back.
void TvlNovitusXMLPrinter::WritePrinterDate(TDateTime Value)
{
    SendCommand(NovitusXMLCommand(QStringLiteral("<clock date=\"{date}\"></clock>"),
                                  {{"date", FromTDateTime(Value).toString(QStringLiteral("dd-MM-yyyy hh:mm"))}}),
                false);
}

TDateTime TvlNovitusXMLPrinter::ReadPrinterDate()
{
    const QString reply = SendCommand(QStringLiteral("<info action=\"date\" date=\"\" />"), true);
    // With no reply the date stays empty, which no format in NovitusXMLParseDateTime accepts, so
    // the call then throws EConvertError rather than returning a zero date.
    QString date;
    if (!reply.isEmpty())
        date = NovitusXMLAnswer(reply, "info").Attr("date");
    return NovitusXMLParseDateTime(date);
}

void TvlNovitusXMLPrinter::ClearDocument()
{
    // fBarcode is cleared together with the base document, so a later close does not get the '#'
    // prefix.
    TvlFiscalPrinter::ClearDocument();
    fBarcode.clear();
}

bool TvlNovitusXMLPrinter::IsInTransaction()
{
    // True only when the printer answers with an info element whose type is not "none"; an empty
    // reply or a reply without an info element counts as no transaction.
    const QString reply = SendCommand(QStringLiteral("<info action=\"transaction\"/>"), true);
    if (reply.isEmpty())
        return false;
    const TNovitusXMLAnswer info = NovitusXMLAnswer(reply, "info");
    return info && !TextEquals(info.Attr("type"), QStringLiteral("none"));
}

QString TvlNovitusXMLPrinter::GetReceiptID()
{
    // The base GetReceiptID runs first. The id returned is the number attribute of the last
    // transaction, or empty when nothing came back.
    TvlFiscalPrinter::GetReceiptID();
    const QString reply = SendCommand(QStringLiteral("<info action=\"lasttransaction\"/>"), true);
    if (reply.isEmpty())
        return {};
    return NovitusXMLAnswer(reply, "info").Attr("number");
}

void TvlNovitusXMLPrinter::CashierLogIn(int Checkout, const QString &Name)
{
    // Login is skipped when Name matches the cashier already set. The element then takes fCheckout
    // and fCashier as they are after the base call, not the raw arguments.
    if (TextEquals(Name, fCashier))
        return;
    TvlFiscalPrinter::CashierLogIn(Checkout, Name);
    SendCommand(NovitusXMLCommand(QStringLiteral("<cashier action=\"login\" number=\"{checkout}\" name=\"{cashier}\"/>"),
                                  {{"checkout", QString::number(fCheckout)}, {"cashier", fCashier}}),
                false);
}

void TvlNovitusXMLPrinter::CashierLogOut(int Checkout, const QString &Name)
{
    // The logoff goes out before the base call, so it still names the current checkout and
    // cashier.
    SendCommand(NovitusXMLCommand(QStringLiteral("<cashier action=\"logoff\" number=\"{checkout}\" name=\"{cashier}\"/>"),
                                  {{"checkout", QString::number(fCheckout)}, {"cashier", fCashier}}),
                false);
    TvlFiscalPrinter::CashierLogOut(Checkout, Name);
}

void TvlNovitusXMLPrinter::CashierReport(const QString &Name, bool Reset)
{
    // The report is for the current fCheckout and fCashier; Name and Reset play no part, and begin
    // and end are sent empty.
    Q_UNUSED(Name);
    Q_UNUSED(Reset);
    SendCommand(NovitusXMLCommand(QStringLiteral("<report     type=\"cash\"     checkout=\"{checkout}\"     "
                                                 "cashier=\"{cashier}\"     begin=\"\"     end=\"\" ></report>"),
                                  {{"checkout", QString::number(fCheckout)}, {"cashier", fCashier}}),
                false);
}

void TvlNovitusXMLPrinter::Barcode(const QString &Text)
{
    // Only stored here; CloseDocument marks the system number with '#' when it is set, and
    // ClearDocument empties it.
    fBarcode = Text;
}

void TvlNovitusXMLPrinter::DailyReport()
{
    // The date comes from the computer's clock, not from the printer.
    SendCommand(NovitusXMLCommand(QStringLiteral("<report type=\"daily\" date=\"{today}\"/>"),
                                  {{"today", QDate::currentDate().toString(DayFormat)}}),
                false);
}

std::unique_ptr<TFiscalDailyReport> TvlNovitusXMLPrinter::GetLastDailyReportRecord()
{
    // Asks for the fiscal memory from today's 00:00 without waiting, then sends "next" and reads
    // one record per reply. A fiscalmemory record of another type is skipped; an end record, an
    // empty reply or a reply without any fiscalmemory element ends with null. The first report
    // record found is returned.
    const QString from = QDate::currentDate().toString(DayFormat) + QStringLiteral(" 00:00");
    SendCommand(NovitusXMLCommand(QStringLiteral("<fiscalmemory action=\"get\" from=\"{from}\" />"), {{"from", from}}),
                false);
    const QString next =
        NovitusXMLCommand(QStringLiteral("<fiscalmemory action=\"next\" from=\"{from}\" />"), {{"from", from}});
    for (int n = 0; n < MaxDailyRecords; ++n) {
        const QString reply = SendCommand(next, true);
        if (reply.isEmpty())
            return nullptr;
        const TXMLDocumentPtr doc = NovitusXMLParseReply(reply);
        const pugi::xml_node root = doc->DocumentElement();
        // The XPath searches the whole reply, so the record is found at any depth below the
        // packet.
        const pugi::xml_node record = XMLSelectNode(root, QStringLiteral("//fiscalmemory[@type='report']"));
        if (!record) {
            if (XMLSelectNode(root, QStringLiteral("//fiscalmemory[@type='end']")))
                return nullptr;
            // A reply with no record at all (an error answer) would repeat forever.
            if (!XMLSelectNode(root, QStringLiteral("//fiscalmemory")))
                return nullptr;
            continue;
        }
        auto report = std::make_unique<TFiscalDailyReport>();
        report->SetNo(NovitusXMLAttr(record, "number"));
        report->SetDate(NovitusXMLParseDateTime(NovitusXMLAttr(record, "time")));
        // The record carries one timestamp, so the report's range runs from that moment to itself.
        report->SetReportDateFrom(report->Date());
        report->SetReportDateTo(report->Date());
        report->SetInvoiceCount(ReadCount(record, "invoicecount"));
        report->SetInvoiceSale(ReadAmount(record, "invoicesale"));
        report->SetInvoiceTax(ReadAmount(record, "invoicetax"));
        report->SetReceiptCount(ReadCount(record, "receiptcount"));
        report->SetReceiptSale(ReadAmount(record, "sale"));
        report->SetReceiptTax(ReadAmount(record, "tax"));
        report->SetCanceledRecepitCount(ReadCount(record, "canceledreceiptcount"));
        // Each element child becomes one totalizer; text and other nodes are skipped.
        for (const pugi::xml_node &child : record.children()) {
            if (child.type() != pugi::node_element)
                continue;
            TTotalizer *t = report->Totalizers().Add();
            t->SetName(NovitusXMLAttr(child, "name"));
            QString rate = NovitusXMLAttr(child, "rate");
            // The exempt rate "free" becomes "0%"; chop then removes the last character, the '%'
            // of a value such as "23%", which parses to 23.
            if (TextEquals(rate, QStringLiteral("free")))
                rate = QStringLiteral("0%");
            rate.chop(1);
            t->SetRate(ParseFloat(rate));
            t->SetReceiptSale(ReadAmount(child, "sale"));
            t->SetReceiptTax(ReadAmount(child, "tax"));
            t->SetInvoiceSale(ReadAmount(child, "invoicesale"));
            t->SetInvoiceTax(ReadAmount(child, "invoicetax"));
        }
        return report;
    }
    return nullptr;
}

void TvlNovitusXMLPrinter::MonthlyReport(int Y, int M)
{
    // The period runs from day 1 of month M to the day before the first of the next month, so its
    // end is day 28 to 31 as the month has; only the day part reaches the printer through Day.
    const QDate first(Y, M, 1);
    PeriodicalReport(ToTDateTime(first.startOfDay()), ToTDateTime(first.addMonths(1).addDays(-1).startOfDay()));
}

void TvlNovitusXMLPrinter::PeriodicalReport(TDateTime dateStart, TDateTime dateEnd)
{
    // Both ends go out as days only; Day drops the time of day in dateStart and dateEnd.
    SendCommand(NovitusXMLCommand(QStringLiteral("<report    type=\"periodical\"    from=\"{dateStart}\"    "
                                                 "to=\"{dateEnd}\"    checkout=\"{checkout}\"    cashier=\"{cashier}\" />"),
                                  {{"dateStart", Day(dateStart)},
                                   {"dateEnd", Day(dateEnd)},
                                   {"checkout", QString::number(fCheckout)},
                                   {"cashier", fCashier}}),
                false);
}

void TvlNovitusXMLPrinter::OpenDrawer()
{
    SendCommand(QStringLiteral("<control action=\"drawer\" />"), false);
}

void TvlNovitusXMLPrinter::Display(const QStringList &Lines)
{
    // Each line becomes an attribute numbered from 0 (line0, line1, and so on), escaped by hand
    // because this element is built without NovitusXMLCommand.
    QString cmd = QStringLiteral("<control action=\"display\" ");
    for (int i = 0; i < Lines.size(); ++i)
        cmd += QStringLiteral("line%1=\"%2\" ").arg(i).arg(NovitusXMLEscape(Lines[i]));
    SendCommand(cmd + QStringLiteral("/>"), false);
}

void TvlNovitusXMLPrinter::PayIn(double Value)
{
    // The value goes out with two decimals together with the current checkout and cashier; PayOut
    // sends the same form with action "payout".
    SendCommand(NovitusXMLCommand(QStringLiteral("<cash action=\"payin\" value=\"{Value}\" checkout=\"{checkout}\" cashier=\"{cashier}\"/>"),
                                  {{"Value", Amount(Value)}, {"checkout", QString::number(fCheckout)}, {"cashier", fCashier}}),
                false);
}

void TvlNovitusXMLPrinter::PayOut(double Value)
{
    SendCommand(NovitusXMLCommand(QStringLiteral("<cash action=\"payout\" value=\"{Value}\" checkout=\"{checkout}\" cashier=\"{cashier}\"/>"),
                                  {{"Value", Amount(Value)}, {"checkout", QString::number(fCheckout)}, {"cashier", fCashier}}),
                false);
}

double TvlNovitusXMLPrinter::ReadCash()
{
    // The cash is first taken from the checkout information; only when that yields no text is a
    // separate cash read sent.
    QString text = ReadCheckoutInfo(QStringLiteral("cash"));
    if (text.isEmpty()) {
        // The answer is a packet: wait for it and take its value, not the packet text.
        text = SendCommand(NovitusXMLCommand(QStringLiteral("<cash action=\"read\" checkout=\"{checkout}\" cashier=\"{cashier}\"/>"),
                                             {{"checkout", QString::number(fCheckout)}, {"cashier", fCashier}}),
                           true);
        // Only a reply that starts with '<' is taken apart; any other text goes to ParseFloat as
        // it is.
        if (text.startsWith('<')) {
            const TNovitusXMLAnswer cash = NovitusXMLAnswer(text, "cash");
            if (cash && cash.HasAttr("value"))
                text = cash.Attr("value");
        }
    }
    return ParseFloat(text);
}

void TvlNovitusXMLPrinter::SetHeader(const QStringList &Lines)
{
    // Header lines are centred and only the first is bold; NovitusXMLCommand escapes their text.
    QString cmd = QStringLiteral("<header action=\"set\">");
    for (int i = 0; i < Lines.size(); ++i)
        cmd += NovitusXMLCommand(QStringLiteral("<line bold=\"{bold}\" align=\"center\">{text}</line>"),
                                 {{"bold", i == 0 ? QStringLiteral("yes") : QStringLiteral("no")}, {"text", Lines[i]}});
    SendCommand(cmd + QStringLiteral("</header>"), false);
}

QString TvlNovitusXMLPrinter::ReadHeader()
{
    return QStringLiteral("Unavaiable");
}

void TvlNovitusXMLPrinter::BeginReceipt(const QString &TaxNo, bool Pharmaceutical)
{
    // Cleared first, so a cancel after an error in the begin command names the receipt element.
    fInvoice = false;
    TvlFiscalPrinter::BeginReceipt(TaxNo, Pharmaceutical);
    if (Pharmaceutical) {
        // Set only here and cleared by CloseDocument; while set, positive charges are sent with
        // items and with the close.
        fPharmaceutical = true;
        SendCommand(QStringLiteral("<receipt action=\"begin\" mode=\"online\"  pharmaceutical=\"yes\"/>"), false);
    } else {
        SendCommand(QStringLiteral("<receipt action=\"begin\" mode=\"online\" />"), false);
    }
}

void TvlNovitusXMLPrinter::CancelReceipt()
{
    CancelDocument(QStringLiteral("receipt"));
}

QString TvlNovitusXMLPrinter::CloseReceipt(const QString &Symbol, double Charge)
{
    return CloseDocument(QStringLiteral("receipt"), Symbol, Charge);
}

void TvlNovitusXMLPrinter::BeginInvoice(const QString &Symbol, const QString &TaxNo, const QString &PaymentMethod,
                                        const QString &Customer, TDateTime SellDate, TDateTime PaymentDate)
{
    // Set before the begin command, so a cancel after an error in it names the invoice element.
    fInvoice = true;
    TvlFiscalPrinter::BeginInvoice(Symbol, TaxNo, PaymentMethod, Customer, SellDate, PaymentDate);
    // Kept for the buyer attribute that CloseDocument writes.
    fCustomer = Customer;
    // Payment name and address go through CleanText before NovitusXMLCommand escapes them; both
    // dates are sent as days only.
    SendCommand(NovitusXMLCommand(
                    QStringLiteral("<invoice  action=\"begin\"  number=\"{Symbol}\"  nip=\"{TaxNo}\"  description=\"both\"  "
                                   "paymentname=\"{payment}\"  paymentdate=\"{PaymentDate}\"  recipient=\"\"  issuer=\"\"  "
                                   "copies=\"0\"  margins=\"yes\"  customernameoptions=\"info\"  sellernameoptions=\"none\"  "
                                   "signarea=\"yes\"  paidlabel=\"\"  selldate=\"{SellDate}\" > <customer>{address}</customer></invoice>"),
                    {{"Symbol", Symbol},
                     {"TaxNo", TaxNo},
                     {"payment", CleanText(PaymentMethod, true)},
                     {"PaymentDate", Day(PaymentDate)},
                     {"SellDate", Day(SellDate)},
                     {"address", CleanText(Address(), true)}}),
                false);
}

void TvlNovitusXMLPrinter::CancelInvoice()
{
    CancelDocument(QStringLiteral("invoice"));
}

QString TvlNovitusXMLPrinter::CloseInvoice(const QString &Symbol, double Charge)
{
    return CloseDocument(QStringLiteral("invoice"), Symbol, Charge);
}

void TvlNovitusXMLPrinter::StornoProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                         double Price, double Value, const QString &Desc, const QString &PLU,
                                         double Charge)
{
    // The storno goes out through the numeric-rate AddProduct with Storno true, so the base class
    // sees both StornoProduct and AddProduct for the same line.
    TvlFiscalPrinter::StornoProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge);
    AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, true);
}

void TvlNovitusXMLPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                      double Price, double Value, const QString &Desc, const QString &PLU,
                                      double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    // The rate is turned into the printer's letter: PTU 23 becomes "23.00" and is looked up in
    // fTaxRates; a rate the printer did not list gives an empty ptu attribute.
    SendItem(Name, Qty, QtyUnit, TaxRateLetter(Amount(PTU)), Price, Desc, PLU, Charge, Storno);
}

void TvlNovitusXMLPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, char PTU,
                                      double Price, double Value, const QString &Desc, const QString &PLU,
                                      double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    // The letter overload sends PTU as it is, without the fTaxRates lookup.
    SendItem(Name, Qty, QtyUnit, QString(QChar::fromLatin1(PTU)), Price, Desc, PLU, Charge, Storno);
}

void TvlNovitusXMLPrinter::SendItem(const QString &Name, double Qty, const QString &QtyUnit, const QString &Ptu,
                                    double Price, const QString &Desc, const QString &PLU, double Charge, bool Storno)
{
    // Quantity uses fFloatPrecision decimals, the price two. charge is filled only for a positive
    // charge on a pharmaceutical receipt and is sent empty otherwise; Storno switches action from
    // sale to storno.
    SendCommand(NovitusXMLCommand(
                    QStringLiteral("<item    name=\"{name}\"    quantity=\"{qty}\"    quantityunit=\"{unit}\"    "
                                   "ptu=\"{ptu}\"    price=\"{price}\"    recipe=\"\"    charge=\"{charge}\"    "
                                   "plu=\"{plu}\"    description=\"{desc}\"    action=\"{action}\" ></item>"),
                    {{"name", CleanText(Name, true)},
                     {"qty", FormatDecimal(fFloatPrecision, Qty)},
                     {"unit", CleanText(QtyUnit, true)},
                     {"ptu", Ptu},
                     {"price", Amount(Price)},
                     {"charge", Charge > 0 && fPharmaceutical ? Amount(Charge) : QString()},
                     {"plu", PLU},
                     {"desc", Desc},
                     {"action", Storno ? QStringLiteral("storno") : QStringLiteral("sale")}}),
                false);
}

void TvlNovitusXMLPrinter::StornoContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::StornoContainer(Name, Qty, Price);
    SendContainer("storno", Qty, Price);
}

void TvlNovitusXMLPrinter::AddContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::AddContainer(Name, Qty, Price);
    SendContainer("sale", Qty, Price);
}

void TvlNovitusXMLPrinter::SendContainer(const char *Action, double Qty, double Price)
{
    // A positive quantity is sent as type "out", zero or negative as "in"; the quantity keeps its
    // sign.
    SendCommand(NovitusXMLCommand(QStringLiteral("<container action=\"{action}\" price=\"{Price}\" type=\"{type}\" quantity=\"{Qty}\"/>"),
                                  {{"action", QLatin1String(Action)},
                                   {"Price", Amount(Price)},
                                   {"type", Qty > 0 ? QStringLiteral("out") : QStringLiteral("in")},
                                   {"Qty", FormatDecimal(fFloatPrecision, Qty)}}),
                false);
}

void TvlNovitusXMLPrinter::AddPayment(TPaymentMethod Method, const QString &Name, double Value, double Rate)
{
    TvlFiscalPrinter::AddPayment(Method, Name, Value, Rate);
    // The base records the payment first. A Rate of 0 or less is sent as "1".
    SendCommand(NovitusXMLCommand(QStringLiteral("<payment type=\"{type}\" name=\"{name}\" mode=\"payment\" action=\"add\" value=\"{Value}\" rate=\"{rate}\"/>"),
                                  {{"type", PaymentTypeName(Method)},
                                   {"name", CleanText(Name, true)},
                                   {"Value", Amount(Value)},
                                   {"rate", Rate > 0 ? Amount(Rate) : QStringLiteral("1")}}),
                false);
}

bool TvlNovitusXMLPrinter::Connect()
{
    // fInvoice is reset even when the connection fails.
    fInvoice = false;
    const bool connected = TvlFiscalPrinter::Connect();
    if (connected) {
        // From here on the printer keeps its errors for the error query.
        SendCommand(QStringLiteral("<error action=\"set\" value=\"silent\" />"), false);
        // Tax rates are read only here, so TaxRateLetter has nothing to match before a successful
        // Connect.
        ReadTaxRates();
    }
    return connected;
}

QString TvlNovitusXMLPrinter::TaxRateLetter(const QString &Rate) const
{
    const int i = RateIndex(fTaxRates, Rate);
    // Returns the text after '=' in the matching entry, or an empty string when none matches.
    // Example: with "8.00=B" stored, "8.00" gives "B".
    return i < 0 ? QString() : fTaxRates[i].mid(fTaxRates[i].indexOf('=') + 1);
}

void TvlNovitusXMLPrinter::CancelDocument(const QString &Kind)
{
    fCancelDocumentOnError = false;
    const QString kind = !Kind.isEmpty() ? Kind : fInvoice ? QStringLiteral("invoice") : QStringLiteral("receipt");
    SendCommand('<' + kind + QStringLiteral(" action=\"cancel\"/>"), false);
}

QString TvlNovitusXMLPrinter::CloseDocument(const QString &Kind, const QString &Symbol, double Charge)
{
    // For an invoice the discount goes out first as its own command and buyer holds fCustomer; for
    // a receipt the discount sits inside the close element and nip holds fTaxNo.
    const bool invoice = TextEquals(Kind, QStringLiteral("invoice"));
    const QString discount =
        fDiscount->Given()
            ? NovitusXMLCommand(QStringLiteral("<discount value=\"{discount}\" name=\"{dname}\" descid=\"1\" action=\"discount\"/>"),
                                {{"discount", Amount(fDiscount->Value.ToDouble())}, {"dname", fDiscount->Name}})
            : QString();
    if (invoice && !discount.isEmpty())
        SendCommand(discount, false);

    // Six optional parts, each after three spaces even when it is left out.
    const QString gap = QStringLiteral("   ");
    // With fBarcode set the system number gets a '#' in front: Symbol "A12" goes out as
    // systemno="#A12".
    QString cmd = '<' + Kind + gap + QStringLiteral("action=\"close\" ") + gap + QStringLiteral("systemno=\"")
        + (fBarcode.isEmpty() ? QString() : QStringLiteral("#")) + NovitusXMLEscape(Symbol) + QStringLiteral("\" ");
    auto part = [&](bool present, const char *name, const QString &value) {
        cmd += gap;
        if (present)
            cmd += QLatin1String(name) + QStringLiteral("=\"") + NovitusXMLEscape(value) + QStringLiteral("\" ");
    };
    part(invoice, "buyer", CleanText(fCustomer, true));
    part(fCheckout > 0, "checkout", QString::number(fCheckout));
    part(!fCashier.isEmpty(), "cashier", CleanText(fCashier, true));
    // total is written only when DocumentTotal is positive, and it carries ProductsTotal with two
    // decimals.
    part(DocumentTotal() > 0, "total", Amount(ProductsTotal()));
    part(!invoice && !fTaxNo.isEmpty(), "nip", fTaxNo);
    part(Charge > 0 && fPharmaceutical, "charge", Amount(Charge));
    cmd += '>';
    // Additional lines are cleaned, escaped and wrapped in one additional element before the
    // discount and the closing tag.
    if (!fAdditionalLines.isEmpty()) {
        cmd += QStringLiteral("<additional type=\"definition\" >");
        for (const QString &line : fAdditionalLines)
            cmd += QStringLiteral("<line>") + NovitusXMLEscape(CleanText(line, true)) + QStringLiteral("</line>");
        cmd += QStringLiteral("</additional>");
    }
    if (!invoice)
        cmd += discount;
    cmd += QStringLiteral("</") + Kind + '>';
    // BeginClose precedes the send and DocumentAccepted follows it; the id is then read back from
    // the printer's last transaction.
    BeginClose();
    SendCommand(cmd, false);
    DocumentAccepted();
    const QString id = GetReceiptID();
    // Cleared only after the close, so the next document has no pharmaceutical charges unless
    // BeginReceipt sets the flag again.
    fPharmaceutical = false;
    return id;
}

void TvlNovitusXMLPrinter::ReadTaxRates()
{
    // The list is cleared only once a taxrates answer arrives, so a failed read keeps the earlier
    // rates. Each element child gives one entry: its text is the rate, its name attribute the
    // letter.
    const QString reply = SendCommand(QStringLiteral("<taxrates action=\"get\" />"), true);
    if (reply.isEmpty())
        return;
    const TNovitusXMLAnswer rates = NovitusXMLAnswer(reply, "taxrates");
    if (!rates)
        return;
    fTaxRates.clear();
    for (const pugi::xml_node &rate : rates.Node().children()) {
        if (rate.type() != pugi::node_element)
            continue;
        QString value = XMLText(rate);
        // The exempt rate is stored as "100.00", the form TaxRateLetter is asked for; "23.00%"
        // loses its '%' and, named "A", is stored as "23.00=A".
        if (TextEquals(value, QStringLiteral("free")))
            value = QStringLiteral("100.00");
        if (value.endsWith('%'))
            value.chop(1);
        SetRate(fTaxRates, value, NovitusXMLAttr(rate, "name"));
    }
}

QString TvlNovitusXMLPrinter::ReadCheckoutInfo(const QString &Attribute)
{
    // Every field is requested with "?" and one is picked out by name; an attribute absent from
    // the answer reads as empty.
    const QString reply = SendCommand(
        QStringLiteral("<info action=\"checkout\" type=\"receipt\" lasterror=\"?\" isfiscal=\"?\" receiptopen=\"?\" "
                       "lastreceipterror=\"?\" resetcount=\"?\" date=\"?\" receiptcount=\"?\" cash=\"?\" uniqueno=\"?\" "
                       "lastreceipt=\"?\" lastinvoice=\"?\" lastprintout=\"?\"></info>"),
        true);
    if (reply.isEmpty())
        return {};
    return NovitusXMLAnswer(reply, "info").Attr(Attribute.toUtf8().constData());
}

void RegisterNovitusXMLPrinter()
{
    // The factory lambda makes a new printer object each time it is called for fpNovitusXML.
    RegisterPrinterClass(fpNovitusXML, [] { return std::make_unique<TvlNovitusXMLPrinter>(); });
}

} // namespace velmora
