/*
 * Simulates a fiscal printer that speaks XML inside packets. Feed collects raw bytes and cuts out
 * each <packet ...>...</packet> frame. HandlePacket checks the frame's checksum, decodes the
 * windows-1250 body, parses it into a NovitusNode tree and dispatches it by element name through
 * Execute to one handler per command. The handlers drive the shared SimPrinter in ctx and return
 * protocol codes: queries get a framed reply built by Packet, while other commands reply with
 * nothing and leave their code in lastError for a later error query. Per-document extras such as
 * pharmaceutical, charge and lineExtras live between a receipt or invoice begin and its close,
 * while ctx.faults can drop a frame before execution or lose its reply afterwards.
 */
#include "NovitusSim.h"

#include "SimFaults.h"
#include "SimJournal.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QXmlStreamReader>
#include <cmath>

namespace qmsim {

namespace {

// Pairs the protocol name novitus with a factory that builds a NovitusSim on the given context;
// being a namespace-scope object, it is constructed during static initialisation.
const SimProtocolRegistration registration(QStringLiteral("novitus"), [](SimContext &ctx) {
    return std::unique_ptr<SimProtocol>(new NovitusSim(ctx));
});

// Frame delimiters are searched for as raw bytes in Feed; the opening marker has no closing
// bracket, so it also matches a header carrying a crc attribute.
const QByteArray PacketOpen = QByteArrayLiteral("<packet");
const QByteArray PacketClose = QByteArrayLiteral("</packet>");
// Dates in commands put the day first; text in any other layout fails QDate parsing and yields
// CodeBadDate.
const QString DateFormat = QStringLiteral("dd-MM-yyyy");
const QString DateTimeFormat = QStringLiteral("dd-MM-yyyy hh:mm");
// A method's position in this list is the payment method number passed to the printer, so cash is
// 0 and card is 1; reordering the list changes the recorded methods.
const QStringList PaymentTypes{"cash", "card", "cheque", "bon", "credit", "transfer", "account", "foreign"};

// Amounts and quantities as the host writes them: digits, optionally a point
// and decimals, optionally a minus.
std::optional<double> Decimal(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^-?\\d+(\\.\\d+)?$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    return text.toDouble();
}

std::optional<Grosze> Amount(const QString &text)
{
    const auto d = Decimal(text);
    if (!d)
        return std::nullopt;
    // Converts to grosze by scaling and rounding to nearest, so "12.5" gives 1250 and "-3" gives
    // -300; a third decimal is rounded away rather than rejected.
    return static_cast<Grosze>(std::llround(*d * 100));
}

// Extracts the tax contained in a gross amount as gross × h / (10000 + h), rounded: with
// hundredths 2300 and gross 12300 this gives 12300 × 2300 / 12300 = 2300. Inactive, exempt and
// zero rates give 0.
Grosze Tax(Grosze gross, const SimRate &rate)
{
    if (!rate.active || rate.exempt || rate.hundredths == 0)
        return 0;
    return static_cast<Grosze>(std::llround(double(gross) * rate.hundredths / (10000.0 + rate.hundredths)));
}

// Exempt rates print as the word free; all others print as the rate's own text followed by a
// percent sign.
QString RateText(const SimRate &r)
{
    return r.exempt ? QStringLiteral("free") : r.Text() + '%';
}

// Builds one attribute with a leading space and an escaped value, so results can be concatenated
// straight after a tag name.
QString Attr(const QString &name, const QString &value)
{
    return QStringLiteral(" %1=\"%2\"").arg(name, NovitusEscape(value));
}

} // namespace

// Linear scan. Has tells a present but empty attribute apart from a missing one, which Attr
// cannot, because Attr returns an empty string for both.
bool NovitusNode::Has(const QString &attribute) const
{
    for (const auto &a : attributes)
        if (a.first == attribute)
            return true;
    return false;
}

// When an attribute name appears twice, the first occurrence wins.
QString NovitusNode::Attr(const QString &attribute) const
{
    for (const auto &a : attributes)
        if (a.first == attribute)
            return a.second;
    return {};
}

// Table-driven checksum of a frame body: the register starts all ones, each byte indexes the
// table, and the inverted result is written as eight uppercase hex digits, zero-padded on the
// left.
QByteArray NovitusCrc(const QByteArray &bytes)
{
    // The lookup table is built once, on the first call, each entry by eight
    // shift-and-conditional-xor steps.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        // Bytes above 0x7F count as '?', so the non-ASCII letters of an encoded body affect the
        // checksum exactly as a '?' would.
        const quint8 b = quint8(ch) > 0x7F ? quint8('?') : quint8(ch);
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return QByteArray::number(crc ^ 0xFFFFFFFFu, 16).toUpper().rightJustified(8, '0');
}

// Replaces the five XML special characters with entities so values survive embedding in attributes
// or text; every other character passes through unchanged.
QString NovitusEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// Reads the element whose start tag the reader is on, recursing for each child element. Its text
// is the concatenation of its own character chunks, not its children's. Returns false if the input
// ends before the matching end tag.
bool ReadElement(QXmlStreamReader &xml, NovitusNode &node)
{
    node.name = xml.name().toString();
    for (const QXmlStreamAttribute &a : xml.attributes())
        node.attributes.append({a.qualifiedName().toString(), a.value().toString()});
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            NovitusNode child;
            if (!ReadElement(xml, child))
                return false;
            node.children.append(child);
            break;
        }
        case QXmlStreamReader::Characters:
            node.text += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

// Treats the first top-level element as the command, and a second top-level element stops reading.
// DTDs and entity references are refused, as is non-whitespace text outside the element. error is
// dereferenced on every failure path, so it must not be null.
bool ParseNovitusCommand(const QString &text, NovitusNode &root, QString *error)
{
    QXmlStreamReader xml(text);
    bool seenRoot = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (seenRoot)
                break;
            seenRoot = true;
            if (!ReadElement(xml, root))
                break;
        } else if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            *error = QStringLiteral("DTD and entity references are not accepted");
            return false;
        } else if (token == QXmlStreamReader::Characters && !xml.isWhitespace()) {
            *error = QStringLiteral("text outside the command element");
            return false;
        }
    }
    // Reader errors such as malformed or truncated markup are reported before the missing-root
    // check.
    if (xml.hasError()) {
        *error = xml.errorString();
        return false;
    }
    if (!seenRoot) {
        *error = QStringLiteral("no command element");
        return false;
    }
    return true;
}

