// Novitus XML printers through the facade against the virtual printer (qmsim
// --protocol novitus) over real TCP and a real pseudo-terminal: exact command
// texts on the wire, their check values, the error query after every
// unanswered command, error messages, cancelling, and the printed documents.
#include "ScriptedPeer.h"
#include "SimProcess.h"
#include "drivers/NovitusXMLPrinter.h"
#include "fiscal/Fiscalizer.h"
#include "support/CodePage.h"
#include "support/Text.h"

#include <QDate>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>

// Readable texts in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace velmora;
using Link = SimProcess::Link;

namespace {

// The error query. In the expected lists it follows each command that draws no reply of its own
// (cashier, begin, item, payment, close, drawer). Queries that are answered, such as version,
// lasttransaction or the checkout info, stand alone.
const QString EQ = QStringLiteral(R"(<error action="get" value="" />)");
// The last number, read before a document begins: what an unconfirmed close
// is settled by.
const QString LastNumber = QStringLiteral(R"(<info action="lasttransaction"/>)");
// What a default Connect sends, in order: the version query, a cancel of any open receipt with its
// error query, silent error mode with its error query, then the tax rates. Printer::Sent drops
// exactly this many entries from the front. With SetOnline(true) no cancel is sent, so this list
// holds only in the default mode.
const QStringList ConnectCommands{
    QStringLiteral(R"(<info action="version" version="" date=""/>)"),
    QStringLiteral(R"(<receipt action="cancel"/>)"), EQ,
    QStringLiteral(R"(<error action="set" value="silent" />)"), EQ,
    QStringLiteral(R"(<taxrates action="get" />)"),
};

// Computes the packet check value: zlib CRC-32 from a zero start over the body, written as
// upper-case hex and left-padded with zeros to eight digits. For example, "123456789" gives
// CBF43926, the value the driver's own Checksum is expected to give below. The bytes are taken by
// value, so the replacement below does not touch the caller's copy.
QByteArray Crc(QByteArray bytes)
{
    // Each byte above 0x7F counts as '?', so a Windows-1250 letter such as ł weighs the same as a
    // question mark in the check value.
    for (char &c : bytes)
        if (quint8(c) > 0x7F)
            c = '?';
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    // A CRC of 0x1A2B prints as "1a2b", becomes "1A2B" and is padded to "00001A2B", the form the
    // packets carry.
    return QByteArray::number(qulonglong(crc), 16).toUpper().rightJustified(8, '0');
}

// The command texts the printer received, in order; every packet's check
// value is verified on the way.
QStringList Commands(const SimProcess &sim)
{
    // The lazy (.*?) keeps two adjacent packets as separate matches. DotMatchesEverything lets a
    // body contain line breaks.
    static const QRegularExpression packet(QStringLiteral("<packet crc=\"([^\"]*)\">(.*?)</packet>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QByteArray bytes = sim.AllBytesIn();
    // Latin-1 maps every byte to exactly one character, so the capture offsets below are also byte
    // offsets into bytes. That lets mid() cut the raw body, which is then checked and decoded from
    // Windows-1250 on its own.
    const QString text = QString::fromLatin1(bytes);
    QStringList commands;
    qsizetype covered = 0;
    for (auto it = packet.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // Each packet must start where the previous one ended. Any byte outside a packet, before
        // the first one or between two, fails here.
        EXPECT_EQ(m.capturedStart(), covered) << "bytes between packets";
        covered = m.capturedEnd();
        const QByteArray body = bytes.mid(m.capturedStart(2), m.capturedLength(2));
        // The check value is computed over the raw bytes, not the decoded text, matching what Crc
        // expects.
        EXPECT_EQ(m.captured(1).toLatin1(), Crc(body)) << body.constData();
        commands << FromWin1250(body);
    }
    // Nothing may follow the last packet. With no packets at all, covered stays 0 and any received
    // byte fails.
    EXPECT_EQ(covered, text.size()) << "trailing bytes";
    return commands;
}

// Drops the first skip entries; a skip past the end gives an empty list.
QStringList After(const QStringList &all, int skip)
{
    return all.mid(skip);
}

// The simulator's journal entries whose "type" field equals type, in journal order.
QList<QJsonObject> Records(const SimProcess &sim, const QString &type)
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : sim.Journal())
        if (o.value("type").toString() == type)
            out << o;
    return out;
}

// Midnight local time on the given day. The driver writes such dates as dd-MM-yyyy, as in
// selldate="01-03-2024".
QDateTime At(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0));
}

// One simulator process plus the facade aimed at it. sim is declared first, so it is constructed
// before the constructor body reads sim.Port(). It is also destroyed after fz.
struct Printer {
    SimProcess sim;
    TvlFiscalizer fz;

    // extra is appended to the simulator's command line, e.g. --fail, --rates, --cash or --chunk.
    explicit Printer(Link link, const QStringList &extra = {}) : sim("novitus", link, extra)
    {
        RegisterNovitusXMLPrinter();
        fz.SetProtocol(fpNovitusXML);
        fz.SetPort(sim.Port());
    }
    // If the simulator did not start, fz.Connect() is not called at all.
    bool Connect()
    {
        return sim.Started() && fz.Connect();
    }
    // Commands sent after the connect sequence. It assumes the connect sent exactly
    // ConnectCommands, which is only true without online mode.
    QStringList Sent() const { return After(Commands(sim), ConnectCommands.size()); }
};

