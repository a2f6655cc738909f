// The facade prints through the Posnet driver to the virtual printer (qmsim)
// over TCP and over a pseudo-terminal opened as a serial port. Bytes on the
// wire are compared exactly; the printer's journal shows what was printed.
#include "SimProcess.h"

#include "drivers/PosnetPrinter.h"
#include "drivers/PosnetWire.h"
#include "fiscal/Fiscalizer.h"
#include "support/CodePage.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTcpSocket>
#include <QThread>
#include <memory>

// gtest finds PrintTo by argument-dependent lookup, so this QString overload has to sit in Qt's
// namespace. With it, a failed EXPECT_EQ on QString values shows the text in quotes instead of
// gtest's byte dump.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace velmora;

namespace {

// Gives the suffix of each parameterized test name: Link::Tcp gives "tcp" and any other link gives
// "pty", so a test shows as Links/PosnetPrinting.CashReceipt/tcp.
std::string LinkName(const ::testing::TestParamInfo<SimProcess::Link> &info)
{
    return info.param == SimProcess::Link::Tcp ? "tcp" : "pty";
}

// Bytes as the journal writes them, for failure messages.
std::string Show(const QByteArray &bytes)
{
    // Printable ASCII is kept as is and every other byte is written as \xNN. The backslash itself
    // is escaped too, so a literal backslash cannot be mistaken for the start of an escape; STX
    // shows as \x02.
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += char(c);
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QChar('0')).toStdString();
    }
    return out;
}

// The request frame of a command: STX, text, TAB, "#", CRC, ETX.
QByteArray Frame(const QString &command)
{
    QByteArray text = ToWin1250(command);
    if (!text.endsWith('\t'))
        text += '\t';
    return '\x02' + text + '#' + PosnetChecksum(text).toLatin1() + '\x03';
}

// Returns midnight of the given date as a TDateTime, for invoice and report dates where only the
// day counts.
TDateTime Day(int y, int m, int d)
{
    return ToTDateTime(QDateTime(QDate(y, m, d), QTime(0, 0)));
}

// Every TEST_P of this fixture runs once per link, TCP and pseudo-terminal, with a new simulator
// and a new facade each time.
class PosnetPrinting : public ::testing::TestWithParam<SimProcess::Link> {
protected:
    // Registers the driver once for the suite, before any facade selects fpPosnet.
    static void SetUpTestSuite() { RegisterPosnetPrinter(); }

    // extra goes to the simulator's command line (failure rules, rates, starting cash), and online
    // is handed to the facade before Connect. The simulator must be running first because the
    // facade's port is taken from it.
    void Start(const QStringList &extra = {}, bool online = false)
    {
        sim = std::make_unique<SimProcess>(QStringLiteral("posnet"), GetParam(), extra);
        ASSERT_TRUE(sim->Started()) << sim->Error().toStdString();
        facade = std::make_unique<TvlFiscalizer>();
        facade->SetProtocol(fpPosnet);
        facade->SetPort(sim->Port());
        facade->SetOnline(online);
        // The lambda holds this, so log must outlive facade; the member order below sees to that.
        facade->SetOnLog([this](const QString &line) { log << line; });
        ASSERT_TRUE(facade->Connect()) << log.join('\n').toStdString();
    }

    // Returns everything the simulated printer has received since it started, across reconnects,
    // so tests search it rather than compare it whole.
    QByteArray Wire() const { return sim->AllBytesIn(); }

    // Commands sent without waiting reach the printer a little later.
    QByteArray WireWith(const QByteArray &frame) const
    {
        // Polls every 20 ms for at most 10 s and returns the wire either way, so callers still
        // assert that the frame is there.
        const QDeadlineTimer deadline(10000);
        QByteArray wire = Wire();
        while (!wire.contains(frame) && !deadline.hasExpired()) {
            QThread::msleep(20);
            wire = Wire();
        }
        return wire;
    }

    // Every frame appears on the wire, in this order.
    void ExpectInOrder(const QList<QByteArray> &frames) const
    {
        const QByteArray wire = Wire();
        // Each search starts just past the previous match, so the frames must appear in the listed
        // order without overlapping; other bytes between them are allowed. ASSERT_GE leaves only
        // this helper, at the first missing frame.
        qsizetype at = 0;
        for (const QByteArray &f : frames) {
            const qsizetype found = wire.indexOf(f, at);
            ASSERT_GE(found, 0) << "missing or out of order: " << Show(f) << "\nwire after the last match: "
                                << Show(wire.mid(at));
            at = found + f.size();
        }
    }

