/*
 * Models the fiscal side of the virtual printer: one open document at a time, its day counters and
 * its printouts. A document is opened with Begin and filled by AddLine, AddContainer, AddDiscount
 * and AddPayment. It is then either closed, which numbers it, moves cash and adds its per-letter
 * sales to the day totals, or cancelled, which only counts it. DailyReport files the day totals as
 * a record and zeroes them, and Counters and RestoreCounters carry the running numbers and totals
 * to and from JSON. Render and ToJson turn a closed document into text and a journal object; all
 * money is in Grosze, hundredths of the currency unit.
 */
#include "SimPrinter.h"

#include <QJsonArray>
#include <cmath>

namespace qmsim {

QString SimRate::Text() const
{
    if (!active)
        return QStringLiteral("--");
    if (exempt)
        return QStringLiteral("zw");
    // Hundredths of a percent: 2300 gives "23.00", and 500 gives "5.00".
    return QStringLiteral("%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QChar('0'));
}

QString FormatGrosze(Grosze v)
{
    // The sign is written once, in front, and the digits come from the absolute value: -1234 gives
    // "-12.34", and 5 gives "0.05".
    const Grosze a = v < 0 ? -v : v;
    return QStringLiteral("%1%2.%3").arg(v < 0 ? "-" : "").arg(a / 100).arg(a % 100, 2, 10, QChar('0'));
}

std::optional<Grosze> ParseGrosze(QString text)
{
    // A comma is accepted as the decimal mark, and the value is rounded to the nearest grosz:
    // "12,5" gives 1250.
    text = text.trimmed().replace(',', '.');
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || text.isEmpty())
        return std::nullopt;
    return static_cast<Grosze>(std::llround(d * 100));
}

SimPrinter::SimPrinter()
{
    // Default programme: A 23, B 8, C 5, D 0, E exempt, F and G inactive.
    const int values[] = {2300, 800, 500, 0};
    // Letters A to G fill the seven slots. Index 4 (E) is exempt, and indexes 5 and 6 stay
    // inactive with value 0.
    for (int i = 0; i < 7; ++i) {
        rates[i].letter = QChar('A' + i);
        rates[i].active = i < 5;
        rates[i].exempt = i == 4;
        rates[i].hundredths = i < 4 ? values[i] : 0;
    }
}

QDateTime SimPrinter::Now() const
{
    // The clock is kept as an offset from the system clock, so a set time keeps running: setting
    // it an hour ahead makes every later Now an hour ahead too.
    return QDateTime::currentDateTime().addSecs(clockOffsetSecs);
}

void SimPrinter::SetClock(const QDateTime &when)
{
    clockOffsetSecs = QDateTime::currentDateTime().secsTo(when);
}

int SimPrinter::RateIndex(QChar letter) const
{
    // Case-insensitive: 'c' gives 2, and anything outside A to G gives -1.
    const int i = letter.toUpper().unicode() - 'A';
    return i >= 0 && i < 7 ? i : -1;
}

int SimPrinter::RateIndexByValue(int hundredths) const
{
    // Inactive and exempt letters never match, so in the default programme a value of 0 finds D,
    // and nothing finds E.
    for (int i = 0; i < 7; ++i)
        if (rates[i].active && !rates[i].exempt && rates[i].hundredths == hundredths)
            return i;
    return -1;
}

SimError SimPrinter::Begin(SimDocKind kind, const QString &taxNo)
{
    if (InTransaction())
        return SimError::InTransaction;
    if (!taxNo.isEmpty()) {
        QString digits;
        // Only the digits count, so separators are allowed: "123-456-78-90" has ten digits and
        // passes. An empty number skips the check.
        for (QChar c : taxNo)
            if (c.isDigit())
                digits += c;
        if (digits.size() != 10)
            return SimError::BadTaxNumber;
    }
    doc = SimDocument{};
    doc.kind = kind;
    doc.taxNo = taxNo;
    // Cashier and checkout are copied when the document opens, so later changes to them do not
    // reach it.
    doc.cashier = cashier;
    doc.checkout = checkout;
    return SimError::None;
}

SimError SimPrinter::AddLine(const SimLine &line)
{
    if (!InTransaction())
        return SimError::NotInTransaction;
    // The emptiness test is on the trimmed name, but the 56-character limit is on the name as
    // sent.
    if (line.name.trimmed().isEmpty() || line.name.size() > 56)
        return SimError::BadName;
    const int r = RateIndex(line.letter);
    if (r < 0 || !rates[r].active)
        return SimError::InactiveRate;
    if (line.qty <= 0 || line.price < 0)
        return SimError::BadAmount;
    // The sent value may differ from qty times price by one grosz. For example, qty 0.333 at 300
    // gives 99.9, rounded to 100, so values 99 to 101 pass and 98 is refused.
    const Grosze expected = static_cast<Grosze>(std::llround(line.qty * double(line.price)));
    if (std::llabs(expected - line.value) > 1)
        return SimError::BadLineValue;
    // A storno line keeps its positive value; the sign is applied when totals are summed.
    doc.lines.append(line);
    return SimError::None;
}

SimError SimPrinter::AddContainer(const SimContainer &c)
{
    if (!InTransaction())
        return SimError::NotInTransaction;
    if (c.qty <= 0 || c.price < 0)
        return SimError::BadAmount;
    doc.containers.append(c);
    return SimError::None;
}

SimError SimPrinter::AddDiscount(Grosze amount)
{
    if (!InTransaction())
        return SimError::NotInTransaction;
    // Discounts add up. A negative amount raises the total and is printed as a surcharge.
    doc.discount += amount;
    return SimError::None;
}

SimError SimPrinter::AddPayment(const SimPayment &p)
{
    if (!InTransaction())
        return SimError::NotInTransaction;
    if (p.value < 0)
        return SimError::BadAmount;
    doc.payments.append(p);
    return SimError::None;
}

Grosze SimPrinter::DocumentTotal() const
{
    Grosze sum = 0;
    // A line of 1000, a storno line of 200 and a returned container of 50 give 750; a discount of
    // 100 then makes 650.
    for (const SimLine &l : doc.lines)
        sum += l.storno ? -l.value : l.value;
    for (const SimContainer &c : doc.containers) {
        // A container's amount is qty times price rounded to the grosz, the same rounding Render
        // uses.
        const Grosze v = static_cast<Grosze>(std::llround(c.qty * double(c.price)));
        sum += c.returned ? -v : v;
    }
    return sum - doc.discount;
}

std::array<Grosze, 7> SimPrinter::TotalsByLetter(const SimDocument &d) const
{
    // Containers are left out of the letter totals.
    std::array<Grosze, 7> t{};
    for (const SimLine &l : d.lines) {
        const int r = RateIndex(l.letter);
        if (r >= 0)
            t[r] += l.storno ? -l.value : l.value;
    }
    // A discount lowers the first letter that has sales, as a single-rate shop would see it.
    if (d.discount != 0)
        for (Grosze &v : t)
            if (v != 0) {
                v -= d.discount;
                break;
            }
    return t;
}

SimError SimPrinter::Close(std::optional<Grosze> totalSent, SimDocument *closed)
{
    if (!InTransaction())
        return SimError::NotInTransaction;
    const Grosze total = DocumentTotal();
    // The total is computed first, but an empty document is refused before the sent total is
    // compared.
    if (doc.lines.isEmpty() && doc.containers.isEmpty())
        return SimError::NoLines;
    // A missing totalSent skips the comparison; a sent one must match to the grosz.
    if (totalSent && *totalSent != total)
        return SimError::TotalMismatch;
    Grosze paid = 0, cashPaid = 0;
    for (const SimPayment &p : doc.payments) {
        paid += p.value;
        if (p.method == 0)
            cashPaid += p.value;
    }
    if (doc.payments.isEmpty()) {
        // Without payments, the sale counts as exact cash. A negative total counts as nothing
        // paid, so its amount leaves the drawer as change.
        paid = cashPaid = total > 0 ? total : 0;   // no payments: all cash, exact
    }
    if (paid < total)
        return SimError::PaymentTooLow;
    doc.total = total;
    doc.change = paid - total;
    doc.closed = Now();
    // Change always leaves the drawer, whatever method paid: a total of 650 paid with 500 by card
    // and 200 in cash gives change of 50 and raises cash by 150.
    cash += cashPaid - doc.change;
    if (doc.kind == SimDocKind::Receipt) {
        // Receipts and invoices are numbered separately, each from its last number plus one, so
        // the first is 1 after a fresh start. Any kind other than Receipt is counted as an
        // invoice.
        doc.number = ++receiptNumber;
        ++dayReceipts;
    } else {
        doc.number = ++invoiceNumber;
        ++dayInvoices;
    }
    // Invoice sales go into both the overall and the invoice-only day totals.
    const auto letters = TotalsByLetter(doc);
    for (int i = 0; i < 7; ++i) {
        daySales[i] += letters[i];
        if (doc.kind == SimDocKind::Invoice)
            dayInvoiceSales[i] += letters[i];
    }
    lastKind = doc.kind;
    lastNumber = doc.number;
    printed.append(doc);
    // The callback and the copy both get the finished document, with its number, total and date,
    // before the open one is cleared.
    if (onClosed)
        onClosed(doc);
    if (closed)
        *closed = doc;
    doc = SimDocument{};
    return SimError::None;
}

void SimPrinter::Cancel()
{
    // With no open document, nothing is counted.
    if (!InTransaction())
        return;
    ++dayCancelled;
    // The value counted is the document total at the moment of cancelling, with discount and
    // storno lines included.
    dayCancelledValue += DocumentTotal();
    if (doc.kind == SimDocKind::Invoice) {
        ++dayCancelledInvoices;
        dayCancelledInvoiceValue += DocumentTotal();
    }
    doc = SimDocument{};
}

SimError SimPrinter::DailyReport()
{
    if (InTransaction())
        return SimError::InTransaction;
    SimDailyRecord r;
    // Records are numbered by position, starting at 1.
    r.number = dailyRecords.size() + 1;
    r.date = Now();
    r.receipts = dayReceipts;
    r.cancelled = dayCancelled;
    r.cancelledValue = dayCancelledValue;
    r.sales = daySales;
    r.invoices = dayInvoices;
    r.cancelledInvoices = dayCancelledInvoices;
    r.cancelledInvoiceValue = dayCancelledInvoiceValue;
    r.invoiceSales = dayInvoiceSales;
    dailyRecords.append(r);
    // Only the day counters restart; document numbers, cash, the drawer count and the printout
    // count carry on.
    daySales = {};
    dayReceipts = dayCancelled = 0;
    dayCancelledValue = 0;
    dayInvoices = dayCancelledInvoices = 0;
    dayCancelledInvoiceValue = 0;
    dayInvoiceSales = {};
    return SimError::None;
}

SimError SimPrinter::PayIn(Grosze amount)
{
    if (InTransaction())
        return SimError::InTransaction;
    if (amount < 0)
        return SimError::BadAmount;
    cash += amount;
    return SimError::None;
}

SimError SimPrinter::PayOut(Grosze amount)
{
    if (InTransaction())
        return SimError::InTransaction;
    if (amount < 0)
        return SimError::BadAmount;
    // Paying out exactly the cash in the drawer is allowed; any more is refused.
    if (amount > cash)
        return SimError::CashTooLow;
    cash -= amount;
    return SimError::None;
}

QJsonObject SimPrinter::Counters() const
{
    auto list = [](const std::array<Grosze, 7> &a) {
        QJsonArray out;
        for (Grosze g : a)
            out.append(double(g));
        return out;
    };
    return QJsonObject{
        {"receiptNumber", receiptNumber},   {"invoiceNumber", invoiceNumber},
        {"cash", double(cash)},             {"dayReceipts", dayReceipts},
        {"dayCancelled", dayCancelled},     {"dayCancelledValue", double(dayCancelledValue)},
        {"dayInvoices", dayInvoices},       {"dayCancelledInvoices", dayCancelledInvoices},
        {"dayCancelledInvoiceValue", double(dayCancelledInvoiceValue)},
        {"daySales", list(daySales)},       {"dayInvoiceSales", list(dayInvoiceSales)},
        {"drawerOpened", drawerOpened},
        {"lastKind", lastKind == SimDocKind::Invoice ? "invoice" : lastKind == SimDocKind::Receipt ? "receipt" : "none"},
        {"lastNumber", lastNumber},         {"printouts", printouts},
    };
}

void SimPrinter::RestoreCounters(const QJsonObject &o)
{
    auto list = [](const QJsonValue &v, std::array<Grosze, 7> &a) {
        const QJsonArray in = v.toArray();
        // Only the entries present are overwritten. A missing or short array leaves the rest as
        // they were, and entries past seven are ignored.
        for (int i = 0; i < 7 && i < in.size(); ++i)
            a[i] = Grosze(in[i].toDouble());
    };
    // Document numbers and cash keep their current value when the key is missing; the counters
    // below fall to 0 instead.
    receiptNumber = o.value("receiptNumber").toInt(receiptNumber);
    invoiceNumber = o.value("invoiceNumber").toInt(invoiceNumber);
    cash = Grosze(o.value("cash").toDouble(double(cash)));
    dayReceipts = o.value("dayReceipts").toInt();
    dayCancelled = o.value("dayCancelled").toInt();
    dayCancelledValue = Grosze(o.value("dayCancelledValue").toDouble());
    dayInvoices = o.value("dayInvoices").toInt();
    dayCancelledInvoices = o.value("dayCancelledInvoices").toInt();
    dayCancelledInvoiceValue = Grosze(o.value("dayCancelledInvoiceValue").toDouble());
    list(o.value("daySales"), daySales);
    list(o.value("dayInvoiceSales"), dayInvoiceSales);
    drawerOpened = o.value("drawerOpened").toInt();
    const QString kind = o.value("lastKind").toString();
    lastKind = kind == QLatin1String("invoice") ? SimDocKind::Invoice
             : kind == QLatin1String("receipt") ? SimDocKind::Receipt : SimDocKind::None;
    lastNumber = o.value("lastNumber").toInt();
    printouts = o.value("printouts").toInt();
}

QString SimPrinter::Render(const SimDocument &d) const
{
    const int width = 40;
    auto row = [&](const QString &left, const QString &right) {
        // At least one space always separates the two sides, so a long row runs past 40 characters
        // instead of being cut.
        const int gap = qMax(1, width - int(left.size()) - int(right.size()));
        return left + QString(gap, ' ') + right + '\n';
    };
    auto centre = [&](const QString &t) {
        // Padding is on the left only and rounds down: a 16-character title gets 12 spaces, and
        // text of 40 or more characters gets none.
        return QString(qMax(0, (width - int(t.size())) / 2), ' ') + t + '\n';
    };
    QString out;
    for (const QString &h : header)
        out += centre(h);
    out += QString(width, '-') + '\n';
    if (d.kind == SimDocKind::Invoice) {
        out += centre(QStringLiteral("FAKTURA VAT nr %1").arg(d.number));
        if (!d.symbol.isEmpty())
            out += centre(d.symbol);
        if (!d.customer.isEmpty())
            out += QStringLiteral("Nabywca: %1\n").arg(d.customer);
    } else {
        out += centre(QStringLiteral("PARAGON FISKALNY"));
    }
    if (!d.taxNo.isEmpty())
        out += QStringLiteral("NIP nabywcy: %1\n").arg(d.taxNo);
    for (const SimLine &l : d.lines) {
        out += l.name + '\n';
        out += row(QStringLiteral("  %1 x %2").arg(QString::number(l.qty, 'f', 3), FormatGrosze(l.price)),
                   (l.storno ? QStringLiteral("STORNO -") : QString()) + FormatGrosze(l.value) + ' ' + l.letter);
    }
    for (const SimContainer &c : d.containers)
        out += row(c.returned ? QStringLiteral("Opakowanie zwrot") : QStringLiteral("Opakowanie"),
                   FormatGrosze(static_cast<Grosze>(std::llround(c.qty * double(c.price)))));
    // A discount prints as a negative amount under "Rabat", and a surcharge as a positive one
    // under "Narzut".
    if (d.discount > 0)
        out += row(QStringLiteral("Rabat"), FormatGrosze(-d.discount));
    else if (d.discount < 0)
        out += row(QStringLiteral("Narzut"), FormatGrosze(-d.discount));
    out += QString(width, '-') + '\n';
    const auto letters = TotalsByLetter(d);
    for (int i = 0; i < 7; ++i)
        if (letters[i] != 0)
            out += row(QStringLiteral("Sprzedaż opod. %1 %2").arg(rates[i].letter).arg(rates[i].Text()),
                       FormatGrosze(letters[i]));
    out += row(QStringLiteral("SUMA PLN"), FormatGrosze(d.total));
    for (const SimPayment &p : d.payments)
        out += row(p.name.isEmpty() ? (p.method == 0 ? QStringLiteral("Gotówka") : QStringLiteral("Płatność %1").arg(p.method))
                                  : p.name,
                   FormatGrosze(p.value));
    if (d.change)
        out += row(QStringLiteral("Reszta"), FormatGrosze(d.change));
    for (const QString &f : d.footer)
        out += f + '\n';
    // Trimming drops the trailing space when the cashier is empty.
    out += row(QStringLiteral("#%1 %2").arg(d.checkout, d.cashier).trimmed(),
               QStringLiteral("nr %1").arg(d.number));
    out += row(d.closed.toString(QStringLiteral("yyyy-MM-dd")), d.closed.toString(QStringLiteral("hh:mm")));
    return out;
}

QJsonObject SimPrinter::ToJson(const SimDocument &d) const
{
    QJsonArray lines, payments, containers, footer;
    for (const SimLine &l : d.lines)
        lines.append(QJsonObject{{"name", l.name}, {"qty", l.qty}, {"price", FormatGrosze(l.price)},
                                 {"value", FormatGrosze(l.value)}, {"letter", QString(l.letter)},
                                 {"storno", l.storno}});
    for (const SimPayment &p : d.payments)
        payments.append(QJsonObject{{"method", p.method}, {"name", p.name}, {"value", FormatGrosze(p.value)}});
    for (const SimContainer &c : d.containers)
        containers.append(QJsonObject{{"returned", c.returned}, {"qty", c.qty}, {"price", FormatGrosze(c.price)}});
    for (const QString &f : d.footer)
        footer.append(f);
    QJsonObject totals;
    const auto letters = TotalsByLetter(d);
    // Only letters with non-zero sales appear, keyed by their letter.
    for (int i = 0; i < 7; ++i)
        if (letters[i] != 0)
            totals.insert(QString(rates[i].letter), FormatGrosze(letters[i]));
    return QJsonObject{
        {"type", "document"},
        {"kind", d.kind == SimDocKind::Invoice ? "invoice" : "receipt"},
        {"number", d.number},
        {"taxNo", d.taxNo},
        {"symbol", d.symbol},
        {"customer", d.customer},
        {"cashier", d.cashier},
        {"checkout", d.checkout},
        {"lines", lines},
        {"payments", payments},
        {"containers", containers},
        {"discount", FormatGrosze(d.discount)},
        {"footer", footer},
        {"totals", totals},
        {"total", FormatGrosze(d.total)},
        {"change", FormatGrosze(d.change)},
        {"date", d.closed.toString(Qt::ISODate)},
        {"text", Render(d)},
    };
}

QString SimPrinter::RenderDailyReport(const SimDailyRecord &r) const
{
    QString out = QStringLiteral("RAPORT DOBOWY nr %1  %2\n").arg(r.number).arg(r.date.toString(Qt::ISODate));
    // Only letters with sales are listed. Invoice figures and cancelled invoices are kept in the
    // record but not printed.
    for (int i = 0; i < 7; ++i)
        if (r.sales[i] != 0)
            out += QStringLiteral("  %1 %2: %3\n").arg(rates[i].letter).arg(rates[i].Text(), FormatGrosze(r.sales[i]));
    out += QStringLiteral("  paragony: %1, anulowane: %2 (%3)\n")
               .arg(r.receipts).arg(r.cancelled).arg(FormatGrosze(r.cancelledValue));
    return out;
}

} // namespace qmsim