// Suffix for the parameterised test names, e.g. Links/NovitusLink.ContainersInAndOut/Pty.
std::string LinkName(const ::testing::TestParamInfo<Link> &info)
{
    return info.param == Link::Tcp ? "Tcp" : "Pty";
}

class NovitusLink : public ::testing::TestWithParam<Link> {};

} // namespace

// Runs over both links via INSTANTIATE_TEST_SUITE_P below.
TEST_P(NovitusLink, ReceiptWithBarcodeCashierCheckoutAndDiscountInsideTheClose)
{
    Printer p(GetParam());
    ASSERT_TRUE(p.Connect()) << qPrintable(p.sim.Error());
    EXPECT_EQ(Commands(p.sim), ConnectCommands);
    // Version() queries the printer again. That query is the first entry of Sent() below.
    EXPECT_EQ(p.fz.Version(), QStringLiteral("QMSIM Novitus XML 1.0"));

    p.fz.CashierLogIn(3, QStringLiteral("Anna Nowak"));
    p.fz.BeginReceipt(QString());
    p.fz.AddProduct(QStringLiteral("Chleb żytni"), 1, QStringLiteral("szt"), 23.0, 4.50, 4.50);
    p.fz.AddProduct(QStringLiteral("Mleko 3,2%"), 2, QStringLiteral("szt."), 5.0, 3.20, 6.40);
    p.fz.Barcode(QStringLiteral("5901234123457"));
    p.fz.Discount(1.00, QStringLiteral("Rabat stały"));
    p.fz.Payment(pmCash, QStringLiteral("Gotówka"), 10.00);
    // CloseReceipt returns the number read by the trailing lasttransaction query.
    EXPECT_EQ(p.fz.CloseReceipt(QStringLiteral("PA 12/2024")), QStringLiteral("1"));

    // Item names lose their diacritics and the ',' and '%' ("Mleko 3,2%" becomes "Mleko 32").
    // Rates map to letters (23 to A, 5 to C). The barcode shows only as the '#' before the system
    // number. The receipt discount is nested inside the close. checkout="3" comes from cashier
    // number 3. The close total 10.90 = 4.50 + 6.40 is the sum before the discount.
    const QStringList expected{
        R"(<info action="version" version="" date=""/>)",
        R"(<cashier action="login" number="3" name="Anna Nowak"/>)", EQ,
        LastNumber,
        R"(<receipt action="cancel"/>)", EQ,
        R"(<receipt action="begin" mode="online" />)", EQ,
        R"(<item    name="Chleb zytni"    quantity="1.00"    quantityunit="szt"    ptu="A"    price="4.50"    recipe=""    charge=""    plu=""    description=""    action="sale" ></item>)", EQ,
        R"(<item    name="Mleko 32"    quantity="2.00"    quantityunit="szt."    ptu="C"    price="3.20"    recipe=""    charge=""    plu=""    description=""    action="sale" ></item>)", EQ,
        R"(<payment type="cash" name="Gotowka" mode="payment" action="add" value="10.00" rate="1"/>)", EQ,
        R"(<receipt   action="close"    systemno="#PA 12/2024"       checkout="3"    cashier="Anna Nowak"    total="10.90"       ><discount value="1.00" name="Rabat staly" descid="1" action="discount"/></receipt>)", EQ,
        R"(<info action="lasttransaction"/>)",
    };
    // The cashier login goes out at once. The number is read before the cancel and begin, so an
    // unconfirmed close can be settled against it.
    EXPECT_EQ(p.Sent(), expected);
    // No rejected or error journal entries means the simulator accepted every command as sent.
    EXPECT_TRUE(Records(p.sim, "rejected").isEmpty());
    EXPECT_TRUE(Records(p.sim, "error").isEmpty());

    const auto docs = p.sim.Documents();
    ASSERT_EQ(docs.size(), 1);
    const QJsonObject d = docs[0];
    EXPECT_EQ(d["kind"].toString(), "receipt");
    EXPECT_EQ(d["symbol"].toString(), "PA 12/2024");
    EXPECT_TRUE(d["barcode"].toBool());
    EXPECT_EQ(d["cashier"].toString(), "Anna Nowak");
    EXPECT_EQ(d["checkout"].toString(), "3");
    EXPECT_EQ(d["discount"].toString(), "1.00");
    // Printed total 9.90 = 10.90 − 1.00 discount; change 0.10 = 10.00 paid − 9.90.
    EXPECT_EQ(d["total"].toString(), "9.90");
    EXPECT_EQ(d["change"].toString(), "0.10");
    EXPECT_EQ(d["lines"].toArray().size(), 2);
}