    // What was sent after the first occurrence of `after`.
    QByteArray WireAfter(const QByteArray &after) const
    {
        // An absent `after` also gives an empty array, the same as one with nothing sent after it.
        const QByteArray wire = Wire();
        const qsizetype i = wire.indexOf(after);
        return i < 0 ? QByteArray() : wire.mid(i + after.size());
    }

    QJsonObject OnlyDocument() const
    {
        // Fails the test unless the journal holds exactly one document. It still returns the first
        // document, or an empty object when there is none, so the caller's field checks fail
        // rather than crash.
        const auto docs = sim->Documents();
        EXPECT_EQ(docs.size(), 1);
        return docs.isEmpty() ? QJsonObject() : docs.first();
    }

    // Sells 1 × 4.50 at 8% plus 2 × 3.20 = 6.40 at 23%, a total of 10.90, which the trend frames
    // carry as to1090. The '%' and ',' of the second name do not reach the wire ("Mleko 32").
    void SellBreadAndMilk()
    {
        facade->AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
        facade->AddProduct(QStringLiteral("Mleko 3,2%"), 2, QStringLiteral("szt"), 23.0, 3.20, 6.40);
    }

    QStringList log;   // first: the facade still logs while it is destroyed
    std::unique_ptr<SimProcess> sim;
    // Declared after sim, so the facade is destroyed first, while the simulator it talks to is
    // still running.
    std::unique_ptr<TvlFiscalizer> facade;
};

// Connecting sends sid, trcancel, discounttypeset and vatget in this order. TaxRates then holds
// the seven rates as the simulator reports them, with two decimals.
TEST_P(PosnetPrinting, ConnectReadsVersionAndRates)
{
    Start();
    // The protocol's reference frames, byte for byte.
    EXPECT_TRUE(Wire().startsWith(QByteArray("\x02sid\t#8A94\x03"))) << Show(Wire());
    ExpectInOrder({Frame("sid"), Frame("trcancel"), Frame("discounttypeset\tdt1"), Frame("vatget")});
    EXPECT_EQ(facade->Version(), QStringLiteral("QMSIM Posnet 1.0"));
    EXPECT_EQ(facade->TaxRates(), QStringList({"23.00", "8.00", "5.00", "0.00", "100.00", "101.00", "101.00"}));
    EXPECT_FALSE(facade->InTransaction());
}

TEST_P(PosnetPrinting, CashReceipt)
{
    Start();
    facade->BeginReceipt(QString());
    // Checked without waiting, because BeginReceipt sends trinit before it returns.
    ASSERT_TRUE(Wire().contains(QByteArray("\x02trinit\t#911D\x03")));
    EXPECT_TRUE(facade->InTransaction());
    SellBreadAndMilk();
    facade->Payment(pmCash, QStringLiteral("Gotówka"), 20);
    EXPECT_EQ(facade->CloseReceipt(QStringLiteral("PAR/7")), QStringLiteral("1"));
    // After CloseReceipt the facade is no longer connected; tests that carry on call Connect
    // again.
    EXPECT_FALSE(facade->Connected());

    // Amounts travel in hundredths: pr450 is 4.50, wa2000 the 20.00 paid and to1090 the total. vt
    // is the rate's position in the vatget list (23.00 at 0, 8.00 at 1), so bread goes out as vt1
    // and milk as vt0. Change is 20.00 − 10.90 = 9.10.
    ExpectInOrder({Frame("trcancel"), Frame("trinit"), Frame("trline\tnaChleb\tvt1\tpr450\til1.00"),
                   Frame("trline\tnaMleko 32\tvt0\tpr320\til2.00"), Frame("trpayment\tty0\twa2000"),
                   Frame("trend\tto1090\top0\tom0\tfp2000\tfe0"), Frame("trftrln\tid30\tnaPAR/7"),
                   Frame("trftrend"), Frame("scnt")});
    // An empty tax number sends no trnipset and adds no "NIP: " line to the footer.
    EXPECT_FALSE(Wire().contains("trnipset"));
    EXPECT_FALSE(Wire().contains("NIP: "));
    const QJsonObject doc = OnlyDocument();
    EXPECT_EQ(doc["total"].toString(), "10.90");
    EXPECT_EQ(doc["change"].toString(), "9.10");
    // The journal names totals by letter: A for the 23% milk (6.40) and B for the 8% bread (4.50).
    EXPECT_EQ(doc["totals"].toObject()["A"].toString(), "6.40");
    EXPECT_EQ(doc["totals"].toObject()["B"].toString(), "4.50");
    EXPECT_EQ(doc["footer"].toArray(), QJsonArray({"PAR/7"}));
}