NovitusSim::NovitusSim(SimContext &ctx) : SimProtocol(ctx)
{
    // The model's default version belongs to another protocol; --version-text
    // is applied after this and still wins.
    if (ctx.printer.version == QLatin1String("QMSIM Thermal 1.0"))
        ctx.printer.version = QStringLiteral("QMSIM Novitus XML 1.0");
    // Appends the online suffix only when the version does not already mention online in any
    // letter case, so it is never added twice.
    if (ctx.online && !ctx.printer.version.contains(QLatin1String("online"), Qt::CaseInsensitive))
        ctx.printer.version += QStringLiteral(" online");
}

// Drops only the buffered partial input; printer state, the open document and lastError are left
// as they are.
void NovitusSim::Reset()
{
    input.clear();
}

// Handles every complete frame now buffered and returns the concatenated replies, while incomplete
// data waits in input for the next call. The loop stops as soon as the fault model is cutting the
// connection, leaving the rest of the buffer unread.
QByteArray NovitusSim::Feed(const QByteArray &bytes)
{
    input += bytes;
    QByteArray out;
    while (!ctx.faults.Cutting()) {
        const qsizetype start = input.indexOf(PacketOpen);
        if (start < 0) {
            // Keep what could be the start of "<packet" split across reads.
            if (input.size() > PacketOpen.size())
                input = input.right(PacketOpen.size());
            break;
        }
        // Leading bytes are journalled and removed so that the frame starts at offset 0, which the
        // following searches rely on.
        if (start > 0) {
            DropCommand(QStringLiteral("bytes before <packet"));
            input.remove(0, start);
        }
        const qsizetype end = input.indexOf(PacketClose);
        // Searching from offset 1 skips the current frame's own opening marker. As a result, a
        // "<packet" inside a body before its close also ends the frame as unterminated.
        const qsizetype again = input.indexOf(PacketOpen, 1);
        if (again > 0 && (end < 0 || again < end)) {
            // A packet cut short by the next one.
            DropCommand(QStringLiteral("unterminated packet"));
            input.remove(0, again);
            continue;
        }
        if (end < 0) {
            // Without a close marker the frame waits for more bytes. Past 1 MiB (1048576 bytes)
            // the whole buffer is discarded, so a missing close cannot make it grow without limit.
            if (input.size() > (1 << 20)) {
                DropCommand(QStringLiteral("packet over 1 MiB"));
                input.clear();
            }
            break;
        }
        // The extracted frame includes both markers; HandlePacket relies on it ending with the
        // close marker.
        const QByteArray packet = input.left(end + PacketClose.size());
        input.remove(0, end + PacketClose.size());
        out += HandlePacket(packet);
    }
    return out;
}

// Journals a discarded fragment under a protocol prefix; no reply is sent for it.
void NovitusSim::DropCommand(const QString &reason)
{
    ctx.journal.Event(QStringLiteral("novitus: ") + reason);
}

void NovitusSim::Record(QJsonObject o)
{
    ctx.journal.Record(o);
}

// Decides whether a command gets a reply. Queries are answered, while every other command stays
// silent and its outcome shows only through lastError. info, taxrates, dle and enq are queries
// with any action; error, fiscalmemory and cash are queries only with get, next and read.
bool NovitusSim::IsQuery(const QString &name, const QString &action)
{
    if (name == QLatin1String("info") || name == QLatin1String("taxrates") || name == QLatin1String("dle")
        || name == QLatin1String("enq"))
        return true;
    return (name == QLatin1String("error") && action == QLatin1String("get"))
        || (name == QLatin1String("fiscalmemory") && action == QLatin1String("next"))
        || (name == QLatin1String("cash") && action == QLatin1String("read"));
}

// Encodes the content to windows-1250 before taking the checksum, so the checksum covers the same
// encoded bytes that incoming frames are checked on.
QByteArray NovitusSim::Packet(const QString &content) const
{
    QStringEncoder encode("windows-1250");
    const QByteArray body = encode(content);
    return "<packet crc=\"" + NovitusCrc(body) + "\">" + body + PacketClose;
}