// Unlike a receipt, the invoice discount travels as its own element before the close.
TEST_P(NovitusLink, InvoiceSendsItsDiscountBeforeTheClose)
{
    Printer p(GetParam());
    ASSERT_TRUE(p.Connect());
    p.fz.InvoiceAddress(QStringLiteral("ul. Długa 5, 00-001 Warszawa"));
    p.fz.BeginInvoice(QStringLiteral("FV 7/2024"), QStringLiteral("526-025-02-74"), QStringLiteral("Przelew 14 dni"),
                      QStringLiteral("Hurtownia Łąka Sp. z o.o."), ToTDateTime(At(2024, 3, 1)), ToTDateTime(At(2024, 3, 15)));
    p.fz.AddProduct(QStringLiteral("Usługa"), 1, QStringLiteral("szt"), 23.0, 100.00, 100.00);
    p.fz.Discount(10.00, QStringLiteral("Rabat"));
    EXPECT_EQ(p.fz.CloseInvoice(QStringLiteral("FV 7/2024"), 0), QStringLiteral("1"));

    // The first date passed becomes selldate (01-03-2024) and the second paymentdate (15-03-2024).
    // The address loses its comma and diacritics. The close has no '#' because no barcode was
    // asked for. The close total of 100.00 is before the 10.00 discount.
    const QStringList expected{
        LastNumber,
        R"(<invoice action="cancel"/>)", EQ,
        R"(<invoice  action="begin"  number="FV 7/2024"  nip="526-025-02-74"  description="both"  paymentname="Przelew 14 dni"  paymentdate="15-03-2024"  recipient=""  issuer=""  copies="0"  margins="yes"  customernameoptions="info"  sellernameoptions="none"  signarea="yes"  paidlabel=""  selldate="01-03-2024" > <customer>ul. Dluga 5 00-001 Warszawa</customer></invoice>)", EQ,
        R"(<item    name="Usluga"    quantity="1.00"    quantityunit="szt"    ptu="A"    price="100.00"    recipe=""    charge=""    plu=""    description=""    action="sale" ></item>)", EQ,
        R"(<discount value="10.00" name="Rabat" descid="1" action="discount"/>)", EQ,
        R"(<invoice   action="close"    systemno="FV 7/2024"    buyer="Hurtownia Laka Sp. z o.o."          total="100.00"       ></invoice>)", EQ,
        R"(<info action="lasttransaction"/>)",
    };
    EXPECT_EQ(p.Sent(), expected);
    const auto docs = p.sim.Documents();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0]["kind"].toString(), "invoice");
    EXPECT_EQ(docs[0]["symbol"].toString(), "FV 7/2024");
    EXPECT_EQ(docs[0]["taxNo"].toString(), "526-025-02-74");
    // The printed customer is the buyer name from the close, a newline, then the address from
    // begin.
    EXPECT_EQ(docs[0]["customer"].toString(), "Hurtownia Laka Sp. z o.o.\nul. Dluga 5 00-001 Warszawa");
    EXPECT_EQ(docs[0]["paymentname"].toString(), "Przelew 14 dni");
    EXPECT_EQ(docs[0]["discount"].toString(), "10.00");
    EXPECT_EQ(docs[0]["total"].toString(), "90.00");
}

// The second BeginReceipt argument (true) adds pharmaceutical="yes" to begin. The 8% rate maps to
// letter B.
TEST_P(NovitusLink, PharmaceuticalReceiptWithCharge)
{
    Printer p(GetParam());
    ASSERT_TRUE(p.Connect());
    p.fz.BeginReceipt(QString(), true);
    p.fz.AddProduct(QStringLiteral("Apap 50 tabl."), 1, QStringLiteral("op"), 8.0, 12.00, 12.00,
                    QStringLiteral("Recepta 0012"), QStringLiteral("PLU7"), 3.20);
    p.fz.Payment(pmCard, QStringLiteral("Karta"), 12.00);
    EXPECT_EQ(p.fz.CloseReceipt(QStringLiteral("RX 1"), 3.20), QStringLiteral("1"));

    // The trailing AddProduct arguments land as description "Recepta 0012", plu "PLU7" and charge
    // "3.20"; recipe stays empty. The close carries the charge passed to CloseReceipt.
    const QStringList expected{
        LastNumber,
        R"(<receipt action="cancel"/>)", EQ,
        R"(<receipt action="begin" mode="online"  pharmaceutical="yes"/>)", EQ,
        R"(<item    name="Apap 50 tabl."    quantity="1.00"    quantityunit="op"    ptu="B"    price="12.00"    recipe=""    charge="3.20"    plu="PLU7"    description="Recepta 0012"    action="sale" ></item>)", EQ,
        R"(<payment type="card" name="Karta" mode="payment" action="add" value="12.00" rate="1"/>)", EQ,
        R"(<receipt   action="close"    systemno="RX 1"             total="12.00"       charge="3.20" ></receipt>)", EQ,
        R"(<info action="lasttransaction"/>)",
    };
    EXPECT_EQ(p.Sent(), expected);
    const auto docs = p.sim.Documents();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_TRUE(docs[0]["pharmaceutical"].toBool());
    EXPECT_EQ(docs[0]["charge"].toString(), "3.20");
    const QJsonObject line = docs[0]["lines"].toArray()[0].toObject();
    EXPECT_EQ(line["charge"].toString(), "3.20");
    EXPECT_EQ(line["plu"].toString(), "PLU7");
    EXPECT_EQ(line["letter"].toString(), "B");
}