TEST_P(PosnetPrinting, DailyReportIsSentNotDone)
{
    // The printer asks its operator to confirm the date: the report's answer
    // is not read, so whatever the printer makes of it, it is only sent.
    Start({"--fail", "*:dailyrep:1950"});
    // The '*' rule makes the simulator refuse every dailyrep; the result is still urSent because
    // the driver does not read the answer.
    EXPECT_EQ(facade->DailyReport(), urSent);
    // The report is sent without waiting, so its frame may reach the simulator after DailyReport
    // returns.
    ASSERT_TRUE(WireWith(Frame("dailyrep")).contains(Frame("dailyrep")));
    // Connects again before the second report, which is still urSent because the '*' rule holds
    // for each dailyrep. Once disconnected, the facade answers urNotConnected.
    ASSERT_TRUE(facade->Connect());
    EXPECT_EQ(facade->DailyReport(), urSent);
    facade->Disconnect();
    EXPECT_EQ(facade->DailyReport(), urNotConnected);
}

TEST_P(PosnetPrinting, RefusedReportLeavesNoReplyForTheNextCommand)
{
    // The report is sent without waiting; the printer's refusal of it must
    // not be read as the reply of the receipt's commands.
    Start({"--fail", "1:^dailyrep:1037"});
    // The "1:" prefix fires the rule once, so only this first dailyrep is refused, with 1037.
    EXPECT_EQ(facade->DailyReport(), urSent);
    ASSERT_TRUE(WireWith(Frame("dailyrep")).contains(Frame("dailyrep")));
    QThread::msleep(100);                           // the refusal is on its way back
    facade->BeginReceipt(QString());
    SellBreadAndMilk();
    facade->Payment(pmCash, QStringLiteral("Gotówka"), 20);
    // The log is printed on failure to show which reply the driver matched to which command.
    EXPECT_EQ(facade->CloseReceipt(QString()), QStringLiteral("1")) << log.join('\n').toStdString();
    EXPECT_EQ(OnlyDocument()["total"].toString(), "10.90");
}

TEST_P(PosnetPrinting, CardReceipt)
{
    Start();
    facade->BeginReceipt(QString());
    SellBreadAndMilk();
    // pmCard goes out as ty2 and is journalled as method 2. Paying exactly 10.90 gives fp1090 and
    // a change of 0.00.
    facade->Payment(pmCard, QStringLiteral("Karta"), 10.90);
    EXPECT_EQ(facade->CloseReceipt(QString()), QStringLiteral("1"));
    ExpectInOrder({Frame("trpayment\tty2\twa1090"), Frame("trend\tto1090\top0\tom0\tfp1090\tfe0"),
                   Frame("trftrln\tid30\tna"), Frame("trftrend")});
    const QJsonObject doc = OnlyDocument();
    EXPECT_EQ(doc["payments"].toArray().first().toObject()["method"].toInt(), 2);
    EXPECT_EQ(doc["change"].toString(), "0.00");
}

TEST_P(PosnetPrinting, ReceiptWithAcceptedTaxNumber)
{
    Start();
    // The printer accepts this number: trnipset goes out and the journal records it as taxNo, with
    // no "NIP: " footer line.
    facade->BeginReceipt(QStringLiteral("5260250995"));
    SellBreadAndMilk();
    facade->CloseReceipt(QString());
    // No payment was given, so fp is 0.
    ExpectInOrder({Frame("trnipset\tni5260250995"), Frame("trend\tto1090\top0\tom0\tfp0\tfe0"),
                   Frame("trftrln\tid30\tna"), Frame("trftrend")});
    EXPECT_FALSE(Wire().contains("NIP: "));
    EXPECT_EQ(OnlyDocument()["taxNo"].toString(), "5260250995");
}

