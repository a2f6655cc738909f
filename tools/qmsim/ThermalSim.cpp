/*
 * Implements a thermal fiscal printer's text protocol, framed as ESC P ... ESC \, on top of
 * SimPrinter, in two check-value styles registered as "thermal" and "emar". Feed cuts frames from
 * the byte stream; HandleFrame checks the check value and runs the fault rules; Answer sends
 * queries to Query and everything else to Execute, which dispatches on mnemonic and parameters to
 * handlers. The handlers read fields with Fields, call the model and return a printer error code.
 * Apart from queries and the cash and clock requests, commands send no reply: the code is kept in
 * lastError, which the host reads back with the "23#s" status query. A closed receipt waits in
 * closedAwaitingFooter so footer lines can still be added, and is printed to the journal once any
 * other command arrives, or on reset.
 */
#include "ThermalSim.h"

#include "SimFaults.h"
#include "SimJournal.h"

#include <QDate>
#include <QJsonArray>
#include <QRegularExpression>

namespace qmsim {

namespace {

constexpr char ESC = 0x1B;
// A partial frame that grows past this size without an end marker is thrown away and reported as
// an overflow.
constexpr int MaxFrame = 8192;     // the printer's input buffer

// Error codes of the printer, as its "23#s" reports them.
enum Err {
    ErrNone = 0,
    ErrCheckValue = 2,
    ErrParamCount = 3,
    ErrParam = 4,
    ErrDate = 7,
    ErrHeader = 12,
    ErrName = 16,
    ErrQuantity = 17,
    ErrRate = 18,
    ErrLineValue = 20,
    ErrNoTransaction = 21,
    ErrStorno = 22,
    ErrOverflow = 24,
    ErrCashierOrLine = 25,
    ErrTotal = 27,
    ErrNoSale = 29,
    ErrPayment = 30,
    ErrCashLow = 32,
    ErrDiscount = 43,
    ErrContainer = 44,
    ErrPaymentsLow = 49,
    ErrInTransaction = 95,
    ErrNotAllowed = 99,
    ErrUnknown = 254,
    ErrDateBeforeRecord = 1085,
    ErrTaxNumber = 1098,
};

// The Polish letters of Windows-1250; the rest is read as Latin-1.
QString Decode(const QByteArray &bytes)
{
    // Any byte missing from the table keeps its own code point, so 0xE9 becomes U+00E9; each byte
    // yields exactly one character.
    static const QHash<uchar, QChar> polish = {
        {0xA5, u'Ą'}, {0xB9, u'ą'}, {0xC6, u'Ć'}, {0xE6, u'ć'}, {0xCA, u'Ę'}, {0xEA, u'ę'},
        {0xA3, u'Ł'}, {0xB3, u'ł'}, {0xD1, u'Ń'}, {0xF1, u'ń'}, {0xD3, u'Ó'}, {0xF3, u'ó'},
        {0x8C, u'Ś'}, {0x9C, u'ś'}, {0x8F, u'Ź'}, {0x9F, u'ź'}, {0xAF, u'Ż'}, {0xBF, u'ż'},
    };
    QString out;
    out.reserve(bytes.size());
    for (uchar c : bytes)
        out += polish.value(c, QChar(c));
    return out;
}

// Lower-case digits are refused, so a check value written in lower case is never recognised.
bool IsUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Reads the fields after a mnemonic: texts end with CR, amounts with '/'.
class Fields {
public:
    explicit Fields(const QByteArray &bytes) : bytes(bytes) {}

    std::optional<QByteArray> Text() { return Until('\r'); }
    std::optional<QByteArray> Slash() { return Until('/'); }
    // An amount is an optional minus sign, digits, and at most two decimals after a dot, ended by
    // '/': "12.3" passes, while "12,30" and "1.234" are refused before ParseGrosze runs.
    std::optional<Grosze> Amount()
    {
        static const QRegularExpression form(QStringLiteral("^-?\\d+(\\.\\d{1,2})?$"));
        const auto t = Until('/');
        if (!t || !form.match(QString::fromLatin1(*t)).hasMatch())
            return std::nullopt;
        return ParseGrosze(QString::fromLatin1(*t));
    }
    // A quantity has no sign but may have any number of decimals, and ends with CR.
    std::optional<double> Quantity()
    {
        static const QRegularExpression form(QStringLiteral("^\\d+(\\.\\d+)?$"));
        const auto t = Until('\r');
        if (!t || !form.match(QString::fromLatin1(*t)).hasMatch())
            return std::nullopt;
        return t->toDouble();
    }
    // Handlers call this after their last field to refuse trailing data.
    bool AtEnd() const { return at >= bytes.size(); }

private:
    // When the terminator is missing, at stays where it was, so a later call can still look for a
    // different terminator from the same place.
    std::optional<QByteArray> Until(char end)
    {
        const qsizetype i = bytes.indexOf(end, at);
        if (i < 0)
            return std::nullopt;
        QByteArray part = bytes.mid(at, i - at);
        // The terminator is consumed but left out of the returned part.
        at = i + 1;
        return part;
    }