// Validates, parses and runs one complete frame. Returns the framed reply, or nothing for
// non-queries and for replies lost to a cut.
QByteArray NovitusSim::HandlePacket(const QByteArray &packet)
{
    static const QRegularExpression header(QStringLiteral("^<packet(?: crc=\"([^\"]*)\")?>"));
    // Latin-1 maps each byte to one character, so the capture lengths of the header match are also
    // byte offsets into packet.
    const QString latin = QString::fromLatin1(packet);
    const auto h = header.match(latin);
    QByteArray body;
    QString crcGiven;
    int code = CodeOk;
    if (h.hasMatch()) {
        // The body is everything between the header's closing '>' and the close marker. A header
        // without crc leaves crcGiven empty, which never equals the eight-digit checksum, so such
        // frames get CodeBadCrc.
        body = packet.mid(h.capturedLength(), packet.size() - h.capturedLength() - PacketClose.size());
        crcGiven = h.captured(1);
        if (crcGiven.toLatin1() != NovitusCrc(body))
            code = CodeBadCrc;
    } else {
        code = CodeNotWellFormed;
    }
    // The body is decoded even on failure, so the rejection record and the query guess below have
    // text to work with; without a header the body is empty.
    const QString text = QStringDecoder("windows-1250")(body);

    NovitusNode cmd;
    QString parseError;
    if (code == CodeOk && !ParseNovitusCommand(text, cmd, &parseError))
        code = CodeNotWellFormed;
    if (code != CodeOk) {
        // Still tell a query from a printing command, so a query is answered.
        static const QRegularExpression name(QStringLiteral("^\\s*<([A-Za-z_][\\w.-]*)"));
        static const QRegularExpression action(QStringLiteral("action\\s*=\\s*\"([^\"]*)\""));
        cmd = NovitusNode{};
        cmd.name = name.match(text).captured(1);
        cmd.attributes.append({QStringLiteral("action"), action.match(text).captured(1)});
        Record(QJsonObject{{"type", "rejected"},
                           {"code", code},
                           {"reason", code == CodeBadCrc ? QStringLiteral("crc %1, expected %2")
                                                                .arg(crcGiven, QString::fromLatin1(NovitusCrc(body)))
                                                          : parseError},
                           {"command", text}});
    }
    const bool query = IsQuery(cmd.name, cmd.Attr(QStringLiteral("action")));

    std::optional<QString> answer;
    if (code == CodeOk) {
        // The injection check sees the command text before execution. If it yields a code, the
        // command is not executed and that code stands instead.
        const auto injected = ctx.faults.InjectedError(text);
        // A cut here means the printer never received the frame, so no state changes and lastError
        // keeps its previous value.
        if (ctx.faults.Cutting())
            return {};   // cut before the printer saw it
        if (injected)
            code = *injected;
        else
            answer = Execute(cmd, &code);
        // Executed lets the fault model count executions; a cut decided here happens after the
        // printer has acted.
        ctx.faults.Executed();
        if (ctx.faults.Cutting()) {
            // Carried out; the reply is lost with the connection, the
            // printer still keeps the outcome for the error query.
            if (!query)
                lastError = code;
            return {};
        }
    }
    if (code != CodeOk)
        Record(QJsonObject{{"type", "error"}, {"code", code}, {"command", text}});

    if (query) {
        // A query that fails is answered with the error itself.
        if (code != CodeOk || !answer)
            return Packet(QStringLiteral("<error value=\"%1\"/>").arg(code != CodeOk ? code : int(CodeUnknownCommand)));
        return Packet(*answer);
    }
    // Only non-query commands update lastError, so asking for the error does not reset it.
    lastError = code;
    return {};
}

// Translates a printer-level error into a protocol code. InTransaction means already in a document
// for begin commands and wrong mode for every other command. Values not listed fall back to
// CodeBadParameter.
int NovitusSim::MapError(SimError e, bool begin)
{
    switch (e) {
    case SimError::None: return CodeOk;
    case SimError::InTransaction: return begin ? CodeInTransaction : CodeWrongMode;
    case SimError::NotInTransaction: return CodeNotStarted;
    case SimError::InactiveRate: return CodeBadRate;
    case SimError::BadLineValue: return CodeBadValue;
    case SimError::BadName: return CodeBadName;
    case SimError::TotalMismatch: return CodeBadTotal;
    case SimError::PaymentTooLow: return CodeBadPayment;
    case SimError::CashTooLow: return CodeBadCash;
    case SimError::BadAmount: return CodeBadQuantity;
    case SimError::BadTaxNumber: return CodeBadTaxNumber;
    case SimError::NoLines: return CodeNoLines;
    case SimError::BadDate: return CodeBadDate;
    case SimError::Injected: return CodeBadParameter;
    }
    return CodeBadParameter;
}

