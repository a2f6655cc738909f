/*
 * Simulates a Posnet-style fiscal printer over a byte stream, keeping its state in the shared
 * SimPrinter model in ctx. Feed cuts STX…ETX frames out of the incoming bytes, and Handle checks
 * each frame's trailing "#XXXX" CRC-16 and its tab-separated two-letter fields. Execute then
 * dispatches on the command name, changes the model and builds the reply fields, which Reply
 * frames and sends back. Between calls the object keeps the unframed input and the footerOpen,
 * packOnly and formOpen flags. These flags impose the command order: trinit or trfvinit before
 * trline, and trend before trftrln and trftrend.
 */
#include "PosnetSim.h"

#include "Win1250Table.h"

#include "SimFaults.h"
#include "SimJournal.h"

#include <QDate>
#include <QJsonArray>
#include <QRegularExpression>
#include <cmath>

namespace qmsim {

namespace {

// Built during static initialization so that the name "posnet" maps to a factory making a
// PosnetSim for a given context.
const SimProtocolRegistration registration(QStringLiteral("posnet"), [](SimContext &ctx) {
    return std::make_unique<PosnetSim>(ctx);
});

// STX opens and ETX closes every frame in both directions; DC1 appears only in replies, inserted
// by Reply when the fault setup has a chunk size.
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char DC1 = 0x11;


// Amount in hundredths: an optional minus and digits only ("1234", "-150").
std::optional<Grosze> Hundredths(const QString &text)
{
    // Up to 15 digits, so the value always fits in a long long; "12.50", "+5" and "" are rejected,
    // which callers report as CodeBadValue.
    static const QRegularExpression re(QStringLiteral("^-?[0-9]{1,15}$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

// Quantity with "." as the separator ("1.00", "0.125").
std::optional<double> Quantity(const QString &text)
{
    // No sign is accepted, so a negative quantity fails here; up to 9 whole digits and 6 decimals,
    // e.g. "0.125" gives 0.125 and "1,5" is rejected.
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,6})?$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    return text.toDouble();
}

std::optional<int> Integer(const QString &text)
{
    // Non-negative and at most 9 digits, so toInt cannot overflow; "-1" and "" give nullopt.
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

// A Polish tax number: ten digits (dashes, blanks and a country prefix
// allowed around them) whose last digit is the weighted check digit.
bool ValidTaxNumber(const QString &text)
{
    // Every non-digit is dropped, so "PL 123-456-32-18" yields 1234563218; a digit inside a prefix
    // would be counted too.
    QString digits;
    for (QChar c : text)
        if (c.isDigit())
            digits += c;
    if (digits.size() != 10)
        return false;
    static const int weights[9] = {6, 5, 7, 2, 3, 4, 5, 6, 7};
    int sum = 0;
    // For 1234563218: 6+10+21+8+15+24+15+12+7 = 118, and 118 % 11 = 8 matches the last digit. A
    // remainder of 10 can never equal a digit, so such numbers are always rejected.
    for (int i = 0; i < 9; ++i)
        sum += weights[i] * digits[i].digitValue();
    return sum % 11 == digits[9].digitValue();
}

QString PaymentName(int form)
{
    // Form codes are those trpayment accepts (0–9); 1, 7, 9 and anything else fall to "Inna".
    switch (form) {
    case 0: return QStringLiteral("Gotówka");
    case 2: return QStringLiteral("Karta");
    case 3: return QStringLiteral("Czek");
    case 4: return QStringLiteral("Bon");
    case 5: return QStringLiteral("Kredyt");
    case 6: return QStringLiteral("Waluta");
    case 8: return QStringLiteral("Przelew");
    default: return QStringLiteral("Inna");
    }
}

QString RateText(const SimRate &r)
{
    // The printer's convention: 100,00 a tax-free rate, 101,00 an unused one.
    if (!r.active)
        return QStringLiteral("101,00");
    if (r.exempt)
        return QStringLiteral("100,00");
    // Hundredths are printed with a comma and two decimals: 2300 gives "23,00" and 850 gives
    // "8,50".
    return QStringLiteral("%1,%2").arg(r.hundredths / 100).arg(r.hundredths % 100, 2, 10, QChar('0'));
}

} // namespace

quint16 PosnetCrc(const QByteArray &bytes)
{
    // CRC-16, polynomial 0x1021, initial value 0, most significant bit first and no final XOR; it
    // runs over the encoded bytes, so the result depends on the Win1250 mapping.
    quint16 crc = 0;
    for (const char ch : bytes) {
        crc ^= quint16(quint8(ch) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray PosnetEncode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // ASCII passes through unchanged. Any other character is found by a linear search of the
        // 128-entry table for bytes 0x80–0xFF, and one with no entry is sent as '?'.
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        char byte = '?';
        for (int i = 0; i < 128; ++i)
            if (kWin1250High[i] == u) {
                byte = char(0x80 + i);
                break;
            }
        out += byte;
    }
    return out;
}

QString PosnetDecode(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const quint8 b = quint8(ch);
        // A table entry of zero means no mapping, and the byte is then taken as the code point
        // with the same value.
        out += b < 0x80 ? QChar(b) : QChar(kWin1250High[b - 0x80] ? kWin1250High[b - 0x80] : char16_t(b));
    }
    return out;
}

QByteArray PosnetFrame(const QString &text)
{
    const QByteArray body = PosnetEncode(text);
    // The CRC is upper-case hex padded to four digits: a CRC of 0x1A becomes "001A". The body is
    // encoded once and that same byte string is both sent and checksummed.
    return STX + body + '#' + QByteArray::number(PosnetCrc(body), 16).toUpper().rightJustified(4, '0') + ETX;
}

bool PosnetSim::Command::Has(const char *field) const
{
    // Linear search in which the first of several fields with the same key wins.
    for (const auto &f : fields)
        if (f.first == QLatin1String(field))
            return true;
    return false;
}

QString PosnetSim::Command::Value(const char *field) const
{
    // A missing field and an empty one both give an empty string; callers that must tell them
    // apart use Has first.
    for (const auto &f : fields)
        if (f.first == QLatin1String(field))
            return f.second;
    return {};
}

PosnetSim::PosnetSim(SimContext &ctx) : SimProtocol(ctx)
{
    // This version text is what VersionText reads, and Execute decides between the online and
    // older command sets by looking for "online" in it.
    ctx.printer.version = ctx.online ? QStringLiteral("QMSIM Posnet online 2.0")
                                     : QStringLiteral("QMSIM Posnet 1.0");
}

void PosnetSim::Reset()
{
    // Only the partial frame is dropped; footerOpen, packOnly, formOpen and the printer model keep
    // their values.
    input.clear();
}

QByteArray PosnetSim::Feed(const QByteArray &bytes)
{
    input += bytes;
    QByteArray out;
    // Cutting is checked before each frame, so once a fault cuts the connection no further frames
    // are handled and the unread bytes stay in input.
    while (!ctx.faults.Cutting()) {
        const qsizetype stx = input.indexOf(STX);
        // Without any STX nothing can become a frame, so everything buffered is thrown away.
        if (stx < 0) {
            input.clear();          // nothing framed: line noise
            break;
        }
        input.remove(0, stx);
        const qsizetype etx = input.indexOf(ETX, 1);
        const qsizetype next = input.indexOf(STX, 1);
        // A second STX before the first ETX drops the partial frame: in "\x02ab\x02cd#1234\x03"
        // only "cd#1234" reaches Handle.
        if (next >= 0 && (etx < 0 || next < etx)) {
            input.remove(0, next);  // a frame broken off by a new one
            continue;
        }
        if (etx < 0) {
            // An unterminated frame waits for more bytes, but more than 64 KiB of buffered input
            // is dropped.
            if (input.size() > 65536)
                input.clear();
            break;
        }
        // The body passed on excludes STX and ETX, and replies to several frames in one Feed are
        // concatenated in order.
        out += Handle(input.mid(1, etx - 1));
        input.remove(0, etx + 1);
    }
    return out;
}

QByteArray PosnetSim::Reply(const QString &text) const
{
    QByteArray frame = PosnetFrame(text);
    // The CRC was computed before these inserts, so the two DC1 bytes, one after STX and one
    // before '#', are not covered by it. lastIndexOf finds the separator because the hex CRC never
    // contains '#'.
    if (ctx.faults.chunkSize > 0) {
        frame.insert(frame.lastIndexOf('#'), DC1);
        frame.insert(1, DC1);
    }
    return frame;
}

void PosnetSim::Journal(const QString &what, const QJsonObject &extra)
{
    // "type" and "what" are set after copying, so they override any keys of the same name in
    // extra.
    QJsonObject o = extra;
    o.insert("type", "event");
    o.insert("what", what);
    ctx.journal.Record(o);
}

QByteArray PosnetSim::Handle(const QByteArray &body)
{
    const qsizetype firstTab = body.indexOf('\t');
    // The name is taken before any checks so that even a frame with a bad CRC gets a reply naming
    // its command; a '#' is cut off for frames whose name runs straight into the CRC.
    QString name = PosnetDecode(firstTab < 0 ? body : body.left(firstTab));
    const qsizetype hashInName = name.indexOf('#');
    if (hashInName >= 0)
        name.truncate(hashInName);
    auto frameError = [&](int code) {
        Journal(QStringLiteral("error"), {{"command", name}, {"code", code}});
        // Frame-level errors use the "ERR\tcm<name>\t?<code>\t" form, unlike command errors
        // further down.
        return Reply(QStringLiteral("ERR\tcm%1\t?%2\t").arg(name).arg(code));
    };

    const qsizetype hash = body.lastIndexOf('#');
    if (hash < 0)
        return frameError(CodeNoCrc);
    static const QRegularExpression hex4(QStringLiteral("^[0-9A-F]{4}$"));
    const QByteArray crcText = body.mid(hash + 1);
    // The pattern is tested against the upper-cased text, so lower-case hex passes here and then
    // fails the next check as CodeBadCrc; a wrong length or a non-hex character gives CodeNoCrc.
    if (!hex4.match(QString::fromLatin1(crcText.toUpper())).hasMatch())
        return frameError(CodeNoCrc);
    if (crcText != crcText.toUpper() || crcText.toUShort(nullptr, 16) != PosnetCrc(body.left(hash)))
        return frameError(CodeBadCrc);

    QByteArray content = body.left(hash);
    // Every field, the command name included, must end with a tab; the final one is removed before
    // splitting.
    if (!content.endsWith('\t'))
        return frameError(CodeEmptyField);
    content.chop(1);
    const QList<QByteArray> parts = content.split('\t');
    Command c;
    c.name = PosnetDecode(parts[0]);
    if (c.name.isEmpty())
        return frameError(CodeEmptyField);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Each field is a two-character key plus its value, so "na" alone is an empty value. A
        // one-character part, or the empty part between two adjacent tabs, is refused.
        if (parts[i].size() < 2)
            return frameError(CodeEmptyField);
        c.fields.append({PosnetDecode(parts[i].left(2)), PosnetDecode(parts[i].mid(2))});
    }

    int code = 0;
    QString fields;
    // The fault setup sees the decoded command. A cut at this point means nothing was carried out,
    // while an injected code stands in for execution, so the model is not changed.
    const auto injected = ctx.faults.InjectedError(PosnetDecode(content));
    if (ctx.faults.Cutting())
        return {};   // cut before the printer saw it
    if (injected)
        code = *injected;
    else
        fields = Execute(c, &code);
    // Executed is reported even for an injected error. A cut noticed afterwards leaves the model
    // changed but sends no reply, which is the case a client must recover from.
    ctx.faults.Executed();
    if (ctx.faults.Cutting())
        return {};   // carried out, the reply lost with the connection
    // These three codes get the ERR frame; other non-zero codes echo the command name with
    // "?code", and success sends the name followed by the fields Execute built.
    if (code == CodeUnknownCommand || code == CodeMissingField || code == CodeBadValue)
        return frameError(code);
    if (code != 0) {
        Journal(QStringLiteral("error"), {{"command", c.name}, {"code", code}});
        return Reply(QStringLiteral("%1\t?%2\t").arg(c.name).arg(code));
    }
    return Reply(c.name + '\t' + fields);
}

int PosnetSim::MapError(SimError e) const
{
    // None and Injected both map to 0. Execute's simFail relies on this, so "return
    // simFail(p.Begin(...))" also reports success. Anything not listed becomes CodeBadValue.
    switch (e) {
    case SimError::None:
    case SimError::Injected: return 0;
    case SimError::InTransaction: return CodeBadTransactionState;
    case SimError::NotInTransaction: return CodeNoTransaction;
    case SimError::InactiveRate: return CodeBadRate;
    case SimError::BadLineValue: return CodeBadValue;
    case SimError::BadName: return CodeBadName;
    case SimError::TotalMismatch: return CodeBadTotal;
    case SimError::PaymentTooLow: return CodePaymentsTooLow;
    case SimError::CashTooLow: return CodeCashTooLow;
    case SimError::BadAmount: return CodeBadValue;
    case SimError::BadTaxNumber: return CodeBadTaxNumber;
    case SimError::NoLines: return CodeNoLines;
    case SimError::BadDate: return CodeBadDate;
    }
    return CodeBadValue;
}

QString PosnetSim::VersionText() const
{
    QString v = ctx.printer.version.trimmed();
    // With ctx.online set the text always contains "online", so Execute's online flag follows
    // ctx.online unless the version text itself already mentions it.
    if (ctx.online && !v.contains(QLatin1String("online"), Qt::CaseInsensitive))
        v += QStringLiteral(" online");
    return v;
}

QString PosnetSim::TaxRatesReply() const
{
    QString out;
    // Seven rates a–g, e.g. "va23,00\t"; the index matches trline's vt field (0–6, letters A–G).
    for (int i = 0; i < 7; ++i)
        out += QStringLiteral("v%1%2\t").arg(QChar('a' + i)).arg(RateText(ctx.printer.rates[i]));
    return out;
}

QString PosnetSim::DailyRecordReply(int *code) const
{
    const SimPrinter &p = ctx.printer;
    // Only the newest daily record is reported; with none, the reply carries CodeNoDailyReport
    // instead.
    if (p.dailyRecords.isEmpty()) {
        *code = CodeNoDailyReport;
        return {};
    }
    const SimDailyRecord &r = p.dailyRecords.last();
    const QString day = r.date.toString(QStringLiteral("yyyy-MM-dd"));
    // The multi-argument arg fills %2 with date and time and %3 with the day, so ss and se both
    // carry the same day.
    QString out = QStringLiteral("no%1\tda%2\tss%3\tse%3\t")
                      .arg(r.number).arg(r.date.toString(QStringLiteral("yyyy-MM-dd HH:mm")), day);
    // Counts and amounts in hundredths, all of them.
    out += QStringLiteral("fn%1\tfl%2\tpn%3\tcn%4\tfo%5\tct%6\t")
               .arg(r.invoices).arg(r.cancelledInvoices)
               .arg(r.receipts).arg(r.cancelled - r.cancelledInvoices)
               .arg(r.cancelledInvoiceValue).arg(r.cancelledValue - r.cancelledInvoiceValue);
    for (int i = 0; i < 7; ++i)
        out += QStringLiteral("p%1%2\t").arg(QChar('a' + i)).arg(r.sales[i] - r.invoiceSales[i]);
    for (int i = 0; i < 7; ++i)
        out += QStringLiteral("f%1%2\t").arg(QChar('a' + i)).arg(r.invoiceSales[i]);
    return out;
}

void PosnetSim::FinishPrintout()
{
    // This reads printed.last(), so it is only reached after a successful Close in trend or
    // trftrend, or while footerOpen, which only trend sets after its Close.
    footerOpen = false;
    packOnly = false;
    ++ctx.printer.printouts;
    const SimDocument &d = ctx.printer.printed.last();
    ctx.journal.Printed(ctx.printer.ToJson(d), ctx.printer.Render(d));
}

QString PosnetSim::Execute(const Command &c, int *code)
{
    SimPrinter &p = ctx.printer;
    const QString &n = c.name;
    // This flag selects the online or older form of trfvinit and of the invoice detail commands
    // near the end.
    const bool online = VersionText().contains(QLatin1String("online"), Qt::CaseInsensitive);
    // need reports CodeMissingField for the first absent field. amount and quantity return their
    // default when the field is absent, or set CodeBadValue and return nullopt on bad text, so
    // callers just return. flag is true only for exactly "1".
    auto need = [&](std::initializer_list<const char *> names) {
        for (const char *f : names)
            if (!c.Has(f)) {
                *code = CodeMissingField;
                return false;
            }
        return true;
    };
    auto fail = [&](int value) {
        *code = value;
        return QString();
    };
    auto simFail = [&](SimError e) {
        *code = MapError(e);
        return QString();
    };
    auto amount = [&](const char *f, Grosze def = 0) -> std::optional<Grosze> {
        if (!c.Has(f))
            return def;
        const auto v = Hundredths(c.Value(f));
        if (!v)
            *code = CodeBadValue;
        return v;
    };
    auto quantity = [&](const char *f) -> std::optional<double> {
        if (!c.Has(f))
            return 1.0;
        const auto v = Quantity(c.Value(f));
        if (!v)
            *code = CodeBadValue;
        return v;
    };
    auto flag = [&](const char *f) { return c.Value(f) == QLatin1String("1"); };
    auto needInvoice = [&]() {
        if (p.doc.kind != SimDocKind::Invoice) {
            *code = p.InTransaction() ? CodeBadTransactionState : CodeNoTransaction;
            return false;
        }
        return true;
    };
    auto validDate = [](const QString &text) {
        return QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
    };

    // ---- information ----
    if (n == QLatin1String("sid")) {
        const QString v = VersionText();
        const qsizetype space = v.indexOf(' ');
        // The version splits at its first space: "QMSIM Posnet 1.0" gives nm "QMSIM" and vr
        // "Posnet 1.0".
        return QStringLiteral("nm%1\tvr%2\t").arg(space < 0 ? v : v.left(space), space < 0 ? QString() : v.mid(space + 1));
    }
    if (n == QLatin1String("vatget"))
        return TaxRatesReply();
    if (n == QLatin1String("scashstate"))
        return QStringLiteral("cs%1\t").arg(p.cash);
    if (n == QLatin1String("strns"))
        return QStringLiteral("to%1\t").arg(p.InTransaction() ? 1 : 0);
    if (n == QLatin1String("scnt"))
        return QStringLiteral("bn%1\tfn%2\thn%3\t").arg(p.receiptNumber).arg(p.invoiceNumber).arg(p.printouts);
    if (n == QLatin1String("fmrecrd"))
        return DailyRecordReply(code);
    // This is the same "yyyy-MM-dd;HH:mm" format that rtcset parses, so a read value can be
    // written back as it is.
    if (n == QLatin1String("rtcget"))
        return QStringLiteral("da%1\t").arg(p.Now().toString(QStringLiteral("yyyy-MM-dd;HH:mm")));
    if (n == QLatin1String("hdrget"))
        return QStringLiteral("tx%1\t").arg(p.header.join(QStringLiteral("\r\n")));

    // ---- settings ----
    if (n == QLatin1String("discounttypeset")) {
        if (!need({"dt"}))
            return {};
        // The discount type is only checked for format; nothing is stored.
        return Integer(c.Value("dt")) ? QString() : fail(CodeBadValue);
    }
    if (n == QLatin1String("rtcset")) {
        if (!need({"da"}))
            return {};
        const QDateTime when = QDateTime::fromString(c.Value("da"), QStringLiteral("yyyy-MM-dd;HH:mm"));
        if (!when.isValid())
            return fail(CodeBadDate);
        p.SetClock(when);
        Journal(QStringLiteral("clock"), {{"date", when.toString(Qt::ISODate)}});
        return {};
    }
    if (n == QLatin1String("hdrset")) {
        if (!need({"tx"}))
            return {};
        // A trailing CRLF leaves one empty last element, which is dropped, so "A\r\nB\r\n" and
        // "A\r\nB" both store ["A","B"] and hdrget returns "A\r\nB".
        QStringList lines = c.Value("tx").split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        p.header = lines;
        Journal(QStringLiteral("header"), {{"lines", QJsonArray::fromStringList(lines)}});
        return {};
    }
    if (n == QLatin1String("login")) {
        if (!need({"na"}))
            return {};
        p.cashier = c.Value("na");
        // "nk" is optional, and when it is missing the checkout is cleared to empty.
        p.checkout = c.Value("nk");
        Journal(QStringLiteral("login"), {{"cashier", p.cashier}, {"checkout", p.checkout}});
        return {};
    }
    if (n == QLatin1String("logout")) {
        Journal(QStringLiteral("logout"), {{"cashier", p.cashier}});
        p.cashier.clear();
        p.checkout.clear();
        return {};
    }
    if (n == QLatin1String("dsptxtline")) {
        if (!need({"ln"}))
            return {};
        // Display text only goes to the journal; no state changes.
        Journal(QStringLiteral("display"), {{"line", c.Value("no")}, {"text", c.Value("ln")}});
        return {};
    }
    if (n == QLatin1String("opendrwr")) {
        ++p.drawerOpened;
        Journal(QStringLiteral("drawer"));
        return {};
    }

    // ---- cash and reports ----
    if (n == QLatin1String("cash")) {
        if (!need({"kw", "wp"}))
            return {};
        const auto kw = amount("kw");
        if (!kw)
            return {};
        // "wp" is required, but any value other than "1" counts as a payout; a printout is counted
        // only when the model accepts the amount.
        const SimError e = flag("wp") ? p.PayIn(*kw) : p.PayOut(*kw);
        if (e != SimError::None)
            return simFail(e);
        ++ctx.printer.printouts;
        Journal(flag("wp") ? QStringLiteral("payin") : QStringLiteral("payout"), {{"amount", FormatGrosze(*kw)}});
        return {};
    }
    if (n == QLatin1String("dailyrep")) {
        // A receipt waiting for its footer must be finished or cancelled before the daily report.
        if (footerOpen)
            return fail(CodeBadTransactionState);
        const SimError e = p.DailyReport();
        if (e != SimError::None)
            return simFail(e);
        ++ctx.printer.printouts;
        const SimDailyRecord &r = p.dailyRecords.last();
        ctx.journal.Printed(QJsonObject{{"type", "report"}, {"kind", "daily"}, {"number", r.number}},
                            p.RenderDailyReport(r));
        return {};
    }
    if (n == QLatin1String("monthlyrep")) {
        if (!need({"da"}))
            return {};
        // Only the date is checked; the monthly report is counted and journaled with no content of
        // its own.
        if (!validDate(c.Value("da")))
            return fail(CodeBadDate);
        ++ctx.printer.printouts;
        ctx.journal.Record(QJsonObject{{"type", "report"}, {"kind", "monthly"}, {"date", c.Value("da")}});
        return {};
    }
    if (n == QLatin1String("periodicrepbydates")) {
        if (!need({"fd", "td"}))
            return {};
        const QDate from = QDate::fromString(c.Value("fd"), QStringLiteral("yyyy-MM-dd"));
        const QDate to = QDate::fromString(c.Value("td"), QStringLiteral("yyyy-MM-dd"));
        // Equal dates are accepted; a reversed range is reported as a bad date.
        if (!from.isValid() || !to.isValid() || from > to)
            return fail(CodeBadDate);
        ++ctx.printer.printouts;
        ctx.journal.Record(QJsonObject{{"type", "report"}, {"kind", "periodic"},
                                       {"from", c.Value("fd")}, {"to", c.Value("td")}});
        return {};
    }
    if (n == QLatin1String("shiftrep")) {
        if (!need({"sh"}))
            return {};
        ++ctx.printer.printouts;
        ctx.journal.Record(QJsonObject{{"type", "report"}, {"kind", "shift"},
                                       {"cashier", c.Value("sh")}, {"reset", flag("zr")}});
        return {};
    }
    if (n == QLatin1String("formstart")) {
        if (!need({"fn"}))
            return {};
        const auto number = Integer(c.Value("fn"));
        if (!number)
            return fail(CodeBadValue);
        // formOpen of -1 means no form. The checks run in this order: number format, a form
        // already open, then an open transaction or footer.
        if (formOpen >= 0)
            return fail(CodeFormStarted);
        if (p.InTransaction() || footerOpen)
            return fail(CodeBadTransactionState);
        formOpen = *number;
        return {};
    }
    if (n == QLatin1String("formend")) {
        if (!need({"fn"}))
            return {};
        const auto number = Integer(c.Value("fn"));
        if (!number)
            return fail(CodeBadValue);
        if (formOpen < 0)
            return fail(CodeFormNotStarted);
        // The closing number must equal the one given to formstart, or the form stays open.
        if (*number != formOpen)
            return fail(CodeBadFormNumber);
        ++ctx.printer.printouts;
        ctx.journal.Record(QJsonObject{{"type", "report"}, {"kind", "form"}, {"number", formOpen}});
        formOpen = -1;
        return {};
    }

    // ---- documents ----
    if (n == QLatin1String("trcancel")) {
        // A receipt waiting for its footer is printed as it stands before any open transaction is
        // cancelled. The command always succeeds, even with nothing open.
        if (footerOpen)
            FinishPrintout();
        if (p.InTransaction()) {
            Journal(QStringLiteral("cancelled"), {{"total", FormatGrosze(p.DocumentTotal())}});
            p.Cancel();
        }
        packOnly = false;
        return {};
    }
    if (n == QLatin1String("trinit")) {
        if (footerOpen)
            return fail(CodeBadTransactionState);
        return simFail(p.Begin(SimDocKind::Receipt));
    }
    if (n == QLatin1String("trfvinit")) {
        // Online printers need a copy count "cc" and older ones need "pt"; the copy count must be
        // 0–9.
        if (!need({"nb", "na", "pd"}) || !need({online ? "cc" : "pt"}))
            return {};
        if (footerOpen)
            return fail(CodeBadTransactionState);
        if (c.Value("nb").trimmed().isEmpty())
            return fail(CodeNoInvoiceNumber);
        if (online) {
            const auto copies = Integer(c.Value("cc"));
            if (!copies || *copies > 9)
                return fail(CodeBadCopies);
        }
        const QString taxNo = c.Value("ni");
        // The buyer's tax number is optional here, but when given it must pass the check digit.
        if (!taxNo.isEmpty() && !ValidTaxNumber(taxNo))
            return fail(CodeBadTaxNumber);
        const SimError e = p.Begin(SimDocKind::Invoice);
        if (e != SimError::None)
            return simFail(e);
        // The invoice data is stored only after Begin succeeded, so a refused trfvinit leaves the
        // document untouched.
        p.doc.symbol = c.Value("nb");
        p.doc.taxNo = taxNo;
        p.doc.customer = c.Value("na");
        return {};
    }
    if (n == QLatin1String("trline")) {
        if (!need({"na", "vt", "pr"}))
            return {};
        const auto rate = Integer(c.Value("vt"));
        // Rate 0–6 maps to the letters A–G; the rate is checked before the other fields are
        // parsed.
        if (!rate || *rate > 6)
            return fail(CodeBadRate);
        const auto price = amount("pr");
        const auto qty = quantity("il");
        if (!price || !qty)
            return {};
        if (!p.InTransaction())
            return fail(CodeNoTransaction);
        // After trpackinit the receipt only takes containers.
        if (packOnly)
            return fail(CodeBadTransactionState);
        if (*price <= 0)
            return fail(CodeBadPrice);
        if (*qty <= 0)
            return fail(CodeBadQuantity);
        SimLine line;
        line.name = c.Value("na");
        line.qty = *qty;
        line.price = *price;
        // The value is rounded to whole hundredths: quantity 0.125 at 1999 gives 249.875, stored
        // as 250.
        line.value = Grosze(std::llround(*qty * double(*price)));
        line.letter = QChar('A' + *rate);
        line.storno = flag("st");
        return simFail(p.AddLine(line));
    }
    if (n == QLatin1String("trpackinit")) {
        if (p.doc.kind != SimDocKind::Receipt)
            return fail(p.InTransaction() ? CodeBadTransactionState : CodeNoTransaction);
        if (!p.doc.lines.isEmpty())
            return fail(CodeBadTransactionState);
        // The containers come again, one "trpack" each, for this printout.
        p.doc.containers.clear();
        packOnly = true;
        return {};
    }
    if (n == QLatin1String("trpack")) {
        if (!need({"pr"}))
            return {};
        const auto price = amount("pr");
        const auto qty = quantity("il");
        if (!price || !qty)
            return {};
        if (!p.InTransaction())
            return fail(CodeNoTransaction);
        SimContainer box;
        box.returned = flag("ne");
        box.qty = *qty;
        box.price = *price;
        // A storno removes the first container with the same direction, quantity and price,
        // compared exactly; with no match the command is refused.
        if (flag("st")) {
            for (qsizetype i = 0; i < p.doc.containers.size(); ++i) {
                const SimContainer &b = p.doc.containers[i];
                if (b.returned == box.returned && b.qty == box.qty && b.price == box.price) {
                    p.doc.containers.removeAt(i);
                    return {};
                }
            }
            return fail(CodeBadTransactionState);
        }
        return simFail(p.AddContainer(box));
    }
    if (n == QLatin1String("trdiscntbill")) {
        if (!need({"rw"}))
            return {};
        const auto value = amount("rw");
        if (!value)
            return {};
        if (!p.InTransaction())
            return fail(CodeNoTransaction);
        if (*value < 0)
            return fail(CodeBadValue);
        // "rd" absent or "1" means a discount; any other value means a surcharge, passed to the
        // model as a negative discount.
        const bool discount = !c.Has("rd") || flag("rd");
        Grosze lines = 0;
        for (const SimLine &l : p.doc.lines)
            lines += l.storno ? -l.value : l.value;
        // A discount must stay below the current net. With lines of 10000 and 2000 already
        // discounted, 8000 is refused and 7999 accepted; surcharges are not limited here.
        if (discount && *value >= lines - p.doc.discount)
            return fail(CodeDiscountTooHigh);
        return simFail(p.AddDiscount(discount ? *value : -*value));
    }
    if (n == QLatin1String("trpayment")) {
        if (!need({"ty", "wa"}))
            return {};
        const auto form = Integer(c.Value("ty"));
        if (!form || *form > 9)
            return fail(CodeBadPaymentForm);
        const auto value = amount("wa");
        if (!value)
            return {};
        SimPayment pay;
        pay.method = *form;
        pay.name = PaymentName(*form);
        pay.value = *value;
        return simFail(p.AddPayment(pay));
    }
    // A buyer's tax number can only be added to an open receipt, not to an invoice.
    if (n == QLatin1String("trnipset")) {
        if (!need({"ni"}))
            return {};
        if (p.doc.kind != SimDocKind::Receipt)
            return fail(p.InTransaction() ? CodeBadTransactionState : CodeNoTransaction);
        if (!ValidTaxNumber(c.Value("ni")))
            return fail(CodeBadTaxNumber);
        p.doc.taxNo = c.Value("ni");
        return {};
    }
    if (n == QLatin1String("trend")) {
        if (!need({"to"}))
            return {};
        const auto to = amount("to");
        if (!to)
            return {};
        if (!p.InTransaction())
            return fail(CodeNoTransaction);
        Grosze lines = 0, issued = 0, returned = 0, paid = 0;
        for (const SimLine &l : p.doc.lines)
            lines += l.storno ? -l.value : l.value;
        for (const SimContainer &b : p.doc.containers)
            (b.returned ? returned : issued) += Grosze(std::llround(b.qty * double(b.price)));
        for (const SimPayment &pay : p.doc.payments)
            paid += pay.value;
        // "to" must equal line values minus the discount, with storno lines subtracted. Lines of
        // 12000 and a 2000 storno with 500 discount need "to9500"; containers are not part of it.
        if (*to != lines - p.doc.discount)
            return fail(CodeBadTotal);
        // op, om and fp default to the computed totals, so leaving them out always passes. A value
        // that is given must match exactly, and fp is checked only when payments were made.
        const auto op = amount("op", issued), om = amount("om", returned), fp = amount("fp", paid);
        if (!op || !om || !fp)
            return {};
        if (*op != issued || *om != returned)
            return fail(CodeBadContainerTotal);
        if (!p.doc.payments.isEmpty() && *fp != paid)
            return fail(CodePaymentsTooLow);
        const SimError e = p.Close(std::nullopt);
        if (e != SimError::None)
            return simFail(e);
        // "fe0" leaves the printout open for footer lines; any other value, or no field, prints it
        // at once.
        if (c.Value("fe") == QLatin1String("0"))
            footerOpen = true;      // footer lines and "trftrend" finish the printout
        else
            FinishPrintout();
        return {};
    }
    if (n == QLatin1String("trftrln")) {
        if (!need({"id", "na"}))
            return {};
        const auto id = Integer(c.Value("id"));
        // The id is checked before the footer state, so a bad id gives CodeBadFooterId even with
        // no footer open. The line goes onto the document already closed.
        if (!id || *id > 99)
            return fail(CodeBadFooterId);
        if (!footerOpen)
            return fail(CodeBadTransactionState);
        p.printed.last().footer << c.Value("na");
        return {};
    }
    if (n == QLatin1String("trftrend")) {
        // The footer of a closed receipt is finished first; otherwise a container-only receipt is
        // closed and printed here, and any other state is refused.
        if (footerOpen) {
            FinishPrintout();
            return {};
        }
        if (packOnly && p.doc.kind == SimDocKind::Receipt) {
            const SimError e = p.Close(std::nullopt);
            if (e != SimError::None)
                return simFail(e);
            FinishPrintout();
            return {};
        }
        return fail(CodeBadTransactionState);
    }
    if (n == QLatin1String("ftrcfg")) {
        if (c.fields.isEmpty())
            return fail(CodeMissingField);
        // At least one field is required, but only a barcode "bc" is acted on, and only by
        // journaling it.
        if (c.Has("bc"))
            Journal(QStringLiteral("barcode"), {{"text", c.Value("bc")}});
        return {};
    }

    // ---- invoice details: the online form, or the comment of the older one ----
    if (online && n == QLatin1String("trfvnumber")) {
        if (!need({"nb"}) || !needInvoice())
            return {};
        if (c.Value("nb").trimmed().isEmpty())
            return fail(CodeNoInvoiceNumber);
        p.doc.symbol = c.Value("nb");
        return {};
    }
    if (online && n == QLatin1String("trfvbuyer")) {
        if (!need({"na", "ni"}) || !needInvoice())
            return {};
        const QString taxNo = c.Value("ni");
        // "---" stands for a buyer without a tax number and clears it; an address given in "ad" is
        // appended to the name on its own line.
        if (taxNo != QLatin1String("---") && !ValidTaxNumber(taxNo))
            return fail(CodeBadTaxNumber);
        p.doc.taxNo = taxNo == QLatin1String("---") ? QString() : taxNo;
        p.doc.customer = c.Value("na");
        if (!c.Value("ad").isEmpty())
            p.doc.customer += '\n' + c.Value("ad");
        return {};
    }
    if (online && n == QLatin1String("trfvfreedata")) {
        if (!need({"tx"}) || !needInvoice())
            return {};
        p.doc.footer << c.Value("tx");
        return {};
    }
    if (!online && n == QLatin1String("trfvcomment")) {
        if (!need({"nc"}) || !needInvoice())
            return {};
        // The comment is split at line feeds, carriage returns are stripped, and empty lines are
        // skipped.
        for (QString line : c.Value("nc").split('\n')) {
            line.remove('\r');
            if (!line.isEmpty())
                p.doc.footer << line;
        }
        return {};
    }

    // Handle answers this code in the ERR frame form.
    return fail(CodeUnknownCommand);
}

} // namespace qmsim