    QByteArray bytes;
    qsizetype at = 0;
};

// A printable line of the printer: no control bytes, at most 40 characters.
bool PrintableLine(const QByteArray &line)
{
    // The limit counts bytes, which is also the character count, since Decode maps one byte to one
    // character.
    if (line.size() > 40)
        return false;
    // CR, LF and all other bytes below 0x20 are refused; bytes from 0x80 up are allowed.
    for (uchar c : line)
        if (c < 0x20)
            return false;
    return true;
}

// An index past the end counts as a mismatch, not as an error.
bool Param(const QList<QByteArray> &params, int i, const char *value)
{
    return i < params.size() && params[i] == value;
}

QString Hundredths(int h)
{
    // Both parts are padded to two digits: 2300 gives "23.00", 550 gives "05.50", and 10000 gives
    // "100.00".
    return QStringLiteral("%1.%2").arg(h / 100, 2, 10, QChar('0')).arg(h % 100, 2, 10, QChar('0'));
}

} // namespace

ThermalSim::ThermalSim(SimContext &ctx, CheckStyle style) : SimProtocol(ctx), style(style)
{
    // The Emar style also changes the version that "#v" reports, because it writes to the shared
    // printer model.
    if (style == CheckStyle::Emar)
        ctx.printer.version = QStringLiteral("QMSIM Emar 1.0");
}

quint8 ThermalSim::Xor(const QByteArray &bytes)
{
    // The XOR starts from 0xFF, so empty input gives 0xFF and "A" (0x41) gives 0xBE.
    quint8 x = 0xFF;
    for (char c : bytes)
        x ^= quint8(c);
    return x;
}

QByteArray ThermalSim::CheckValue(const QByteArray &bytes, CheckStyle style)
{
    const quint8 x = Xor(bytes);
    // The Emar style drops the leading zero (0x0A becomes "A"), while the thermal style pads to
    // "0A".
    if (style == CheckStyle::Emar)
        return QByteArray::number(x, 16).toUpper();
    return QByteArray::number(x, 16).toUpper().rightJustified(2, '0');
}

void ThermalSim::Reset()
{
    buffer.clear();
    // A new host must not leave a receipt held for its footer, so any held receipt is printed now.
    FlushClosed();
}

QByteArray ThermalSim::Feed(const QByteArray &bytes)
{
    buffer += bytes;
    QByteArray out;
    // Once a cut is in effect, any bytes still in the buffer are left unprocessed.
    while (!ctx.faults.Cutting()) {
        const qsizetype start = buffer.indexOf(QByteArray("\x1BP", 2));
        if (start < 0) {
            // Line noise between frames; keep a trailing ESC that may start one.
            buffer = buffer.endsWith(ESC) ? QByteArray(1, ESC) : QByteArray();
            break;
        }
        // Anything before the frame start is line noise.
        buffer.remove(0, start);
        // The search starts at 2 so that it skips the opening ESC P.
        const qsizetype end = buffer.indexOf(QByteArray("\x1B\\", 2), 2);
        const qsizetype restart = buffer.indexOf(QByteArray("\x1BP", 2), 2);
        if (restart >= 0 && (end < 0 || restart < end)) {
            // A frame that never ended: the printer drops it and takes the new one.
            buffer.remove(0, restart);
            continue;
        }
        if (end < 0) {
            // A buffer of 8193 bytes with no end marker is cleared, and the next status query
            // reports error 24.
            if (buffer.size() > MaxFrame) {
                buffer.clear();
                lastError = ErrOverflow;
            }
            break;
        }
        // The body excludes both the opening ESC P and the closing ESC \.
        const QByteArray body = buffer.mid(2, end - 2);
        buffer.remove(0, end + 2);
        // When one read carries several frames, their replies are joined in order.
        out += HandleFrame(body);
    }
    return out;
}

std::optional<ThermalSim::Command> ThermalSim::Parse(const QByteArray &body) const
{
    Command c;
    // When no check value can be stripped, the whole body is parsed as the command and checked
    // stays false.
    c.text = body;
    // Thermal: exactly two digits. Emar: two without a leading zero, or one.
    auto tryStrip = [&](int digits) {
        if (body.size() < digits)
            return false;
        const QByteArray tail = body.right(digits);
        for (char ch : tail)
            if (!IsUpperHex(ch))
                return false;
        const QByteArray text = body.left(body.size() - digits);
        // The check value covers every byte of the body in front of it.
        if (CheckValue(text, style) != tail)
            return false;
        c.text = text;
        c.checked = true;
        return true;
    };
    // One digit is tried only after two digits fail. For Emar, a check value of 0x10 or more uses
    // two digits and a smaller one uses a single digit.
    if (!tryStrip(2) && style == CheckStyle::Emar)
        tryStrip(1);

    // The parameters are the leading digits and semicolons: for "23#s", i stops at 2, params
    // become ["23"], the mnemonic is "#s" and rest is empty.
    qsizetype i = 0;
    while (i < c.text.size() && ((c.text[i] >= '0' && c.text[i] <= '9') || c.text[i] == ';'))
        ++i;
    // A mnemonic is '#' or '$' followed by a letter; anything else cannot be parsed.
    if (i + 1 >= c.text.size() || (c.text[i] != '#' && c.text[i] != '$'))
        return std::nullopt;
    const char letter = c.text[i + 1];
    if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')))
        return std::nullopt;
    // A trailing ';' yields an empty last parameter: "1;0;0;0;" splits into five, and joining them
    // back gives the same text. CloseReceipt depends on that empty last parameter.
    if (i > 0)
        c.params = c.text.left(i).split(';');
    c.mnemonic = c.text.mid(i, 2);
    c.rest = c.text.mid(i + 2);
    return c;
}

bool ThermalSim::MayComeRaw(const Command &c) const
{
    // Only the status and version queries and the drawer-opening command are accepted without a
    // check value.
    return IsQuery(c) || (c.mnemonic == "$d" && c.params == QList<QByteArray>{"1"});
}

bool ThermalSim::IsQuery(const Command &c) const
{
    return c.mnemonic == "#s" || c.mnemonic == "#v";
}

bool ThermalSim::IsFooterLine(const Command &c) const
{
    if (c.mnemonic != "$z")
        return false;
    // These four $z forms are footer commands: they leave a closed receipt held, unlike every
    // other command except "23#s".
    return c.params == QList<QByteArray>{"12"} || c.params == QList<QByteArray>{"20", "30"} ||
           c.params == QList<QByteArray>{"20", "25"} || c.params == QList<QByteArray>{"28", "0"};
}

QByteArray ThermalSim::HandleFrame(const QByteArray &body)
{
    const auto parsed = Parse(body);
    // A body of two bytes or fewer never counts as checked, so it is reported as a check-value
    // error.
    if (!parsed) {
        // Unreadable: with a good check value it is an unknown command,
        // otherwise the check value is what is wrong.
        lastError = body.size() >= 2 && CheckValue(body.left(body.size() - 2), style) == body.right(2)
                        ? ErrUnknown
                        : ErrCheckValue;
        return {};
    }
    const Command &c = *parsed;
    // A frame without a valid check value leaves no reply, only the error code.
    if (!c.checked && !MayComeRaw(c)) {
        lastError = ErrCheckValue;
        return {};
    }
    // Every command meets the fault rules, the status and number queries too.
    const auto injected = ctx.faults.InjectedError(Decode(c.text));
    // Fault rules see every command before the model does; a cut decided there means the command
    // has no effect at all. After that check, every command other than a footer line or "23#s"
    // prints the held receipt before it runs.
    if (ctx.faults.Cutting())
        return {};   // cut before the printer saw it
    // The footer of a closed receipt comes between error queries; anything
    // else means the receipt is done.
    if (!IsFooterLine(c) && !(c.mnemonic == "#s" && c.params == QList<QByteArray>{"23"}))
        FlushClosed();
    QByteArray reply = Answer(c, injected);
    // This runs only for commands that got past the cut check, after Answer has applied them.
    ctx.faults.Executed();
    // A cut that begins during execution suppresses the reply, but the command's effect remains.
    return ctx.faults.Cutting() ? QByteArray() : reply;
}

QByteArray ThermalSim::Answer(const Command &c, std::optional<int> injected)
{
    if (injected) {
        // A refused query goes unanswered and leaves the last error alone:
        // it says nothing about the command before it.
        if (!IsQuery(c))
            lastError = *injected;
        return {};
    }
    // Queries never touch lastError, so the host can ask repeatedly about the same command.
    if (IsQuery(c))
        return Query(c);
    QByteArray reply;
    // Cash and clock requests reply directly and set no error.
    if (c.mnemonic == "#t" && Param(c.params, 0, "0")) {
        reply = Reply("1", FormatGrosze(ctx.printer.cash));
        lastError = ErrNone;
    } else if (c.mnemonic == "#c" && Param(c.params, 0, "1")) {
        // The year is sent as two digits, counted from 2000.
        const QDateTime now = ctx.printer.Now();
        reply = Reply("1", QStringLiteral("%1;%2;%3;%4;%5;%6")
                               .arg(now.date().year() - 2000, 2, 10, QChar('0'))
                               .arg(now.date().month(), 2, 10, QChar('0'))
                               .arg(now.date().day(), 2, 10, QChar('0'))
                               .arg(now.time().hour(), 2, 10, QChar('0'))
                               .arg(now.time().minute(), 2, 10, QChar('0'))
                               .arg(now.time().second(), 2, 10, QChar('0')));
        lastError = ErrNone;
    } else {
        lastError = Execute(c);
    }
    return reply;
}

QString ThermalSim::StatusData() const
{
    const SimPrinter &p = ctx.printer;
    // Four leading fields: the last error, whether a document is open, the open document's line
    // count, and the last receipt number.
    QString s = QStringLiteral("%1;%2;%3;%4/")
                    .arg(lastError)
                    .arg(p.InTransaction() ? 1 : 0)
                    .arg(p.doc.lines.size())
                    .arg(p.receiptNumber);
    // Fields 1-7: the rates A..G; exempt is 100, not programmed 101.
    for (const SimRate &r : p.rates)
        s += (!r.active ? QStringLiteral("101.00") : r.exempt ? QStringLiteral("100.00") : Hundredths(r.hundredths)) + '/';
    // Fields 8-16: open document, counters, cash in the drawer last.
    const QList<QString> more = {
        QString::number(p.doc.lines.size()),
        FormatGrosze(p.InTransaction() ? SalesTotal() : 0),
        QString::number(p.receiptNumber),
        QString::number(p.invoiceNumber),
        QString::number(p.dayReceipts),
        QString::number(p.dayCancelled),
        QString::number(p.dailyRecords.size()),
        QString::number(p.drawerOpened),
        FormatGrosze(p.cash),
    };
    for (const QString &f : more)
        s += f + '/';
    return s;
}

QByteArray ThermalSim::Reply(const QByteArray &prefix, const QString &data) const
{
    // toLatin1 turns characters outside Latin-1, such as Polish letters in the version text, into
    // '?'.
    return QByteArray("\x1BP", 2) + prefix + "#X" + data.toLatin1() + QByteArray("\x1B\\", 2);
}

QByteArray ThermalSim::Query(const Command &c)
{
    const SimPrinter &p = ctx.printer;
    if (c.mnemonic == "#v") {
        QString v = p.version;
        // " ONLINE" is appended only when the version does not already mention it.
        if (ctx.online && !v.contains(QLatin1String("online"), Qt::CaseInsensitive))
            v += QStringLiteral(" ONLINE");
        return Reply("1", v);
    }
    const QByteArray which = c.params.join(';');
    if (which == "23")
        return Reply("1", StatusData());
    if (which == "50") {
        // The last document number reads 0 until a first document has been closed.
        const int last = p.lastKind == SimDocKind::None ? 0 : p.lastNumber;
        return Reply("1", QStringLiteral("%1;%2;%3;%4;%5/%6/%7/%8/0/0/0/%9/")
                              .arg(lastError)
                              .arg(p.InTransaction() ? 1 : 0)
                              .arg(p.dayReceipts)
                              .arg(p.dayCancelled)
                              .arg(p.receiptNumber)
                              .arg(p.invoiceNumber)
                              .arg(p.dailyRecords.size())
                              .arg(FormatGrosze(p.cash))
                              .arg(last));
    }
    if (which == "100;0")
        return Reply("1", QStringLiteral("S100;%1;%2;#").arg(p.InTransaction() ? 1 : 0).arg(p.doc.lines.size()));
    if (which == "26;1") {
        // "26;1" only selects a daily record by its 1-based position and sends no reply; a
        // following "27" reads it back. A rest of "3/" selects the third record, and a rest
        // without a trailing '/' selects 0, for which "27" answers "25" and "0".
        selectedRecord = c.rest.endsWith('/') ? c.rest.chopped(1).toInt() : 0;
        return {};
    }
    if (which == "27") {
        if (selectedRecord < 1 || selectedRecord > p.dailyRecords.size())
            return Reply("25", QStringLiteral("0"));
        const SimDailyRecord &r = p.dailyRecords[selectedRecord - 1];
        QString s = r.date.toString(QStringLiteral("yyyy;MM;dd;hh;mm;ss")) +
                    QStringLiteral(";%1;%2;%3;%4/").arg(r.receipts).arg(r.cancelled).arg(r.number).arg(r.cancelledValue);
        for (Grosze g : r.sales)
            s += FormatGrosze(g) + '/';
        return Reply("10", s);
    }
    // Any other "#s" query gets no answer.
    return {};
}

int ThermalSim::Code(SimError e, int inTransactionCode) const
{
    // The caller picks the code for InTransaction; every SimError without its own case, Injected
    // among them, becomes ErrNotAllowed.
    switch (e) {
    case SimError::None: return ErrNone;
    case SimError::InTransaction: return inTransactionCode;
    case SimError::NotInTransaction: return ErrNoTransaction;
    case SimError::InactiveRate: return ErrRate;
    case SimError::BadLineValue: return ErrLineValue;
    case SimError::BadName: return ErrName;
    case SimError::TotalMismatch: return ErrTotal;
    case SimError::PaymentTooLow: return ErrPaymentsLow;
    case SimError::CashTooLow: return ErrCashLow;
    case SimError::BadAmount: return ErrParam;
    case SimError::BadTaxNumber: return ErrTaxNumber;
    case SimError::NoLines: return ErrNoSale;
    case SimError::BadDate: return ErrDate;
    default: return ErrNotAllowed;
    }
}

Grosze ThermalSim::SalesTotal() const
{
    Grosze sum = 0;
    for (const SimLine &l : ctx.printer.doc.lines)
        sum += l.storno ? -l.value : l.value;
    return sum - ctx.printer.doc.discount;
}

int ThermalSim::Execute(const Command &c)
{
    SimPrinter &p = ctx.printer;
    const QByteArray &m = c.mnemonic;
    const QByteArray params = c.params.join(';');

    if (m == "$h")
        return BeginDocument(c);
    if (m == "$l")
        return SaleLine(c);
    if (m == "$b")
        return PaymentLine(c);
    if (m == "$n")
        return DiscountOrMarkup(c);
    if (m == "$y")
        return CloseReceipt(c);
    // Sets a buyer tax number on an open receipt; it is refused while an invoice is open.
    if (m == "$z" && params == "100;1") {
        if (p.doc.kind != SimDocKind::Receipt)
            return ErrNoTransaction;
        Fields f(c.rest);
        const auto nip = f.Text();
        if (!nip || !f.AtEnd())
            return ErrParamCount;
        // Only digits and dashes, with exactly ten digits: "123-456-78-90" is accepted, while nine
        // digits or a space are refused.
        static const QRegularExpression form(QStringLiteral("^[0-9-]+$"));
        const QString text = Decode(*nip);
        if (!form.match(text).hasMatch() || QString(text).remove('-').size() != 10)
            return ErrTaxNumber;
        p.doc.taxNo = text;
        return ErrNone;
    }
    if (m == "$z")
        return FooterLine(c);
    // Cancelling with no document open still succeeds.
    if (m == "$e" && params == "0") {
        if (p.InTransaction()) {
            // Both values are taken before Cancel, so the journal entry describes the document
            // that was cancelled.
            const Grosze total = SalesTotal();
            const bool invoice = p.doc.kind == SimDocKind::Invoice;
            p.Cancel();
            ctx.journal.Record(QJsonObject{{"type", "event"}, {"what", "cancelled"},
                                           {"kind", invoice ? "invoice" : "receipt"},
                                           {"total", FormatGrosze(total)}});
        }
        return ErrNone;
    }
    if (m == "$e" && params == "1;0;")
        return CloseInvoice(c);
    // Under $d, "1" opens the drawer, "2" shows text on the display, and every other parameter set
    // is a container command.
    if (m == "$d") {
        if (params == "1") {
            ++p.drawerOpened;
            ctx.journal.Event(QStringLiteral("drawer opened"));
            return ErrNone;
        }
        if (params == "2")
            return Display(c);
        return Container(c);
    }
    if (m == "#r") {
        // Only a successful report is journalled; it reads the newest daily record.
        const int code = Code(p.DailyReport());
        if (code == ErrNone) {
            const SimDailyRecord &r = p.dailyRecords.last();
            QJsonArray sales;
            for (Grosze g : r.sales)
                sales.append(FormatGrosze(g));
            ctx.journal.Printed(QJsonObject{{"type", "report"}, {"kind", "daily"}, {"number", r.number},
                                            {"receipts", r.receipts}, {"sales", sales}},
                                p.RenderDailyReport(r));
        }
        return code;
    }
    if (m == "#o")
        return PeriodicalReport(c);
    if (m == "$w") {
        if (p.InTransaction())
            return ErrNotAllowed;
        // A "0;<code>" printout is journalled; apart from it, only the exact form "1;0;0;0;" is
        // accepted, and it has no effect.
        if (c.params.size() == 2 && c.params[0] == "0") {
            ctx.journal.Record(QJsonObject{{"type", "report"}, {"kind", "non-fiscal"},
                                           {"code", QString::fromLatin1(c.params[1])}});
            return ErrNone;
        }
        return params == "1;0;0;0;" ? ErrNone : ErrParam;
    }
    if (m == "#p" || m == "#q" || m == "#k")
        return Cashier(c);
    if (m == "#i" || m == "#d")
        return CashMove(c);
    if (m == "$c")
        return SetClock(c);
    if (m == "$f")
        return SetHeader(c);
    if ((m == "#e" || m == "$r") && params == "1")
        return ErrNone;     // reporting modes: the model always answers the same way
    return ErrUnknown;
}

int ThermalSim::BeginDocument(const Command &c)
{
    SimPrinter &p = ctx.printer;
    // A plain receipt is "0$h" with nothing after it.
    if (c.params == QList<QByteArray>{"0"}) {
        if (!c.rest.isEmpty())
            return ErrParamCount;
        return Code(p.Begin(SimDocKind::Receipt), ErrInTransaction);
    }
    // Invoice: "0;2;..." carries the customer second, the "0;1;..." form after "#1".
    if (c.params.size() != 11 || c.params[0] != "0" || (c.params[1] != "1" && c.params[1] != "2"))
        return ErrParamCount;
    // An open document is reported before any field of the invoice is checked.
    if (p.InTransaction())
        return ErrInTransaction;
    const bool customerFirst = c.params[1] == "2";
    Fields f(c.rest);
    QList<QByteArray> v;
    while (const auto t = f.Text())
        v.append(*t);
    if (!f.AtEnd() || v.size() != 9)
        return ErrParamCount;
    // The customer-first form moves the fields by one: with "0;1" the tax number is v[2], the date
    // v[3], "#1" v[7] and the customer v[8]; with "0;2" the customer is v[1] and the others sit
    // one place further on. The fields between the date and "#1" are never read.
    const int shift = customerFirst ? 1 : 0;
    const QByteArray customer = customerFirst ? v[1] : v[8];
    if (v[7 + shift] != "#1")
        return ErrParam;
    const QString taxNo = Decode(v[2 + shift]).trimmed();
    // The date is only checked for validity, never stored.
    if (!QDate::fromString(Decode(v[3 + shift]), QStringLiteral("yyyy-MM-dd")).isValid())
        return ErrDate;
    static const QRegularExpression nipForm(QStringLiteral("^[0-9-]+$"));
    if (!nipForm.match(taxNo).hasMatch() || QString(taxNo).remove('-').size() != 10)
        return ErrTaxNumber;
    // Begin can refuse the tax number a second time with its own rule.
    const int code = Code(p.Begin(SimDocKind::Invoice, taxNo), ErrInTransaction);
    if (code != ErrNone)
        return code;
    p.doc.symbol = Decode(v[0]);
    p.doc.customer = Decode(customer).trimmed();
    return ErrNone;
}

int ThermalSim::SaleLine(const Command &c)
{
    SimPrinter &p = ctx.printer;
    bool ok = false;
    // Exactly one parameter is allowed: line number 0 marks a storno, any positive number a sale.
    const int lineNo = c.params.size() == 1 ? c.params[0].toInt(&ok) : -1;
    if (!ok || lineNo < 0)
        return ErrParamCount;
    if (!p.InTransaction())
        return ErrNoTransaction;
    Fields f(c.rest);
    const auto name = f.Text();
    if (!name)
        return ErrParamCount;
    const auto qty = f.Quantity();
    if (!qty)
        return ErrQuantity;
    const auto letter = f.Slash();
    // This checks only that the letter is one of A..G; whether the rate is programmed is left to
    // AddLine.
    if (!letter || letter->size() != 1 || p.RateIndex(QChar(letter->at(0))) < 0)
        return ErrRate;
    const auto price = f.Amount();
    const auto value = f.Amount();
    if (!price || !value || !f.AtEnd())
        return ErrParam;
    SimLine line{Decode(*name), *qty, *price, *value, QChar(letter->at(0)), lineNo == 0};
    if (line.storno) {
        // A storno takes back what was sold under the same name, rate and price.
        Grosze sold = 0;
        // The storno can take back at most the net value sold under the same name, letter and
        // price: after two lines of 2.50, a storno of 5.00 passes and one of 6.00 is refused.
        for (const SimLine &l : p.doc.lines)
            if (l.name == line.name && l.letter == line.letter && l.price == line.price)
                sold += l.storno ? -l.value : l.value;
        if (sold < line.value)
            return ErrStorno;
    }
    return Code(p.AddLine(line));
}

int ThermalSim::Container(const Command &c)
{
    SimPrinter &p = ctx.printer;
    const QByteArray kind = c.params.join(';');
    // Codes 6 and 10 add an issued or returned container; 7 and 11 take back an earlier line of
    // the same kind.
    if (kind != "6" && kind != "10" && kind != "7" && kind != "11")
        return ErrParam;
    if (!p.InTransaction())
        return ErrNoTransaction;
    Fields f(c.rest);
    const auto price = f.Amount();
    const auto empty = f.Text();
    const auto qty = f.Quantity();
    // The field order is price, then an empty text, then quantity; the middle field must be empty.
    if (!price || !empty || !empty->isEmpty() || !qty || !f.AtEnd())
        return ErrContainer;
    const SimContainer line{kind == "10" || kind == "11", *qty, *price};
    if (kind == "6" || kind == "10")
        return Code(p.AddContainer(line));
    // Only the first line with the same kind, quantity and price is removed; quantities are
    // compared as doubles.
    for (qsizetype i = 0; i < p.doc.containers.size(); ++i) {
        const SimContainer &x = p.doc.containers[i];
        if (x.returned == line.returned && x.qty == line.qty && x.price == line.price) {
            p.doc.containers.removeAt(i);
            return ErrNone;
        }
    }
    return ErrContainer;
}

int ThermalSim::DiscountOrMarkup(const Command &c)
{
    SimPrinter &p = ctx.printer;
    const QByteArray kind = c.params.join(';');
    // Kind 1 is a discount, kind 2 a markup; the sign is added here, because the host always sends
    // a positive value.
    if (kind != "1" && kind != "2")
        return ErrParam;
    if (!p.InTransaction())
        return ErrNoTransaction;
    Fields f(c.rest);
    const auto name = f.Text();
    const auto value = f.Amount();
    if (!name || !value || !f.AtEnd() || *value <= 0)
        return ErrDiscount;
    // SalesTotal already subtracts earlier discounts, so a second discount is capped by what
    // remains: after a 10.00 sale and a 4.00 discount, at most 6.00 more.
    if (kind == "1" && *value > SalesTotal())
        return ErrDiscount;
    return Code(p.AddDiscount(kind == "1" ? *value : -*value));
}

int ThermalSim::PaymentLine(const Command &c)
{
    SimPrinter &p = ctx.printer;
    bool ok = false;
    // The parameters must be exactly "1;<form>", with a form from 0 to 6.
    const int form = c.params.size() == 2 && c.params[0] == "1" ? c.params[1].toInt(&ok) : -1;
    if (!ok || form < 0 || form > 6)
        return ErrPayment;
    if (!p.InTransaction())
        return ErrNoTransaction;
    Fields f(c.rest);
    const auto value = f.Amount();
    const auto name = f.Text();
    if (!value || !name || !f.AtEnd() || *value <= 0)
        return ErrPayment;
    return Code(p.AddPayment(SimPayment{form, Decode(*name), *value}));
}

int ThermalSim::CloseReceipt(const Command &c)
{
    SimPrinter &p = ctx.printer;
    // 0;3;1;0;0;<issued>;<returned>;0;<payments>;<change?>;<P>;<method>;...$y
    const QList<QByteArray> &q = c.params;
    if (q.size() < 12 || q[0] != "0" || q[1] != "3" || q[2] != "1" || q[3] != "0")
        return ErrParamCount;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int issued = q[5].toInt(&ok1), returned = q[6].toInt(&ok2), payments = q[8].toInt(&ok3);
    // The parameter count must be 12 plus the number of payments, the last one being the empty one
    // left by a trailing ';': two payments give 14 parameters, methods in q[11] and q[12], and
    // q[13] empty.
    if (!ok1 || !ok2 || !ok3 || q.size() != 12 + payments || !q.last().isEmpty())
        return ErrParamCount;
    QList<int> methods;
    for (int i = 0; i < payments; ++i) {
        bool ok = false;
        const int m = q[11 + i].toInt(&ok);
        if (!ok || m < 0 || m > 7)
            return ErrPayment;
        methods.append(m);
    }
    // An open invoice is refused before the check for an open document.
    if (p.doc.kind == SimDocKind::Invoice)
        return ErrNotAllowed;
    if (!p.InTransaction())
        return ErrNoTransaction;
    // The container counts announced by the host must match the lines in the document exactly.
    int issuedNow = 0, returnedNow = 0;
    for (const SimContainer &x : p.doc.containers)
        ++(x.returned ? returnedNow : issuedNow);
    if (issued != issuedNow || returned != returnedNow)
        return ErrContainer;

    // The rest holds, in order: checkout, cashier, a third text, one name per payment, a number
    // and a quantity text per container, then the amounts: total, two more, cash, one value per
    // payment, change, and one amount per container. Only the total, the cash, the payment values
    // and the names are used.
    Fields f(c.rest);
    const auto checkout = f.Text();
    const auto cashier = f.Text();
    const auto zero = f.Text();
    if (!checkout || !cashier || !zero)
        return ErrParamCount;
    if (cashier->size() > 32)
        return ErrCashierOrLine;
    QList<QString> names;
    for (int i = 0; i < payments; ++i) {
        const auto n = f.Text();
        if (!n)
            return ErrParamCount;
        names.append(Decode(*n));
    }
    for (int i = 0; i < issued + returned; ++i) {
        const auto number = f.Text();
        const auto qty = f.Text();
        if (!number || !qty)
            return ErrContainer;
    }
    const auto total = f.Amount();
    const auto zero1 = f.Amount();
    const auto zero2 = f.Amount();
    const auto cashA = f.Amount();
    if (!total || !zero1 || !zero2 || !cashA)
        return ErrParam;
    QList<Grosze> values;
    for (int i = 0; i < payments; ++i) {
        const auto v = f.Amount();
        if (!v)
            return ErrPayment;
        values.append(*v);
    }
    const auto change = f.Amount();
    if (!change)
        return ErrParam;
    for (int i = 0; i < issued + returned; ++i)
        if (!f.Amount())
            return ErrContainer;
    if (!f.AtEnd())
        return ErrParamCount;
    if (*total != SalesTotal())
        return ErrTotal;

    // Payments listed here replace any made with $b. Without them, and when q[10] is "1", a
    // positive cash amount becomes a single cash payment, but only if no $b payment exists.
    if (payments > 0) {
        p.doc.payments.clear();
        for (int i = 0; i < payments; ++i)
            p.doc.payments.append(SimPayment{methods[i], names[i], values[i]});
    } else if (q[10] == "1" && *cashA > 0 && p.doc.payments.isEmpty()) {
        p.doc.payments.append(SimPayment{0, QStringLiteral("Gotówka"), *cashA});
    }
    p.doc.checkout = Decode(*checkout);
    p.doc.cashier = Decode(*cashier);
    SimDocument closed;
    // No total goes to Close, because the host's total was already compared here.
    const int code = Code(p.Close(std::nullopt, &closed));
    // On success the receipt is held for footer lines rather than printed now.
    if (code == ErrNone)
        closedAwaitingFooter = closed;
    return code;
}

int ThermalSim::CloseInvoice(const Command &c)
{
    SimPrinter &p = ctx.printer;
    if (p.doc.kind == SimDocKind::Receipt)
        return ErrNotAllowed;
    if (!p.InTransaction())
        return ErrNoTransaction;
    // The rest holds an empty text, then the cash amount and the total, each ended by '/'.
    Fields f(c.rest);
    const auto empty = f.Text();
    const auto cash = f.Amount();
    const auto total = f.Amount();
    if (!empty || !cash || !total || !f.AtEnd())
        return ErrParamCount;
    if (*total != SalesTotal())
        return ErrTotal;
    // Payments already made with $b are kept as they are. Otherwise a total of 100.00 with 30.00
    // cash becomes 30.00 cash plus 70.00 under method 6; with cash 0, only the transfer remains.
    if (p.doc.payments.isEmpty()) {
        // The invoice names no payment lines: the cash part, the rest on account.
        if (*cash > 0)
            p.doc.payments.append(SimPayment{0, QStringLiteral("Gotówka"), *cash});
        if (*total - *cash > 0)
            p.doc.payments.append(SimPayment{6, QStringLiteral("Przelew"), *total - *cash});
    }
    SimDocument closed;
    const int code = Code(p.Close(std::nullopt, &closed));
    // An invoice is printed at once and never held for footer lines.
    if (code == ErrNone)
        Print(closed);
    return code;
}

int ThermalSim::FooterLine(const Command &c)
{
    SimPrinter &p = ctx.printer;
    const QByteArray kind = c.params.join(';');
    // "28;0" ends the footer and prints the held receipt.
    if (kind == "28;0") {
        if (!c.rest.isEmpty())
            return ErrParamCount;
        FlushClosed();
        return ErrNone;
    }
    // "12" is accepted but has no effect.
    if (kind == "12")
        return c.rest.isEmpty() ? ErrNone : ErrParamCount;
    if (kind != "20;30" && kind != "20;25")
        return ErrParam;
    // The target is the open receipt, or else the held closed receipt; an open invoice is never a
    // target.
    SimDocument *target = p.doc.kind == SimDocKind::Receipt ? &p.doc
                          : closedAwaitingFooter               ? &*closedAwaitingFooter
                                                               : nullptr;
    if (!target)
        return ErrNoTransaction;
    Fields f(c.rest);
    const auto line = f.Text();
    if (!line || !f.AtEnd() || !PrintableLine(*line))
        return ErrCashierOrLine;
    // "20;30" replaces the symbol; "20;25" appends a footer line.
    if (kind == "20;30")
        target->symbol = Decode(*line);
    else
        target->footer.append(Decode(*line));
    // Changes to the held receipt are copied to the newest entry in printed, so that list shows
    // the same symbol and footer as the journal.
    if (target != &p.doc && !p.printed.isEmpty()) {
        p.printed.last().symbol = target->symbol;
        p.printed.last().footer = target->footer;
    }
    return ErrNone;
}

int ThermalSim::SetClock(const Command &c)
{
    SimPrinter &p = ctx.printer;
    // Six parameters in the form yyyy;MM;dd;hh;mm;ss, with a four-digit year.
    if (c.params.size() != 6 || !c.rest.isEmpty())
        return ErrParamCount;
    if (p.InTransaction())
        return ErrNotAllowed;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(c.params.join(';')),
                                                 QStringLiteral("yyyy;MM;dd;hh;mm;ss"));
    if (!when.isValid())
        return ErrDate;
    // The clock may not move before the newest daily record; the same moment is allowed.
    if (!p.dailyRecords.isEmpty() && when < p.dailyRecords.last().date)
        return ErrDateBeforeRecord;
    p.SetClock(when);
    ctx.journal.Event(QStringLiteral("clock set to ") + when.toString(Qt::ISODate));
    return ErrNone;
}