TEST_P(PosnetPrinting, RefusedTaxNumberGoesIntoTheFooter)
{
    Start();
    facade->BeginReceipt(QStringLiteral("1234567890"));   // wrong check digit
    SellBreadAndMilk();
    EXPECT_EQ(facade->CloseReceipt(QString()), QStringLiteral("1"));
    // No automatic cancel after the refusal: the receipt goes on.
    EXPECT_TRUE(WireAfter(Frame("trnipset\tni1234567890")).startsWith(Frame("trend\tto1090\top0\tom0\tfp0\tfe0")));
    // The refused number moves to an id25 footer line ahead of the symbol's id30 line, and the
    // journal's taxNo stays empty.
    ExpectInOrder({Frame("trend\tto1090\top0\tom0\tfp0\tfe0"), Frame("trftrln\tid25\tnaNIP: 1234567890"),
                   Frame("trftrln\tid30\tna"), Frame("trftrend")});
    const QJsonObject doc = OnlyDocument();
    EXPECT_EQ(doc["taxNo"].toString(), "");
    EXPECT_EQ(doc["footer"].toArray(), QJsonArray({"NIP: 1234567890", ""}));
}

TEST_P(PosnetPrinting, ContainerOnlyReceipt)
{
    Start();
    // Quantities are then sent with three decimals, as in il2.000.
    facade->SetFloatPrecision(3);
    facade->BeginReceipt(QString());
    facade->AddContainer(QStringLiteral("Skrzynka"), 2, 1.50);
    // A negative quantity goes out as ne1 with the count made positive (il3.000), while the 2
    // crates go as ne0. The journal total is 2 × 1.50 − 3 × 0.50 = 1.50.
    facade->AddContainer(QStringLiteral("Butelka"), -3, 0.50);
    EXPECT_EQ(facade->CloseReceipt(QString()), QStringLiteral("1"));
    // At once with the quantity precision, then again with two decimals.
    ExpectInOrder({Frame("trpack\tne0\tpr150\tst0\til2.000"), Frame("trpack\tne1\tpr50\tst0\til3.000"),
                   Frame("trpackinit"), Frame("trpack\tne0\tpr150\tst0\til2.00"),
                   Frame("trpack\tne1\tpr50\tst0\til3.00"), Frame("trftrend")});
    // A receipt holding only containers ends without trend; trftrend closes it.
    EXPECT_FALSE(Wire().contains("\x02trend\t"));
    const QJsonObject doc = OnlyDocument();
    EXPECT_EQ(doc["containers"].toArray().size(), 2);
    EXPECT_EQ(doc["total"].toString(), "1.50");
}

TEST_P(PosnetPrinting, LinesByRateNumberLetterAndStorno)
{
    // Passes seven rates to the simulator; the last three are not numbers.
    Start({"--rates", "23,8,5,0,zw,zw,--"});
    facade->BeginReceipt(QString());
    // Rate −1.0 goes out as vt5 and the letter 'C' as vt2, the third position. The storno's 5.0
    // also maps to vt2, where 5 sits in the list, and adds st1.
    facade->AddProduct(QStringLiteral("Woda"), 1, QStringLiteral("szt"), -1.0, 2.00, 2.00);
    facade->AddProduct(QStringLiteral("Jajka"), 1, QStringLiteral("szt"), 'C', 1.00, 1.00);
    facade->StornoProduct(QStringLiteral("Jajka"), 1, QStringLiteral("szt"), 5.0, 1.00, 1.00);
    const QByteArray before = Wire();
    try {
        // 7% is not among the printer's rates, so the facade throws before sending anything; the
        // Wire() comparison after the catch checks that.
        facade->AddProduct(QStringLiteral("Nieznana"), 1, QStringLiteral("szt"), 7.0, 1.00, 1.00);
        ADD_FAILURE() << "a rate the printer lacks was accepted";
    } catch (const EFiscalError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid tax rate"));
    }
    EXPECT_EQ(Wire(), before);   // nothing sent for it
    ExpectInOrder({Frame("trline\tnaWoda\tvt5\tpr200\til1.00"), Frame("trline\tnaJajka\tvt2\tpr100\til1.00"),
                   Frame("trline\tnaJajka\tvt2\tpr100\tst1\til1.00")});
    facade->CancelReceipt();
    EXPECT_FALSE(facade->InTransaction());
}