// Queries return their reply text and may set *code. Printing commands set *code from their
// handler and return no text. A successful query leaves *code untouched, so the caller must set it
// to CodeOk beforehand.
std::optional<QString> NovitusSim::Execute(const NovitusNode &cmd, int *code)
{
    const QString &n = cmd.name;
    const QString action = cmd.Attr(QStringLiteral("action"));
    if (n == QLatin1String("info"))
        return Info(cmd, code);
    // Any action other than get still builds the rate list, but the non-ok code makes HandlePacket
    // reply with the error instead.
    if (n == QLatin1String("taxrates")) {
        if (action != QLatin1String("get"))
            *code = CodeUnknownCommand;
        return TaxRates();
    }
    if (n == QLatin1String("error")) {
        if (action == QLatin1String("get"))
            return QStringLiteral("<error action=\"get\" value=\"%1\"/>").arg(lastError);
        if (action == QLatin1String("set")) {
            // Any value other than silent turns silent mode off.
            silentErrors = cmd.Attr(QStringLiteral("value")) == QLatin1String("silent");
            Record(QJsonObject{{"type", "errormode"}, {"silent", silentErrors}});
            return std::nullopt;
        }
        *code = CodeUnknownCommand;
        return std::nullopt;
    }
    if (n == QLatin1String("dle"))
        return QStringLiteral("<dle online=\"yes\" papererror=\"no\" printererror=\"no\"/>");
    if (n == QLatin1String("enq"))
        return QStringLiteral("<enq fiscal=\"yes\" transaction=\"%1\"/>")
            .arg(ctx.printer.InTransaction() ? "yes" : "no");
    // next returns one record per call, starting at the cursor. get only repositions the cursor
    // and, not being a query, replies with nothing.
    if (n == QLatin1String("fiscalmemory")) {
        if (action == QLatin1String("next"))
            return NextFiscalRecord(cmd, code);
        *code = action == QLatin1String("get") ? FiscalMemoryGet(cmd) : int(CodeUnknownCommand);
        return std::nullopt;
    }
    // cash read is a query; every other cash action falls through to Cash below as a cash
    // movement.
    if (n == QLatin1String("cash") && action == QLatin1String("read"))
        return QStringLiteral("<cash action=\"read\" value=\"%1\"/>").arg(FormatGrosze(ctx.printer.cash));

    if (n == QLatin1String("receipt")) *code = Receipt(cmd);
    else if (n == QLatin1String("invoice")) *code = Invoice(cmd);
    else if (n == QLatin1String("item")) *code = Item(cmd);
    else if (n == QLatin1String("container")) *code = Container(cmd);
    else if (n == QLatin1String("payment")) *code = Payment(cmd);
    else if (n == QLatin1String("discount")) *code = Discount(cmd);
    else if (n == QLatin1String("cash")) *code = Cash(cmd);
    else if (n == QLatin1String("report")) *code = Report(cmd);
    else if (n == QLatin1String("control")) *code = Control(cmd);
    else if (n == QLatin1String("cashier")) *code = Cashier(cmd);
    else if (n == QLatin1String("clock")) *code = Clock(cmd);
    else if (n == QLatin1String("header")) *code = Header(cmd);
    else *code = CodeUnknownCommand;
    return std::nullopt;
}

// Unknown actions set CodeUnknownCommand and return empty text, which HandlePacket turns into an
// error reply.
QString NovitusSim::Info(const NovitusNode &cmd, int *code)
{
    const SimPrinter &p = ctx.printer;
    const QString action = cmd.Attr(QStringLiteral("action"));
    auto kindName = [](SimDocKind k) {
        return k == SimDocKind::Receipt ? QStringLiteral("receipt")
             : k == SimDocKind::Invoice ? QStringLiteral("invoice")
                                        : QStringLiteral("none");
    };
    if (action == QLatin1String("version"))
        return QStringLiteral("<info action=\"version\"%1%2/>")
            .arg(Attr("version", p.version), Attr("date", QStringLiteral("01-06-2024")));
    if (action == QLatin1String("date"))
        return QStringLiteral("<info action=\"date\"%1/>").arg(Attr("date", p.Now().toString(DateTimeFormat)));
    if (action == QLatin1String("transaction"))
        return QStringLiteral("<info action=\"transaction\"%1/>").arg(Attr("type", kindName(p.doc.kind)));
    // The number is left empty while the last document kind is none.
    if (action == QLatin1String("lasttransaction"))
        return QStringLiteral("<info action=\"lasttransaction\"%1%2/>")
            .arg(Attr("type", kindName(p.lastKind)),
                 Attr("number", p.lastKind == SimDocKind::None ? QString() : QString::number(p.lastNumber)));
    // lastprintout is the sum of the receipt and invoice counters, so 12 receipts and 3 invoices
    // give 15.
    if (action == QLatin1String("checkout")) {
        return QStringLiteral("<info action=\"checkout\" type=\"receipt\"") + Attr("lasterror", QString::number(lastError))
            + Attr("isfiscal", "yes") + Attr("receiptopen", p.InTransaction() ? "yes" : "no")
            + Attr("lastreceipterror", "0") + Attr("resetcount", "1")
            + Attr("date", p.Now().toString(DateTimeFormat)) + Attr("receiptcount", QString::number(p.dayReceipts))
            + Attr("cash", FormatGrosze(p.cash)) + Attr("uniqueno", "QMS12345678")
            + Attr("lastreceipt", QString::number(p.receiptNumber)) + Attr("lastinvoice", QString::number(p.invoiceNumber))
            + Attr("lastprintout", QString::number(p.receiptNumber + p.invoiceNumber)) + QStringLiteral("/>");
    }
    *code = CodeUnknownCommand;
    return {};
}

// Lists only active rates, in the printer's own order, each as its letter and rate text.
QString NovitusSim::TaxRates() const
{
    QString out = QStringLiteral("<taxrates action=\"get\">");
    for (const SimRate &r : ctx.printer.rates)
        if (r.active)
            out += QStringLiteral("<taxrate name=\"%1\">%2</taxrate>").arg(r.letter).arg(RateText(r));
    return out + QStringLiteral("</taxrates>");
}

int NovitusSim::Receipt(const NovitusNode &cmd)
{
    const QString action = cmd.Attr(QStringLiteral("action"));
    SimPrinter &p = ctx.printer;
    if (action == QLatin1String("begin")) {
        const int code = MapError(p.Begin(SimDocKind::Receipt), true);
        // Per-document extras are reset only when the printer accepts the begin, so a refused
        // begin leaves an open document's extras intact.
        if (code == CodeOk) {
            pharmaceutical = cmd.Attr(QStringLiteral("pharmaceutical")) == QLatin1String("yes");
            barcode = false;
            charge = 0;
            lineExtras.clear();
        }
        return code;
    }
    if (action == QLatin1String("cancel")) {
        // Nothing open is no error: hosts cancel before every document.
        if (p.InTransaction()) {
            Record(QJsonObject{{"type", "cancelled"},
                               {"kind", p.doc.kind == SimDocKind::Invoice ? "invoice" : "receipt"},
                               {"lines", int(p.doc.lines.size())}});
            p.Cancel();
        }
        // Line extras are dropped even when no document was open.
        lineExtras.clear();
        return CodeOk;
    }
    if (action == QLatin1String("close"))
        return Close(cmd, SimDocKind::Receipt);
    return CodeUnknownCommand;
}