int ThermalSim::PeriodicalReport(const Command &c)
{
    SimPrinter &p = ctx.printer;
    // Seven parameters: two-digit year, month and day for each end of the range, plus a seventh
    // that must be a number but is not used.
    if (c.params.size() != 7)
        return ErrParamCount;
    int v[7];
    for (int i = 0; i < 7; ++i) {
        bool ok = false;
        v[i] = c.params[i].toInt(&ok);
        if (!ok)
            return ErrParam;
    }
    // Two-digit years count from 2000.
    const QDate from(2000 + v[0], v[1], v[2]), to(2000 + v[3], v[4], v[5]);
    if (!from.isValid() || !to.isValid() || from > to)
        return ErrDate;
    Fields f(c.rest);
    if (!f.Text() || !f.Text() || !f.AtEnd())
        return ErrParamCount;
    if (p.InTransaction())
        return ErrNotAllowed;
    // The report is only journalled; the model's state does not change.
    ctx.journal.Record(QJsonObject{{"type", "report"}, {"kind", "periodical"},
                                   {"from", from.toString(Qt::ISODate)}, {"to", to.toString(Qt::ISODate)}});
    return ErrNone;
}

int ThermalSim::Cashier(const Command &c)
{
    SimPrinter &p = ctx.printer;
    Fields f(c.rest);
    // "#k" is a cashier report: parameter 0 marks a reset, 23 a plain report, and three texts must
    // follow.
    if (c.mnemonic == "#k") {
        if (c.params.size() != 1 || (c.params[0] != "0" && c.params[0] != "23"))
            return ErrParam;
        if (!f.Text() || !f.Text() || !f.Text() || !f.AtEnd())
            return ErrParamCount;
        ctx.journal.Record(QJsonObject{{"type", "report"}, {"kind", "cashier"},
                                       {"reset", c.params[0] == "0"}});
        return ErrNone;
    }
    // Login ("#p") and logout ("#q") both need "0" plus a name and a checkout text, even though
    // logout discards them.
    if (c.params != QList<QByteArray>{"0"})
        return ErrParam;
    const auto name = f.Text();
    const auto checkout = f.Text();
    if (!name || !checkout || !f.AtEnd())
        return ErrParamCount;
    static const QRegularExpression digits(QStringLiteral("^\\d{1,4}$"));
    // The name takes at most 32 bytes without control bytes, and the checkout is one to four
    // digits; both are checked before the open-document test.
    if (!PrintableLine(*name) || name->size() > 32 || !digits.match(QString::fromLatin1(*checkout)).hasMatch())
        return ErrCashierOrLine;
    if (p.InTransaction())
        return ErrNotAllowed;
    if (c.mnemonic == "#p") {
        p.cashier = Decode(*name);
        p.checkout = QString::fromLatin1(*checkout);
    } else {
        p.cashier.clear();
        p.checkout.clear();
    }
    ctx.journal.Event(c.mnemonic == "#p" ? QStringLiteral("cashier in: ") + p.cashier : QStringLiteral("cashier out"));
    return ErrNone;
}