TEST_P(PosnetPrinting, InvoiceOnAnOnlinePrinter)
{
    // --online makes the simulator report an online version, while the facade itself stays offline
    // (Start's default).
    Start({"--online"});
    EXPECT_TRUE(facade->Version().contains(QLatin1String("online")));
    facade->SetInvoiceCopies(1);
    // As the receipt document does it: account and address before the begin.
    facade->InvoiceAccount(QStringLiteral("PL61 1090 1014"));
    facade->InvoiceAddress(QStringLiteral("ul. Długa 5\r\n00-001 Warszawa"));
    // The 15 March payment date goes out as pd15/03/2024 in trfvinit, with cc1 for the one copy.
    // The 1 March sale date appears only as a freedata line.
    facade->BeginInvoice(QStringLiteral("FV/1/2024"), QStringLiteral("5260250995"), QStringLiteral("Przelew"),
                         QStringLiteral("Firma ABC"), Day(2024, 3, 1), Day(2024, 3, 15));
    SellBreadAndMilk();
    facade->AdditionalLine(QStringLiteral("Dziękujemy"));
    EXPECT_EQ(facade->CloseInvoice(QStringLiteral("FV/1/2024")), QStringLiteral("1"));
    // The buyer's name and address lose their diacritics ("Dluga"), while the AdditionalLine text
    // keeps them. The account, sale date, payment form and due date follow trfvbuyer as separate
    // trfvfreedata lines.
    ExpectInOrder({
        Frame("trfvinit\tnbFV/1/2024\tnmFV/1/2024\tni5260250995\tnaFirma ABC\tpd15/03/2024\tcc1\t"),
        Frame("trline\tnaChleb\tvt1\tpr450\til1.00"),
        Frame(QStringLiteral("trfvfreedata\ttxDziękujemy\tsc1")),
        Frame("trfvnumber\tnbFV/1/2024\tsc0"),
        Frame("trfvbuyer\tnaFirma ABC\tni5260250995\tadul. Dluga 5\r\n00-001 Warszawa\tsc0"),
        Frame("trfvfreedata\ttxData sprzedazy: 01/03/2024\tsc1"),
        Frame("trfvfreedata\ttxForma platnosci: Przelew\tsc1"),
        Frame("trfvfreedata\ttxTermin platnosci: 15/03/2024\tsc1"),
        Frame("trfvfreedata\ttxPL61 1090 1014\tsc1"),
        Frame("trend\tto1090"),
        Frame("scnt"),
    });
    // An invoice closes without trftrend.
    EXPECT_FALSE(Wire().contains("trftrend"));
    // Receipts and invoices count apart, whichever was printed last.
    EXPECT_EQ(facade->LastDocumentNumber(false), QStringLiteral("0"));
    EXPECT_EQ(facade->LastDocumentNumber(true), QStringLiteral("1"));
    EXPECT_EQ(Wire().count(Frame("scnt")), 4);   // before the document too
    const QJsonObject doc = OnlyDocument();
    EXPECT_EQ(doc["kind"].toString(), "invoice");
    EXPECT_EQ(doc["symbol"].toString(), "FV/1/2024");
    EXPECT_EQ(doc["total"].toString(), "10.90");
}

TEST_P(PosnetPrinting, InvoiceOnAnOlderPrinter)
{
    // Each pass calls Start, which replaces the simulator and the facade; Disconnect at the end of
    // the pass closes the old connection first. Copies 0 adds co0 and cm0 to trfvinit, copies 2
    // adds nothing, and no cc field is sent either way.
    for (const int copies : {0, 2}) {
        Start();
        facade->SetInvoiceCopies(copies);
        facade->InvoiceAddress(QStringLiteral("ul. Krótka 1\r\nKraków"));
        facade->BeginInvoice(QStringLiteral("FV/2"), QString(), QStringLiteral("Gotówka"),
                             QStringLiteral("Jan Kowalski"), Day(2024, 3, 1), 0);
        SellBreadAndMilk();
        // On this printer the extra line goes out as trfvcomment, prefixed with "\r\n", not as
        // freedata.
        facade->AdditionalLine(QStringLiteral("Uwagi"));
        EXPECT_EQ(facade->CloseInvoice(QStringLiteral("FV/2")), QStringLiteral("1"));
        const QString copyFields = copies == 0 ? QStringLiteral("co0\tcm0\t") : QString();
        ExpectInOrder({
            Frame(QStringLiteral("trfvinit\tnbFV/2\tnmFV/2\tni\tnaJan Kowalski\nul. Krotka 1\nKrakow\t%1"
                                 "pdZaplacono\tptGotowka\t").arg(copyFields)),
            Frame("trfvcomment\tnc\r\nUwagi"),
            Frame("trend\tto1090"),
        });
        EXPECT_FALSE(Wire().contains("\tcc"));
        EXPECT_FALSE(Wire().contains("trfvnumber"));
        EXPECT_EQ(OnlyDocument()["footer"].toArray(), QJsonArray({"Uwagi"}));
        facade->Disconnect();
    }
}