int NovitusSim::Invoice(const NovitusNode &cmd)
{
    const QString action = cmd.Attr(QStringLiteral("action"));
    SimPrinter &p = ctx.printer;
    if (action == QLatin1String("cancel"))
        return Receipt(NovitusNode{QStringLiteral("receipt"), {{QStringLiteral("action"), action}}, {}, {}});
    if (action == QLatin1String("close"))
        return Close(cmd, SimDocKind::Invoice);
    if (action != QLatin1String("begin"))
        return CodeUnknownCommand;
    // These dates are optional but must parse when given. They are checked before Begin, so a bad
    // date opens no document.
    for (const char *date : {"paymentdate", "selldate"}) {
        const QString d = cmd.Attr(QLatin1String(date));
        if (!d.isEmpty() && !QDate::fromString(d, DateFormat).isValid())
            return CodeBadDate;
    }
    const int code = MapError(p.Begin(SimDocKind::Invoice, cmd.Attr(QStringLiteral("nip"))), true);
    if (code != CodeOk)
        return code;
    p.doc.symbol = cmd.Attr(QStringLiteral("number"));
    // If there are several customer children, the last one is kept, with surrounding whitespace
    // trimmed.
    for (const NovitusNode &c : cmd.children)
        if (c.name == QLatin1String("customer"))
            p.doc.customer = c.text.trimmed();
    // Invoices are never pharmaceutical, so any charge attribute on them later fails with
    // CodeBadCharge.
    pharmaceutical = barcode = false;
    charge = 0;
    paymentName = cmd.Attr(QStringLiteral("paymentname"));
    lineExtras.clear();
    return CodeOk;
}

// Applies the close attributes and children to the open document, closes it through the printer
// and journals the printed result. Every rejection goes through fail, which restores the document
// to its state on entry, so a refused close leaves the document open and unchanged for a retry.
int NovitusSim::Close(const NovitusNode &cmd, SimDocKind kind)
{
    SimPrinter &p = ctx.printer;
    if (!p.InTransaction())
        return CodeNotStarted;
    if (p.doc.kind != kind)
        return CodeWrongMode;
    const SimDocument saved = p.doc;
    auto fail = [&](int code) {
        p.doc = saved;
        return code;
    };

    QString systemno = cmd.Attr(QStringLiteral("systemno"));
    // A leading '#' on systemno asks for a barcode and is not part of the stored symbol: "#A12"
    // stores A12 with barcode set.
    const bool withBarcode = systemno.startsWith('#');
    if (withBarcode)
        systemno.remove(0, 1);
    if (!systemno.isEmpty())
        p.doc.symbol = systemno;
    const QString buyer = cmd.Attr(QStringLiteral("buyer"));
    // The buyer goes first, above any customer text set at invoice begin, separated by a newline.
    if (!buyer.isEmpty())
        p.doc.customer = p.doc.customer.isEmpty() ? buyer : buyer + '\n' + p.doc.customer;
    if (cmd.Has(QStringLiteral("checkout")))
        p.doc.checkout = cmd.Attr(QStringLiteral("checkout"));
    if (cmd.Has(QStringLiteral("cashier")))
        p.doc.cashier = cmd.Attr(QStringLiteral("cashier"));
    if (cmd.Has(QStringLiteral("nip"))) {
        const QString nip = cmd.Attr(QStringLiteral("nip"));
        // Only digits are counted, so separators are allowed: "123-456-78-90" has ten digits, is
        // accepted and is stored as written.
        QString digits;
        for (QChar c : nip)
            if (c.isDigit())
                digits += c;
        if (digits.size() != 10)
            return fail(CodeBadTaxNumber);
        p.doc.taxNo = nip;
    }
    Grosze docCharge = 0;
    if (cmd.Has(QStringLiteral("charge"))) {
        const auto c = Amount(cmd.Attr(QStringLiteral("charge")));
        // A charge is accepted only on a pharmaceutical receipt and only as a non-negative amount.
        if (!pharmaceutical || !c || *c < 0)
            return fail(CodeBadCharge);
        docCharge = *c;
    }
    if (cmd.Has(QStringLiteral("total"))) {
        // The host's total is the sum of its lines before any discount.
        const auto total = Amount(cmd.Attr(QStringLiteral("total")));
        Grosze lines = 0;
        // Storno lines count negatively, so lines of 1000 and 500 plus a storno of 500 sum to
        // 1000.
        for (const SimLine &l : p.doc.lines)
            lines += l.storno ? -l.value : l.value;
        if (!total || *total != lines)
            return fail(CodeBadTotal);
    }
    // Only additional and discount children are allowed, and anything else rejects the close.
    // Discounts applied here are undone as well if a later step fails, because fail restores the
    // whole document.
    for (const NovitusNode &c : cmd.children) {
        if (c.name == QLatin1String("additional")) {
            // Footer lines come from the line children of an additional element whose type is
            // definition.
            if (c.Attr(QStringLiteral("type")) != QLatin1String("definition"))
                return fail(CodeBadParameter);
            for (const NovitusNode &line : c.children)
                if (line.name == QLatin1String("line"))
                    p.doc.footer << line.text;
        } else if (c.name == QLatin1String("discount")) {
            const int code = Discount(c);
            if (code != CodeOk)
                return fail(code);
        } else {
            return fail(CodeBadParameter);
        }
    }
    SimDocument closed;
    // The printer closes the document only after every check has passed; closed receives the
    // finished document for journalling.
    const int code = MapError(p.Close(std::nullopt, &closed));
    if (code != CodeOk)
        return fail(code);

    QJsonObject json = p.ToJson(closed);
    QJsonArray lines = json.value("lines").toArray();
    // lineExtras grows in the same order as successful AddLine calls, so extras are merged into
    // the JSON lines by position, bounded by the shorter of the two lists.
    for (int i = 0; i < lines.size() && i < lineExtras.size(); ++i) {
        QJsonObject l = lines[i].toObject();
        for (auto it = lineExtras[i].begin(); it != lineExtras[i].end(); ++it)
            l.insert(it.key(), it.value());
        lines[i] = l;
    }
    json.insert("lines", lines);
    json.insert("barcode", withBarcode);
    QString text = p.Render(closed);
    if (pharmaceutical) {
        json.insert("pharmaceutical", true);
        json.insert("charge", FormatGrosze(docCharge));
        // The charge line is appended to the rendered text only for pharmaceutical receipts.
        text += QStringLiteral("Opłata za leki: %1\n").arg(FormatGrosze(docCharge));
    }
    if (kind == SimDocKind::Invoice)
        json.insert("paymentname", paymentName);
    ctx.journal.Printed(json, text);
    // Per-document flags and extras are cleared so the next document starts clean.
    pharmaceutical = barcode = false;
    lineExtras.clear();
    return CodeOk;
}