int ThermalSim::CashMove(const Command &c)
{
    SimPrinter &p = ctx.printer;
    if (c.params != QList<QByteArray>{"1"})
        return ErrParam;
    Fields f(c.rest);
    const auto amount = f.Amount();
    if (!amount || !f.AtEnd() || *amount <= 0)
        return ErrParam;
    const bool in = c.mnemonic == "#i";
    // PayOut can refuse with CashTooLow, which reaches the host as error 32; only a successful
    // move is journalled.
    const int code = Code(in ? p.PayIn(*amount) : p.PayOut(*amount));
    if (code == ErrNone)
        ctx.journal.Record(QJsonObject{{"type", "cash"}, {"op", in ? "in" : "out"},
                                       {"amount", FormatGrosze(*amount)}, {"cash", FormatGrosze(p.cash)}});
    return code;
}

int ThermalSim::Display(const Command &c)
{
    // line0="..." line1="..." — each line quoted, followed by a space.
    static const QRegularExpression item(QStringLiteral("line(\\d+)=\"([^\"]*)\" "));
    const QString text = Decode(c.rest);
    QJsonArray lines;
    qsizetype at = 0;
    // The matches must follow each other with no gap from the start, and the last must end the
    // text: 'line0="A" line1="B" ' passes, while a missing final space or any extra text is
    // refused.
    auto it = item.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() != at)
            return ErrParam;
        lines.append(m.captured(2));
        at = m.capturedEnd();
    }
    if (at != text.size())
        return ErrParam;
    // The display text is only journalled.
    ctx.journal.Record(QJsonObject{{"type", "display"}, {"lines", lines}});
    return ErrNone;
}