TEST_P(PosnetPrinting, ErrorReplyCancelsTheReceiptAndRaises)
{
    // Refuses the first trline with code 2.
    Start({"--fail", "1:^trline:2"});
    facade->BeginReceipt(QString());
    try {
        facade->AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
        ADD_FAILURE() << "no exception";
    } catch (const EFiscalError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("(2) Brak obowiązkowego pola"));
    }
    // The error is followed by trcancel and nothing else. The exception carries the printer's text
    // with its code in brackets, and the log line adds the [FISCALIZER] prefix.
    EXPECT_EQ(WireAfter(Frame("trline\tnaChleb\tvt1\tpr450\til1.00")), Frame("trcancel"));
    EXPECT_TRUE(log.contains(QStringLiteral("[FISCALIZER] (2) Brak obowiązkowego pola")));
    EXPECT_FALSE(facade->InTransaction());
}

TEST_P(PosnetPrinting, OnlineModeKeepsTheDocumentAfterAnError)
{
    // Simulator and facade are both online, and code 2006 refuses the first trline.
    Start({"--fail", "1:^trline:2006"}, true);
    // Online: no "trcancel" at connecting either.
    EXPECT_FALSE(Wire().contains("trcancel"));
    facade->BeginReceipt(QString());
    EXPECT_THROW(facade->AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50),
                 EFiscalError);
    // Online, the driver sends nothing after the refused line and the receipt stays open.
    EXPECT_TRUE(WireAfter(Frame("trline\tnaChleb\tvt1\tpr450\til1.00")).isEmpty());
    EXPECT_TRUE(facade->InTransaction());
}

TEST_P(PosnetPrinting, UnknownErrorCode)
{
    Start({"--fail", "1:^opendrwr:9999"});
    try {
        facade->OpenDrawer();
        ADD_FAILURE() << "no exception";
    } catch (const EFiscalError &e) {
        // An unknown code is reported as "9999: " followed by a generic text, instead of the
        // bracketed form.
        EXPECT_EQ(e.Message(), QStringLiteral("9999: Niewykryty kod błędu."));
    }
    facade->OpenDrawer();   // the rule fired once: the drawer opens now
    EXPECT_EQ(Wire().count(Frame("opendrwr")), 2);
}

TEST_P(PosnetPrinting, CashInTheDrawer)
{
    Start({"--cash", "0.05"});
    // Starting cash is 0.05; 0.05 + 123.40 = 123.45, then 123.45 − 23.45 = 100.00.
    EXPECT_DOUBLE_EQ(facade->ReadCash(), 0.05);
    facade->PayIn(123.40);
    EXPECT_DOUBLE_EQ(facade->ReadCash(), 123.45);
    facade->PayOut(23.45);
    EXPECT_DOUBLE_EQ(facade->ReadCash(), 100.00);
    // PayIn sends kw in hundredths with wp1 and PayOut with wp0. The scashstate frames come from
    // the ReadCash calls in between.
    ExpectInOrder({Frame("scashstate"), Frame("cash\tkw12340\twp1"), Frame("scashstate"),
                   Frame("cash\tkw2345\twp0")});
}

TEST_P(PosnetPrinting, ReportsAndUtilityCommands)
{
    Start();
    facade->MonthlyReport(2024, 3);
    // A monthly report is sent as the month's first day and without waiting, hence WireWith.
    EXPECT_TRUE(WireWith(Frame("monthlyrep\tda2024-03-01")).contains(Frame("monthlyrep\tda2024-03-01")));
    facade->Report(rkShift);
    // A shift report is printed as form 226, between formstart and formend.
    ExpectInOrder({Frame("formstart\tfn226\tfh0\tal"), Frame("formend\tfn226")});
    facade->PeriodicalReport(Day(2024, 2, 1), Day(2024, 2, 29));
    EXPECT_TRUE(WireWith(Frame("periodicrepbydates\tfd2024-02-01\ttd2024-02-29"))
                    .contains(Frame("periodicrepbydates\tfd2024-02-01\ttd2024-02-29")));

    const QDateTime when(QDate(2024, 3, 1), QTime(12, 30));
    facade->SetPrinterDate(ToTDateTime(when));
    // The clock is set to the minute, as date;HH:MM, so the read-back may differ by up to two
    // minutes.
    EXPECT_TRUE(Wire().contains(Frame("rtcset\tda2024-03-01;12:30")));
    EXPECT_LE(std::abs(FromTDateTime(facade->PrinterDate()).secsTo(when)), 120);

    facade->CashierLogIn(1, QStringLiteral("Ewa Żak"));
    // The number differs but the name is the same apart from case and diacritics, so no second
    // login goes out (the count below is 1). The logout carries the logged-in name even though it
    // is called with an empty one.
    facade->CashierLogIn(2, QStringLiteral("ewa zak"));   // the same cashier: nothing sent
    facade->CashierLogOut(1, QString());
    // The display line keeps its diacritics and comma, unlike names on the receipt.
    facade->Display({QStringLiteral("Suma: 10,90 zł")});
    facade->OpenDrawer();
    ExpectInOrder({Frame("login\tnaEwa Zak\tnk1"), Frame("logout\tnaEwa Zak\tnk1"),
                   Frame(QStringLiteral("dsptxtline\tid0\tno0\tlnSuma: 10,90 zł")), Frame("opendrwr")});
    EXPECT_EQ(Wire().count("login\t"), 1);
}