TEST_P(NovitusLink, ContainersInAndOut)
{
    Printer p(GetParam());
    ASSERT_TRUE(p.Connect());
    p.fz.BeginReceipt(QString());
    // A positive quantity is sent as type="out" and a negative one as type="in", keeping the minus
    // sign.
    p.fz.AddProduct(QStringLiteral("Piwo"), 2, QStringLiteral("szt"), 23.0, 3.00, 6.00);
    p.fz.AddContainer(QStringLiteral("Butelka"), 2, 0.50);
    p.fz.AddContainer(QStringLiteral("Skrzynka"), -1, 2.00);
    p.fz.StornoContainer(QStringLiteral("Butelka"), 2, 0.50);
    p.fz.Payment(pmCash, QStringLiteral("Gotowka"), 4.00);
    EXPECT_EQ(p.fz.CloseReceipt(QStringLiteral("PA 2")), QStringLiteral("1"));

    const QStringList sent = p.Sent();
    // Indices in Sent(): 0 number, 1–2 cancel+EQ, 3–4 begin+EQ, 5–6 item+EQ, 7 out, 8 EQ, 9 in, 10
    // EQ, 11 storno, 12 EQ, hence at least 13.
    ASSERT_GE(sent.size(), 13);
    EXPECT_EQ(sent[0], LastNumber);
    EXPECT_EQ(sent[7], QStringLiteral(R"(<container action="sale" price="0.50" type="out" quantity="2.00"/>)"));
    EXPECT_EQ(sent[9], QStringLiteral(R"(<container action="sale" price="2.00" type="in" quantity="-1.00"/>)"));
    EXPECT_EQ(sent[11], QStringLiteral(R"(<container action="storno" price="0.50" type="out" quantity="2.00"/>)"));
    const auto docs = p.sim.Documents();
    ASSERT_EQ(docs.size(), 1);
    const QJsonArray containers = docs[0]["containers"].toArray();
    // The storno removes the bottle line, leaving only the returned crate. Its qty is a positive
    // 1.0 in the document, and it lowers the total from 6.00 to 4.00.
    ASSERT_EQ(containers.size(), 1);
    EXPECT_TRUE(containers[0].toObject()["returned"].toBool());
    EXPECT_EQ(containers[0].toObject()["qty"].toDouble(), 1.0);
    EXPECT_EQ(docs[0]["total"].toString(), "4.00");
}

TEST_P(NovitusLink, NoiseBeforeThePacketAndRepliesSplitAcrossReads)
{
    // Junk bytes, including a partial tag, precede each reply. Replies come in 16-byte pieces, and
    // the drawer starts with 123.45.
    Printer p(GetParam(), {"--noise", "#\\x01garbage <pac ", "--chunk", "16", "--cash", "123.45"});
    ASSERT_TRUE(p.Connect());
    EXPECT_EQ(p.fz.Version(), QStringLiteral("QMSIM Novitus XML 1.0"));
    // Rates come as rate=letter in letter order. 100.00=E is the exempt ("free") entry the next
    // test relies on.
    EXPECT_EQ(p.fz.TaxRates(), (QStringList{"23.00=A", "8.00=B", "5.00=C", "0.00=D", "100.00=E"}));
    EXPECT_DOUBLE_EQ(p.fz.ReadCash(), 123.45);
}

TEST_P(NovitusLink, RepliesInPiecesOfTwoBytesAreReadAtTheirPace)
{
    // A pass that brought bytes costs nothing of the wait budget: a reply
    // longer than 30 pieces still connects (30 passes while connecting).
    Printer p(GetParam(), {"--chunk", "2"});
    ASSERT_TRUE(p.Connect());
    EXPECT_EQ(p.fz.TaxRates(), (QStringList{"23.00=A", "8.00=B", "5.00=C", "0.00=D", "100.00=E"}));
}

// Every TEST_P above runs twice, over TCP and over a pseudo-terminal.
INSTANTIATE_TEST_SUITE_P(Links, NovitusLink, ::testing::Values(Link::Tcp, Link::Pty), LinkName);

TEST(NovitusPrinter, ExemptRateFoundOnlyWhenThePrinterReportsFree)
{
    {
        Printer p(Link::Pty);
        ASSERT_TRUE(p.Connect());
        p.fz.BeginReceipt(QString());
        p.fz.AddProduct(QStringLiteral("Zwolniony"), 1, QStringLiteral("szt"), 100.0, 5.00, 5.00);
        p.fz.AddProduct(QStringLiteral("Zero"), 1, QStringLiteral("szt"), 0.0, 1.00, 1.00);
        p.fz.CloseReceipt(QStringLiteral("Z1"));
        const auto docs = p.sim.Documents();
        ASSERT_EQ(docs.size(), 1);
        // Rate 100 resolves to E only because the default rates include the free entry; rate 0
        // resolves to D.
        EXPECT_EQ(docs[0]["lines"].toArray()[0].toObject()["letter"].toString(), "E");
        EXPECT_EQ(docs[0]["lines"].toArray()[1].toObject()["letter"].toString(), "D");
    }
    {
        // The same rate without a "free" entry: no letter, and the printer refuses the line.
        Printer p(Link::Pty, {"--rates", "23,8,5,0,--,--,--"});
        ASSERT_TRUE(p.Connect());
        EXPECT_FALSE(p.fz.TaxRates().join(';').contains("100.00"));
        p.fz.BeginReceipt(QString());
        try {
            p.fz.AddProduct(QStringLiteral("Zwolniony"), 1, QStringLiteral("szt"), 100.0, 5.00, 5.00);
            FAIL() << "no error";
        } catch (const EFiscalError &e) {
            // The printer's code 18 comes back in the form "(code) text".
            EXPECT_EQ(e.Message(), QStringLiteral("(18) Nieprawidłowa stawka PTU towaru"));
        }
        // With no letter for the rate, the item is still sent, with an empty ptu.
        EXPECT_TRUE(p.Sent().join('\n').contains(R"(ptu=""    price="5.00")"));
    }
}