// Adds a sale or storno line whose value is quantity × price in grosze, rounded: quantity 1.5 at
// price 399 gives 598.5, rounded to 599.
int NovitusSim::Item(const NovitusNode &cmd)
{
    SimPrinter &p = ctx.printer;
    if (!p.InTransaction())
        return CodeNotStarted;
    const QString action = cmd.Attr(QStringLiteral("action"));
    if (action != QLatin1String("sale") && action != QLatin1String("storno"))
        return CodeBadParameter;
    const auto qty = Decimal(cmd.Attr(QStringLiteral("quantity")));
    if (!qty || *qty <= 0)
        return CodeBadQuantity;
    const auto price = Amount(cmd.Attr(QStringLiteral("price")));
    if (!price || *price < 0)
        return CodeBadPrice;
    const QString ptu = cmd.Attr(QStringLiteral("ptu"));
    // The rate must be a single character that the printer maps to a rate; it is stored
    // upper-cased.
    if (ptu.size() != 1 || p.RateIndex(ptu[0]) < 0)
        return CodeBadRate;
    Grosze lineCharge = 0;
    const QString chargeText = cmd.Attr(QStringLiteral("charge"));
    if (!chargeText.isEmpty()) {
        const auto c = Amount(chargeText);
        if (!pharmaceutical || !c || *c < 0)
            return CodeBadCharge;
        lineCharge = *c;
    }
    SimLine line;
    line.name = cmd.Attr(QStringLiteral("name"));
    line.qty = *qty;
    line.price = *price;
    line.value = static_cast<Grosze>(std::llround(*qty * double(*price)));
    line.letter = ptu[0].toUpper();
    line.storno = action == QLatin1String("storno");
    const SimError e = p.AddLine(line);
    if (e != SimError::None)
        return MapError(e);
    QJsonObject extra{{"unit", cmd.Attr(QStringLiteral("quantityunit"))},
                      {"plu", cmd.Attr(QStringLiteral("plu"))},
                      {"description", cmd.Attr(QStringLiteral("description"))}};
    if (!chargeText.isEmpty())
        extra.insert("charge", FormatGrosze(lineCharge));
    // Extras are recorded only for lines the printer accepted, which keeps them aligned with the
    // document's lines by index.
    lineExtras.append(extra);
    return CodeOk;
}

// Type in marks a returned container and out an issued one. A negative quantity is allowed only
// for in and is stored as its absolute value, and zero is rejected.
int NovitusSim::Container(const NovitusNode &cmd)
{
    SimPrinter &p = ctx.printer;
    if (!p.InTransaction())
        return CodeNotStarted;
    const QString action = cmd.Attr(QStringLiteral("action"));
    const QString type = cmd.Attr(QStringLiteral("type"));
    const auto qty = Decimal(cmd.Attr(QStringLiteral("quantity")));
    const auto price = Amount(cmd.Attr(QStringLiteral("price")));
    if ((action != QLatin1String("sale") && action != QLatin1String("storno"))
        || (type != QLatin1String("in") && type != QLatin1String("out")))
        return CodeBadParameter;
    if (!qty || *qty == 0 || (type == QLatin1String("out") && *qty < 0))
        return CodeBadQuantity;
    if (!price || *price < 0)
        return CodeBadPrice;
    SimContainer c;
    c.returned = type == QLatin1String("in");
    c.qty = std::fabs(*qty);
    c.price = *price;
    // A storno removes the first container with the same direction, the same price and a quantity
    // within 1e-9; with no match it fails with CodeBadStorno.
    if (action == QLatin1String("storno")) {
        for (int i = 0; i < p.doc.containers.size(); ++i) {
            const SimContainer &o = p.doc.containers[i];
            if (o.returned == c.returned && std::fabs(o.qty - c.qty) < 1e-9 && o.price == c.price) {
                p.doc.containers.removeAt(i);
                return CodeOk;
            }
        }
        return CodeBadStorno;
    }
    return MapError(p.AddContainer(c));
}