TEST_P(PosnetPrinting, CommandsAtTheEdgesOfTheFrame)
{
    Start();
    // A command already ending in TAB gets no second one.
    const QString counters = facade->SendCommand(QStringLiteral("scnt\t"), true);
    EXPECT_TRUE(Wire().contains(Frame("scnt")));
    EXPECT_FALSE(Wire().contains("scnt\t\t"));
    EXPECT_EQ(TvlPosnetPrinter::ReplyField(counters, "bn"), "0");
    // Longer than 255 bytes: the printer checks the CRC of every byte.
    const QString line(300, QChar('x'));
    facade->SetHeader({line});
    EXPECT_EQ(facade->ReadHeader(), line);
    EXPECT_TRUE(Wire().contains(Frame(QStringLiteral("hdrset\ttx") + line + QStringLiteral("\r\n"))));
}

TEST_P(PosnetPrinting, UnfilteredValuesCannotForgeFields)
{
    Start();
    // TAB, STX and ETX are dropped from header lines, product names and the symbol. So
    // "Chleb\tvt0" arrives as a single na field and the line keeps rate B (vt1) in the journal.
    facade->SetHeader({QStringLiteral("Sklep\tvt0"), QStringLiteral("ul. Polna\x03\x02 1")});
    facade->BeginReceipt(QString());
    // CleanText keeps TAB, so a name could otherwise carry a field of its own.
    facade->AddProduct(QStringLiteral("Chleb\tvt0"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
    // The symbol also loses CR and LF, so "FV\t1\x03\r\n" becomes "FV1".
    facade->CloseReceipt(QStringLiteral("FV\t1\x03\r\n"));
    ExpectInOrder({Frame("hdrset\ttxSklepvt0\r\nul. Polna 1\r\n"), Frame("trline\tnaChlebvt0\tvt1\tpr450\til1.00"),
                   Frame("trftrln\tid30\tnaFV1")});
    const QJsonObject doc = OnlyDocument();
    EXPECT_EQ(doc["lines"].toArray().first().toObject()["letter"].toString(), "B");
    EXPECT_EQ(doc["footer"].toArray(), QJsonArray({"FV1"}));
}

TEST_P(PosnetPrinting, SplitRepliesWithXonBytes)
{
    Start({"--chunk", "7"});   // replies in pieces of 7 bytes with DC1 inside
    EXPECT_EQ(facade->Version(), QStringLiteral("QMSIM Posnet 1.0"));
    EXPECT_EQ(facade->TaxRates().size(), 7);
    EXPECT_EQ(facade->TaxRates().first(), "23.00");
    facade->BeginReceipt(QString());
    SellBreadAndMilk();
    facade->Payment(pmCash, QString(), 10.90);
    EXPECT_EQ(facade->CloseReceipt(QString()), QStringLiteral("1"));
    EXPECT_EQ(OnlyDocument()["total"].toString(), "10.90");
}

TEST_P(PosnetPrinting, LastDailyReportRecord)
{
    Start();
    facade->BeginReceipt(QString());
    facade->AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
    facade->CancelReceipt();
    facade->BeginReceipt(QString());
    SellBreadAndMilk();
    facade->CloseReceipt(QString());
    // CloseReceipt leaves the facade disconnected, so it reconnects before the report.
    ASSERT_TRUE(facade->Connect());
    facade->DailyReport();
    const auto record = facade->GetLastDailyReportRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->No(), "1");
    // One receipt was sold (10.90) and one cancelled (4.50). Tax is 0.23 × 6.40 + 0.08 × 4.50 =
    // 1.472 + 0.36.
    EXPECT_EQ(record->ReceiptCount(), 1);
    EXPECT_EQ(record->CanceledRecepitCount(), 1);
    EXPECT_EQ(record->CanceledRecepitValue(), Currency::FromDouble(4.50));
    EXPECT_EQ(record->ReceiptSale(), Currency::FromDouble(10.90));
    EXPECT_EQ(record->ReceiptTax(), Currency::FromDouble(0.23 * 6.40 + 0.08 * 4.50));
    ASSERT_EQ(record->Totalizers().Count(), 7);
    // Totalizers are indexed from 0, so Items(1) is rate B with the bread's 4.50.
    EXPECT_EQ(record->Totalizers().Items(1)->Name(), "B");
    EXPECT_EQ(record->Totalizers().Items(1)->ReceiptSale(), Currency::FromDouble(4.50));
    EXPECT_EQ(record->Totalizers().Items(4)->Rate(), 0);   // tax-free
    EXPECT_EQ(FromTDateTime(record->ReportDateFrom()).date(), QDate::currentDate());
}

TEST_P(PosnetPrinting, RefusalsReachTheCallerWithTheirText)
{
    Start();
    // Each command is sent raw and its reply awaited. Its refusal must come back as an
    // EFiscalError whose text is the printer's bracketed code and message: (1) for an unknown
    // mnemonic, (3) for a comma in a hundredths field, (6) for an empty field between two TABs.
    const struct {
        QString command;
        QString message;
    } cases[] = {
        {"nosuchcommand", "(1) Nierozpoznana komenda"},
        {"trline\tnaChleb", "(2) Brak obowiązkowego pola"},
        {"trline\tnaChleb\tvt1\tpr4,50", "(3) Błąd konwersji pola (np.: przesłana została wartość z przecinkiem "
                                            "w polu którego wartość przesyła się w częściach setnych np.: 12,34 "
                                            "zamiast 1234, lub przekroczony zakres danych)"},
        {"trline\t\tnaChleb", "(6) Błąd budowy ramki, brak mnemonika parametru/ Puste pole (kolejno dwa tabulatory"},
        {"trline\tnaChleb\tvt1\tpr450", "(2005) Brak trybu transakcji."},
        {"fmrecrd", "(383) Brak raportu dobowego."},
    };
    for (const auto &c : cases) {
        try {
            facade->SendCommand(c.command, true);
            ADD_FAILURE() << "accepted: " << c.command.toStdString();
        } catch (const EFiscalError &e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// The printer side alone: frames no driver would send.
TEST(PosnetPrinter, AnswersBrokenFramesWithErrorCodes)
{
    SimProcess sim(QStringLiteral("posnet"), SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    QTcpSocket socket;
    const QString port = sim.Port();
    // Port() gives "host:port", and the number after the last ':' is the TCP port.
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port.mid(port.lastIndexOf(':') + 1).toUInt()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Writes one frame and reads until an ETX arrives or 5 s pass without data; the reply is
    // returned as far as it got.
    auto exchange = [&](const QByteArray &frame) {
        socket.write(frame);
        QByteArray reply;
        while (!reply.contains('\x03') && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return reply;
    };
    const struct {
        QByteArray frame;
        const char *code;
    } cases[] = {
        {"\x02sid\t#8A95\x03", "ERR\tcmsid\t?5\t"},    // wrong CRC
        {"\x02sid\t#8a94\x03", "ERR\tcmsid\t?5\t"},    // lower-case digits
        {"\x02sid\t\x03", "ERR\tcmsid\t?15\t"},         // no CRC at all
        {"\x02sid\t#8A9\x03", "ERR\tcmsid\t?15\t"},
        {"noise\x02sid\t#8A94\x03", "sid\tnmQMSIM\t"},   // noise before STX is ignored
    };
    for (const auto &c : cases)
        EXPECT_TRUE(exchange(c.frame).contains(c.code)) << Show(c.frame);
    // A reply carries its own CRC over everything between STX and "#".
    const QByteArray reply = exchange(Frame("scnt"));
    // Recomputes the reply's CRC over the bytes from just after STX up to the last '#' and
    // compares it with the four characters that follow.
    const qsizetype hash = reply.lastIndexOf('#');
    EXPECT_EQ(reply.mid(hash + 1, 4), PosnetChecksum(reply.mid(1, hash - 1)).toLatin1());
}

// Runs each PosnetPrinting test over TCP and over the pseudo-terminal, named by LinkName.
INSTANTIATE_TEST_SUITE_P(Links, PosnetPrinting,
                         ::testing::Values(SimProcess::Link::Tcp, SimProcess::Link::Pty), LinkName);

} // namespace