// The expected messages differ per code in format, and are compared exactly, including the
// trailing space after 1078.
TEST(NovitusPrinter, PrinterErrorsCancelTheDocumentAndRaiseTheirMessage)
{
    const struct {
        const char *code, *message;
    } cases[] = {
        {"254", "Rozkaz nie został rozpoznany"},
        {"300", "300: Niewykryty kod błędu."},
        {"1078", "(1078) Błąd transakcji SQL "},
        {"10", "10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // The leading number picks which occurrence of a matching command fails. Here the first
        // command starting "<item " fails with the case's code.
        Printer p(Link::Pty, {"--fail", QStringLiteral("1:^<item :%1").arg(c.code)});
        ASSERT_TRUE(p.Connect());
        p.fz.BeginReceipt(QString());
        try {
            p.fz.AddProduct(QStringLiteral("Kawa"), 1, QStringLiteral("szt"), 23.0, 9.99, 9.99);
            FAIL() << "no error";
        } catch (const EFiscalError &e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
        const QStringList sent = p.Sent();
        // Sent(): 0 number, 1–2 cancel+EQ, 3–4 begin+EQ, 5 item, 6 EQ that reports the error, 7–8
        // the cancel the error triggers and its EQ.
        ASSERT_EQ(sent.size(), 9);
        EXPECT_TRUE(sent[5].startsWith("<item "));
        EXPECT_EQ(sent.mid(6), (QStringList{EQ, R"(<receipt action="cancel"/>)", EQ}));
        EXPECT_EQ(Records(p.sim, "cancelled").size(), 1);
    }
}

TEST(NovitusPrinter, OnlineModeDoesNotCancel)
{
    // SetOnline(true) is called before Connect, so even the connect sequence sends no cancel.
    Printer p(Link::Pty, {"--fail", "1:^<item :1037"});
    p.fz.SetOnline(true);
    ASSERT_TRUE(p.Connect());
    EXPECT_FALSE(Commands(p.sim).contains(R"(<receipt action="cancel"/>)"));
    p.fz.BeginReceipt(QString());
    EXPECT_THROW(p.fz.AddProduct(QStringLiteral("Kawa"), 1, QStringLiteral("szt"), 23.0, 9.99, 9.99), EFiscalError);
    const QStringList all = Commands(p.sim);
    ASSERT_FALSE(all.isEmpty());
    // Online mode stops at the error query that found the error. No cancel follows, and the
    // simulator records no cancellation.
    EXPECT_EQ(all.last(), EQ);
    EXPECT_TRUE(all[all.size() - 2].startsWith("<item "));
    EXPECT_TRUE(Records(p.sim, "cancelled").isEmpty());
}

TEST(NovitusPrinter, HandledErrorGoesOnAndTheCancelIsNotRepeated)
{
    // The cancel after the error fails too: its own error is reported, once.
    SimProcess sim("novitus", Link::Pty, {"--fail", "1:^<item :1037", "--fail", "3:^<receipt action=\"cancel\":1046"});
    ASSERT_TRUE(sim.Started());
    TvlNovitusXMLPrinter printer;
    QStringList errors;
    // Returning true marks each error handled, so AddProduct returns instead of throwing.
    printer.SetOnError([&](const QString &e) {
        errors << e;
        return true;
    });
    printer.SetPort(sim.Port());
    ASSERT_TRUE(printer.Connect());
    printer.BeginReceipt(QString(), false);
    printer.AddProduct(QStringLiteral("Kawa"), 1, QStringLiteral("szt"), 23.0, 9.99, 9.99, {}, {}, 0, false);
    // The cancel's error is reported before the item's error that caused the cancel.
    EXPECT_EQ(errors, (QStringList{"(1046) Brak danych", "(1037) Brak papieru"}));
    const QStringList sent = Commands(sim);
    EXPECT_EQ(sent.count(R"(<receipt action="cancel"/>)"), 3);   // connect, begin, after the error
}

TEST(NovitusPrinter, SymbolAndFreeTextsReachThePrinterEscapedAndPrintAsGiven)
{
    Printer p(Link::Pty);
    ASSERT_TRUE(p.Connect());
    const QString symbol = QStringLiteral(R"(A"1<2&3'>)");
    const QString desc = QStringLiteral(R"(5" <b>&</b>)");
    // BeginReceipt's argument is the tax number; it reaches the printer as nip and the document as
    // taxNo.
    p.fz.BeginReceipt(QStringLiteral("PL\"1234567890"));
    p.fz.AddProduct(QStringLiteral("Gwóźdź"), 1, QStringLiteral("szt"), 23.0, 1.00, 1.00, desc, QStringLiteral("<plu>"));
    EXPECT_EQ(p.fz.CloseReceipt(symbol), QStringLiteral("1"));

    const QString sent = p.Sent().join('\n');
    // Each of " < & ' > becomes its XML entity in attributes. The printed document gets the text
    // back unchanged.
    EXPECT_TRUE(sent.contains(R"(systemno="A&quot;1&lt;2&amp;3&apos;&gt;")")) << qPrintable(sent);
    EXPECT_TRUE(sent.contains(R"(nip="PL&quot;1234567890")"));
    EXPECT_TRUE(sent.contains(R"(plu="&lt;plu&gt;"    description="5&quot; &lt;b&gt;&amp;&lt;/b&gt;")"));
    EXPECT_TRUE(Records(p.sim, "rejected").isEmpty());
    const auto docs = p.sim.Documents();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0]["symbol"].toString(), symbol);
    EXPECT_EQ(docs[0]["taxNo"].toString(), "PL\"1234567890");
    EXPECT_EQ(docs[0]["lines"].toArray()[0].toObject()["description"].toString(), desc);
    // The item name loses its diacritics, while the description keeps its text exactly.
    EXPECT_EQ(docs[0]["lines"].toArray()[0].toObject()["name"].toString(), "Gwozdz");
}

TEST(NovitusPrinter, UtilityCommandsAndTheDailyRecord)
{
    Printer p(Link::Pty, {"--cash", "50.00"});
    ASSERT_TRUE(p.Connect());
    p.fz.BeginReceipt(QString());
    p.fz.AddProduct(QStringLiteral("Ser"), 1, QStringLiteral("kg"), 23.0, 12.30, 12.30);
    // Reconnecting sends the connect sequence again; mark points past it.
    p.fz.CloseReceipt(QStringLiteral("P1"));   // disconnects
    ASSERT_TRUE(p.fz.Connect());
    const int mark = Commands(p.sim).size();

    p.fz.BeginInvoice(QStringLiteral("FV 1"), QString(), QStringLiteral("gotowka"), QStringLiteral("Firma"),
                      ToTDateTime(At(2024, 5, 2)), ToTDateTime(At(2024, 5, 2)));
    p.fz.AddProduct(QStringLiteral("Chleb"), 1.5, QStringLiteral("kg"), 8.0, 7.20, 10.80);
    EXPECT_EQ(p.fz.CloseInvoice(QStringLiteral("FV 1"), 0), QStringLiteral("1"));
    p.fz.OpenDrawer();
    p.fz.PayIn(10.5);
    p.fz.PayOut(2.25);
    // 50.00 start + 12.30 receipt + 10.80 invoice + 10.50 in − 2.25 out = 81.35.
    EXPECT_DOUBLE_EQ(p.fz.ReadCash(), 50.00 + 12.30 + 10.80 + 10.50 - 2.25);
    p.fz.CashierReport(QStringLiteral("x"), true);
    p.fz.MonthlyReport(2024, 2);
    p.fz.Display({QStringLiteral("Suma: 5 zł"), QStringLiteral("<Dziękujemy>")});
    p.fz.SetHeader({QStringLiteral("SKLEP"), QStringLiteral("ul. A & B")});
    EXPECT_EQ(p.fz.ReadHeader(), QStringLiteral("Unavaiable"));
    EXPECT_FALSE(p.fz.InTransaction());
    p.fz.DailyReport();
    const auto report = p.fz.GetLastDailyReportRecord();

    const QString today = QDate::currentDate().toString("dd-MM-yyyy");
    const QStringList sent = Commands(p.sim).mid(mark);
    // The "?" checkout query is what ReadCash sends. Month 2 of 2024 ends on the 29th. Display
    // lines are escaped but keep their Polish letters. ReadHeader sends nothing. The daily report
    // is for today, and its record is read with fiscalmemory get, then next.
    const QStringList expected{
        R"(<item    name="Chleb"    quantity="1.50"    quantityunit="kg"    ptu="B"    price="7.20"    recipe=""    charge=""    plu=""    description=""    action="sale" ></item>)", EQ,
        R"(<invoice   action="close"    systemno="FV 1"    buyer="Firma"          total="10.80"       ></invoice>)", EQ,
        R"(<info action="lasttransaction"/>)",
        R"(<control action="drawer" />)", EQ,
        R"(<cash action="payin" value="10.50" checkout="0" cashier=""/>)", EQ,
        R"(<cash action="payout" value="2.25" checkout="0" cashier=""/>)", EQ,
        R"(<info action="checkout" type="receipt" lasterror="?" isfiscal="?" receiptopen="?" lastreceipterror="?" resetcount="?" date="?" receiptcount="?" cash="?" uniqueno="?" lastreceipt="?" lastinvoice="?" lastprintout="?"></info>)",
        R"(<report     type="cash"     checkout="0"     cashier=""     begin=""     end="" ></report>)", EQ,
        R"(<report    type="periodical"    from="01-02-2024"    to="29-02-2024"    checkout="0"    cashier="" />)", EQ,
        R"(<control action="display" line0="Suma: 5 zł" line1="&lt;Dziękujemy&gt;" />)", EQ,
        R"(<header action="set"><line bold="yes" align="center">SKLEP</line><line bold="no" align="center">ul. A &amp; B</line></header>)", EQ,
        R"(<info action="transaction"/>)",
        QStringLiteral(R"(<report type="daily" date="%1"/>)").arg(today), EQ,
        QStringLiteral(R"(<fiscalmemory action="get" from="%1 00:00" />)").arg(today), EQ,
        QStringLiteral(R"(<fiscalmemory action="next" from="%1 00:00" />)").arg(today),
    };
    EXPECT_EQ(sent.mid(5), expected);   // after the number query, the invoice's cancel and begin
    EXPECT_EQ(Records(p.sim, "drawer").size(), 1);
    const auto header = Records(p.sim, "header");
    ASSERT_EQ(header.size(), 1);
    EXPECT_EQ(header[0]["lines"].toArray()[1].toString(), "ul. A & B");

    ASSERT_TRUE(report);
    EXPECT_EQ(report->No(), QStringLiteral("1"));
    EXPECT_EQ(FromTDateTime(report->Date()).date(), QDate::currentDate());
    EXPECT_EQ(report->ReportDateFrom(), report->Date());
    EXPECT_EQ(report->ReceiptCount(), 1);
    EXPECT_EQ(report->ReceiptSale(), Currency::FromDouble(12.30));
    // Receipt tax 2.30 = 12.30 × 23/123; invoice tax 0.80 = 10.80 × 8/108.
    EXPECT_EQ(report->ReceiptTax(), Currency::FromDouble(2.30));
    EXPECT_EQ(report->InvoiceCount(), 1);
    EXPECT_EQ(report->InvoiceSale(), Currency::FromDouble(10.80));
    EXPECT_EQ(report->InvoiceTax(), Currency::FromDouble(0.80));
    ASSERT_EQ(report->Totalizers().Count(), 5);
    EXPECT_EQ(report->Totalizers().Items(0)->Name(), QStringLiteral("A"));
    EXPECT_EQ(report->Totalizers().Items(0)->Rate(), 23.0);
    // Totalizer 1 is letter B (8%), which took the whole invoice sale.
    EXPECT_EQ(report->Totalizers().Items(1)->InvoiceSale(), Currency::FromDouble(10.80));
    // The exempt totalizer reports rate 0, not 100.
    EXPECT_EQ(report->Totalizers().Items(4)->Rate(), 0.0);   // "free"
}

TEST(NovitusPrinter, ClockAndCashierLogin)
{
    Printer p(Link::Pty);
    ASSERT_TRUE(p.Connect());
    // The printer keeps minutes; half a minute in, the clock cannot roll over meanwhile.
    p.fz.SetPrinterDate(ToTDateTime(QDateTime(QDate(2025, 1, 31), QTime(23, 59, 30))));
    // Seconds are dropped on the way out, so 23:59:30 reads back as 23:59.
    EXPECT_EQ(FromTDateTime(p.fz.PrinterDate()), QDateTime(QDate(2025, 1, 31), QTime(23, 59)));
    p.fz.CashierLogIn(2, QStringLiteral("Ewa"));
    // The same number with a name differing only in case counts as the logged-in cashier, so
    // nothing is sent.
    p.fz.CashierLogIn(2, QStringLiteral("EWA"));   // same cashier: nothing sent
    p.fz.CashierLogIn(4, QStringLiteral("Olek"));  // no logoff of Ewa first
    p.fz.CashierLogOut(4, QStringLiteral("Olek"));
    const QStringList expected{
        R"(<clock date="31-01-2025 23:59"></clock>)", EQ,
        R"(<info action="date" date="" />)",
        R"(<cashier action="login" number="2" name="Ewa"/>)", EQ,
        R"(<cashier action="login" number="4" name="Olek"/>)", EQ,
        R"(<cashier action="logoff" number="4" name="Olek"/>)", EQ,
    };
    EXPECT_EQ(p.Sent(), expected);
}

TEST(NovitusPrinter, DleCompletesOnlyOnAnErrorElement)
{
    // The second "<dle/>" command fails with 1037; the first gets the normal status reply.
    SimProcess sim("novitus", Link::Pty, {"--fail", "2:^<dle/>$:1037"});
    ASSERT_TRUE(sim.Started());
    TvlNovitusXMLPrinter printer;
    // CBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(printer.Checksum("123456789"), QByteArray("CBF43926"));
    printer.SetPort(sim.Port());
    ASSERT_TRUE(printer.Connect());

    // Count the waits that ran to their deadline from the debug trace.
    static std::atomic<int> deadlines{0};
    // Turns on the debug category so the deadline message is logged at all.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.debug.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        if (m == QLatin1String("Novitus XML SendCommand: deadline"))
            ++deadlines;
    });

    // The status reply has no tag to match: the whole budget is spent.
    printer.SetWaitBudget({.Polls = 5});
    printer.UseWaitPhase(wpCommand);
    deadlines = 0;
    QString reply = printer.SendCommand(QStringLiteral("<dle/>"), true);
    EXPECT_TRUE(reply.contains(QLatin1String("<dle online=\"yes\""))) << qPrintable(reply);
    EXPECT_EQ(deadlines.load(), 1);

    // An error element completes it at once (and, being an answer, draws no error query).
    printer.SetWaitBudget({.Polls = 100});
    printer.UseWaitPhase(wpCommand);
    deadlines = 0;
    reply = printer.SendCommand(QStringLiteral("<dle/>"), true);
    EXPECT_TRUE(reply.contains(QLatin1String("<error value=\"1037\"/>"))) << qPrintable(reply);
    EXPECT_EQ(deadlines.load(), 0);

    // Restores the handler and the filter rules so later tests log normally.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // Exactly the two dle commands follow the connect, with no error query after either.
    EXPECT_EQ(Commands(sim).mid(ConnectCommands.size()), (QStringList{"<dle/>", "<dle/>"}));
}