// Adds one payment, whose method number is the position of type in PaymentTypes.
int NovitusSim::Payment(const NovitusNode &cmd)
{
    const int method = PaymentTypes.indexOf(cmd.Attr(QStringLiteral("type")));
    if (method < 0 || cmd.Attr(QStringLiteral("mode")) != QLatin1String("payment")
        || cmd.Attr(QStringLiteral("action")) != QLatin1String("add"))
        return CodeBadParameter;
    const auto value = Amount(cmd.Attr(QStringLiteral("value")));
    // rate must be a plain decimal, but its value is not used further.
    if (!value || !Decimal(cmd.Attr(QStringLiteral("rate"))))
        return CodeBadPayment;
    SimPayment pay;
    pay.method = method;
    pay.name = cmd.Attr(QStringLiteral("name"));
    pay.value = *value;
    const SimError e = ctx.printer.AddPayment(pay);
    // The printer's BadAmount is reported as a bad payment here, not as the bad quantity MapError
    // would give.
    return e == SimError::BadAmount ? int(CodeBadPayment) : MapError(e);
}

// Adds a document-level discount, which must be positive and no larger than the net of the lines
// with storno lines subtracted; a discount equal to that net is allowed.
int NovitusSim::Discount(const NovitusNode &cmd)
{
    SimPrinter &p = ctx.printer;
    if (!p.InTransaction())
        return CodeNotStarted;
    const auto value = Amount(cmd.Attr(QStringLiteral("value")));
    if (cmd.Attr(QStringLiteral("action")) != QLatin1String("discount") || !value || *value <= 0)
        return CodeBadDiscount;
    Grosze lines = 0;
    for (const SimLine &l : p.doc.lines)
        lines += l.storno ? -l.value : l.value;
    if (*value > lines)
        return CodeBadDiscount;
    return MapError(p.AddDiscount(*value));
}

// An open document maps to CodeWrongMode and any other printer refusal to CodeBadCash. On success
// the new drawer balance is journalled.
int NovitusSim::Cash(const NovitusNode &cmd)
{
    SimPrinter &p = ctx.printer;
    const QString action = cmd.Attr(QStringLiteral("action"));
    if (action != QLatin1String("payin") && action != QLatin1String("payout"))
        return CodeUnknownCommand;
    const auto value = Amount(cmd.Attr(QStringLiteral("value")));
    if (!value)
        return CodeBadCash;
    const SimError e = action == QLatin1String("payin") ? p.PayIn(*value) : p.PayOut(*value);
    if (e != SimError::None)
        return e == SimError::InTransaction ? int(CodeWrongMode) : int(CodeBadCash);
    Record(QJsonObject{{"type", "cash"}, {"action", action}, {"value", FormatGrosze(*value)},
                       {"checkout", cmd.Attr(QStringLiteral("checkout"))},
                       {"cashier", cmd.Attr(QStringLiteral("cashier"))}, {"cash", FormatGrosze(p.cash)}});
    return CodeOk;
}

// daily runs and prints the printer's daily report. The open-document check below applies only to
// the periodical and cash reports, which are merely journalled.
int NovitusSim::Report(const NovitusNode &cmd)
{
    SimPrinter &p = ctx.printer;
    const QString type = cmd.Attr(QStringLiteral("type"));
    if (type == QLatin1String("daily")) {
        // The date must parse but is not passed on; the report covers whatever the printer has
        // accumulated.
        if (!QDate::fromString(cmd.Attr(QStringLiteral("date")), DateFormat).isValid())
            return CodeBadDate;
        const SimError e = p.DailyReport();
        if (e != SimError::None)
            return MapError(e);
        // The last daily record is read as the one this report produced.
        const SimDailyRecord &r = p.dailyRecords.last();
        ctx.journal.Printed(QJsonObject{{"type", "report"}, {"kind", "daily"}, {"number", r.number},
                                        {"receipts", r.receipts}, {"date", r.date.toString(Qt::ISODate)}},
                            p.RenderDailyReport(r));
        return CodeOk;
    }
    if (p.InTransaction())
        return CodeWrongMode;
    if (type == QLatin1String("periodical")) {
        const QDate from = QDate::fromString(cmd.Attr(QStringLiteral("from")), DateFormat);
        const QDate to = QDate::fromString(cmd.Attr(QStringLiteral("to")), DateFormat);
        // from must not be after to; equal dates are allowed.
        if (!from.isValid() || !to.isValid() || from > to)
            return CodeBadDate;
        Record(QJsonObject{{"type", "report"}, {"kind", "periodical"},
                           {"from", from.toString(Qt::ISODate)}, {"to", to.toString(Qt::ISODate)},
                           {"checkout", cmd.Attr(QStringLiteral("checkout"))},
                           {"cashier", cmd.Attr(QStringLiteral("cashier"))}});
        return CodeOk;
    }
    if (type == QLatin1String("cash")) {
        Record(QJsonObject{{"type", "report"}, {"kind", "cash"},
                           {"checkout", cmd.Attr(QStringLiteral("checkout"))},
                           {"cashier", cmd.Attr(QStringLiteral("cashier"))}});
        return CodeOk;
    }
    return CodeUnknownCommand;
}

int NovitusSim::Control(const NovitusNode &cmd)
{
    const QString action = cmd.Attr(QStringLiteral("action"));
    if (action == QLatin1String("drawer")) {
        ++ctx.printer.drawerOpened;
        Record(QJsonObject{{"type", "drawer"}, {"count", ctx.printer.drawerOpened}});
        return CodeOk;
    }
    if (action == QLatin1String("display")) {
        QJsonArray lines;
        // Reads line0, line1 and so on up to the first missing index, so a gap ends the list:
        // line0 and line2 give a single line.
        for (int i = 0; cmd.Has(QStringLiteral("line%1").arg(i)); ++i)
            lines.append(cmd.Attr(QStringLiteral("line%1").arg(i)));
        Record(QJsonObject{{"type", "display"}, {"lines", lines}});
        return CodeOk;
    }
    return CodeUnknownCommand;
}