int ThermalSim::SetHeader(const Command &c)
{
    SimPrinter &p = ctx.printer;
    if (c.params != QList<QByteArray>{"0"})
        return ErrParam;
    // The header must end with a 0xFF byte, and each line with CR LF; empty pieces from the split
    // on LF are skipped.
    if (!c.rest.endsWith(char(0xFF)))
        return ErrHeader;
    if (p.InTransaction())
        return ErrNotAllowed;
    QStringList lines;
    const QByteArray body = c.rest.chopped(1);
    for (const QByteArray &line : body.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!line.endsWith('\r') || !PrintableLine(line.chopped(1)))
            return ErrHeader;
        lines.append(Decode(line.chopped(1)));
    }
    // "AB\r\n" followed by 0xFF gives one line "AB"; a lone 0xFF gives an empty header.
    if (!body.isEmpty() && !body.endsWith("\r\n"))
        return ErrHeader;
    // The whole header is replaced, not extended.
    p.header = lines;
    ctx.journal.Event(QStringLiteral("header set"));
    return ErrNone;
}

void ThermalSim::FlushClosed()
{
    if (!closedAwaitingFooter)
        return;
    // The optional is reset before printing, so the held receipt is printed only once.
    const SimDocument d = *closedAwaitingFooter;
    closedAwaitingFooter.reset();
    Print(d);
}

void ThermalSim::Print(const SimDocument &d)
{
    ctx.journal.Printed(ctx.printer.ToJson(d), ctx.printer.Render(d));
}

namespace {
// Both names build the same class and differ only in check style; these static objects register
// them at start-up.
const SimProtocolRegistration thermal(QStringLiteral("thermal"), [](SimContext &ctx) {
    return std::make_unique<ThermalSim>(ctx, ThermalSim::CheckStyle::Thermal);
});
const SimProtocolRegistration emar(QStringLiteral("emar"), [](SimContext &ctx) {
    return std::make_unique<ThermalSim>(ctx, ThermalSim::CheckStyle::Emar);
});
} // namespace

} // namespace qmsim