TEST(NovitusPrinter, ReplyThatIsNotWellFormedGivesAClearError)
{
    // A printer whose error answer is cut short after the connection is made.
    auto peer = ScriptedPeer::ListenTcp();
    ASSERT_TRUE(peer->Ok()) << qPrintable(peer->Error());
    // Replies carry crc="0"; the connect is still expected to succeed with them.
    peer->On("<info action=\"version\"", "<packet crc=\"0\"><info action=\"version\" version=\"X\" date=\"\"/></packet>");
    peer->On("<taxrates ", "<packet crc=\"0\"><taxrates action=\"get\"><r name=\"A\">23.00%</r></taxrates></packet>");
    // The first two error queries, those of the connect sequence, get a well-formed 0. The third,
    // the one after OpenDrawer, gets an element that is never closed.
    peer->On({.Request = "<error action=\"get\"",
              .Reply = {"<packet crc=\"0\"><error action=\"get\" value=\"0\"/></packet>"},
              .Times = 2});
    peer->On("<error action=\"get\"", "<packet crc=\"0\"><error action=\"get\" value=\"3\"></packet>");
    TvlNovitusXMLPrinter printer;
    printer.SetPort(peer->Address());
    ASSERT_TRUE(printer.Connect());
    EXPECT_EQ(printer.TaxRates(), QStringList{"23.00=A"});
    try {
        printer.OpenDrawer();
        FAIL() << "no error";
    } catch (const EFiscalError &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Odpowiedź drukarki nie jest poprawnym XML ("))) << qPrintable(e.Message());
        // The message quotes the raw reply, packet wrapper included.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("<packet crc=\"0\"><error action=\"get\" value=\"3\"></packet>")));
    }
}

TEST(NovitusPrinter, PrinterWithFewerAnswers)
{
    auto peer = ScriptedPeer::ListenTcp();
    ASSERT_TRUE(peer->Ok()) << qPrintable(peer->Error());
    peer->On("<info action=\"version\"", "<packet crc=\"0\"><info action=\"version\" version=\"X\" date=\"\"/></packet>");
    // An empty rate list still lets Connect succeed.
    peer->On("<taxrates ", "<packet crc=\"0\"><taxrates action=\"get\"></taxrates></packet>");
    peer->On("<error action=\"get\"", "<packet crc=\"0\"><error action=\"get\" value=\"0\"/></packet>");
    peer->On("<fiscalmemory action=\"next\"", "<packet crc=\"0\"><error value=\"1046\"/></packet>");
    peer->On("<info action=\"checkout\"", "<packet crc=\"0\"><info action=\"checkout\" type=\"receipt\"/></packet>");
    peer->On("<cash action=\"read\"", "<packet crc=\"0\"><cash action=\"read\" value=\"12,34\"/></packet>");
    TvlNovitusXMLPrinter printer;
    printer.SetPort(peer->Address());
    ASSERT_TRUE(printer.Connect());
    // Fiscal memory answered with an error: asking again would draw the same answer for ever.
    EXPECT_EQ(printer.GetLastDailyReportRecord(), nullptr);
    // Only one "next" request went out, even though the record came back null.
    EXPECT_EQ(peer->Received().count("<fiscalmemory action=\"next\""), 1);
    // No cash in the checkout information: the cash reading's answer gives it.
    EXPECT_DOUBLE_EQ(printer.ReadCash(), 12.34);
}

TEST(NovitusVirtualPrinter, RejectsABadChecksumAndCommandsThatAreNotWellFormed)
{
    SimProcess sim("novitus", Link::Tcp);
    ASSERT_TRUE(sim.Started());
    QTcpSocket socket;
    const QStringList hostPort = sim.Port().split(':');
    socket.connectToHost(hostPort[0], quint16(hostPort[1].toUInt()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Writes a packet and gathers the reply until "</packet>" appears or two seconds pass without
    // data.
    auto ask = [&](const QByteArray &packet) {
        socket.write(packet);
        QByteArray reply;
        while (!reply.contains("</packet>") && socket.waitForReadyRead(2000))
            reply += socket.readAll();
        return reply;
    };
    auto packet = [](const QByteArray &cmd) { return "<packet crc=\"" + Crc(cmd) + "\">" + cmd + "</packet>"; };
    const QByteArray errorQuery = packet(EQ.toLatin1());

    // A query with a wrong check value is answered with the error itself.
    EXPECT_TRUE(ask("<packet crc=\"00000000\"><info action=\"transaction\"/></packet>").contains("<error value=\"2\"/>"));
    // A printing command is not answered; its error waits for the query.
    socket.write(packet("<item name=\"a></item>"));
    EXPECT_TRUE(ask(errorQuery).contains("<error action=\"get\" value=\"1023\"/>"));
    // Two elements in one packet are refused with the same 1023.
    socket.write(packet("<report type=\"daily\" date=\"01-01-2024\"/><report type=\"daily\" date=\"01-01-2024\"/>"));
    EXPECT_TRUE(ask(errorQuery).contains("value=\"1023\""));
    socket.write(packet("<unknown/>"));
    EXPECT_TRUE(ask(errorQuery).contains("value=\"254\""));
    socket.write(packet("<control action=\"drawer\" />"));
    EXPECT_TRUE(ask(errorQuery).contains("value=\"0\""));
    // Three rejections: the malformed item, the doubled report and the unknown element. The drawer
    // command was accepted.
    EXPECT_EQ(Records(sim, "rejected").size(), 3);
    // Neither daily report in the refused packet was executed.
    EXPECT_TRUE(Records(sim, "report").isEmpty());
}