int NovitusSim::Cashier(const NovitusNode &cmd)
{
    SimPrinter &p = ctx.printer;
    const QString action = cmd.Attr(QStringLiteral("action"));
    // login stores name and number as the cashier and checkout, logoff clears both, and either one
    // is journalled.
    if (action == QLatin1String("login")) {
        p.cashier = cmd.Attr(QStringLiteral("name"));
        p.checkout = cmd.Attr(QStringLiteral("number"));
    } else if (action == QLatin1String("logoff")) {
        p.cashier.clear();
        p.checkout.clear();
    } else {
        return CodeUnknownCommand;
    }
    Record(QJsonObject{{"type", "cashier"}, {"action", action}, {"number", cmd.Attr(QStringLiteral("number"))},
                       {"name", cmd.Attr(QStringLiteral("name"))}});
    return CodeOk;
}

int NovitusSim::Clock(const NovitusNode &cmd)
{
    // Requires day-month-year with hours and minutes; text that also carries seconds fails to
    // parse and gives CodeBadDate.
    const QDateTime when = QDateTime::fromString(cmd.Attr(QStringLiteral("date")), DateTimeFormat);
    if (!when.isValid())
        return CodeBadDate;
    ctx.printer.SetClock(when);
    Record(QJsonObject{{"type", "clock"}, {"date", when.toString(Qt::ISODate)}});
    return CodeOk;
}

int NovitusSim::Header(const NovitusNode &cmd)
{
    if (cmd.Attr(QStringLiteral("action")) != QLatin1String("set"))
        return CodeUnknownCommand;
    QStringList lines;
    QJsonArray bold;
    // Any child other than line rejects the whole command before the header changes. Each line's
    // bold flag is journalled, but only the text goes to the printer.
    for (const NovitusNode &c : cmd.children) {
        if (c.name != QLatin1String("line"))
            return CodeBadParameter;
        lines << c.text;
        bold.append(c.Attr(QStringLiteral("bold")) == QLatin1String("yes"));
    }
    ctx.printer.header = lines;
    Record(QJsonObject{{"type", "header"}, {"lines", QJsonArray::fromStringList(lines)}, {"bold", bold}});
    return CodeOk;
}

// Moves the cursor, scanning from the start, to the first daily record whose date is not earlier
// than from; from needs a time part as well.
int NovitusSim::FiscalMemoryGet(const NovitusNode &cmd)
{
    const QDateTime from = QDateTime::fromString(cmd.Attr(QStringLiteral("from")), DateTimeFormat);
    if (!from.isValid())
        return CodeBadDate;
    const auto &records = ctx.printer.dailyRecords;
    fiscalCursor = 0;
    while (fiscalCursor < records.size() && records[fiscalCursor].date < from)
        ++fiscalCursor;
    return CodeOk;
}

// Returns one daily record per call as a report element, then an end element once the cursor has
// passed the last record. A negative cursor means no get has positioned it yet, so this command's
// own from attribute is applied first.
QString NovitusSim::NextFiscalRecord(const NovitusNode &cmd, int *code)
{
    const SimPrinter &p = ctx.printer;
    if (fiscalCursor < 0 && (*code = FiscalMemoryGet(cmd)) != CodeOk)
        return {};
    if (fiscalCursor >= p.dailyRecords.size())
        return QStringLiteral("<fiscalmemory type=\"end\"/>");
    const SimDailyRecord &r = p.dailyRecords[fiscalCursor++];
    Grosze sale = 0, tax = 0, invoiceSale = 0, invoiceTax = 0;
    QString rates;
    // Receipt sales per rate are the day's sales minus its invoice sales. Sales of 20000 with
    // invoice sales of 5000 at hundredths 2300 give a receipt sale of 15000 with tax 2805 and
    // invoice tax 935, and the totals add up these per-rate rounded taxes.
    for (int i = 0; i < 7; ++i) {
        const SimRate &rate = p.rates[i];
        if (!rate.active)
            continue;
        const Grosze inv = r.invoiceSales[i];
        const Grosze rec = r.sales[i] - inv;
        sale += rec;
        tax += Tax(rec, rate);
        invoiceSale += inv;
        invoiceTax += Tax(inv, rate);
        rates += QStringLiteral("<ptu") + Attr("name", QString(rate.letter)) + Attr("rate", RateText(rate))
            + Attr("sale", FormatGrosze(rec)) + Attr("tax", FormatGrosze(Tax(rec, rate)))
            + Attr("invoicesale", FormatGrosze(inv)) + Attr("invoicetax", FormatGrosze(Tax(inv, rate)))
            + QStringLiteral("/>");
    }
    // The cancelled receipt count excludes cancelled invoices.
    return QStringLiteral("<fiscalmemory type=\"report\"") + Attr("number", QString::number(r.number))
        + Attr("time", r.date.toString(DateTimeFormat)) + Attr("invoicecount", QString::number(r.invoices))
        + Attr("invoicesale", FormatGrosze(invoiceSale)) + Attr("invoicetax", FormatGrosze(invoiceTax))
        + Attr("receiptcount", QString::number(r.receipts)) + Attr("sale", FormatGrosze(sale))
        + Attr("tax", FormatGrosze(tax)) + Attr("canceledreceiptcount", QString::number(r.cancelled - r.cancelledInvoices)) + '>'
        + rates + QStringLiteral("</fiscalmemory>");
}

} // namespace qmsim
