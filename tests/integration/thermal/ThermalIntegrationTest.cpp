// The facade prints through the Thermal and Emar drivers to the virtual
// printer (qmsim) over TCP and over a pseudo-terminal opened as a serial
// port. Bytes on the wire are compared exactly; the printer's journal shows
// what was printed.
#include "SimProcess.h"

#include "drivers/ThermalPrinter.h"
#include "drivers/ThermalWire.h"
#include "fiscal/Fiscalizer.h"
#include "support/CodePage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QThread>
#include <algorithm>
#include <memory>

using namespace velmora;

namespace {

// Describes one run of the suite: the simulator's printer name, the driver's protocol and the
// link.
struct Setup {
    const char *protocol;
    TFiscalProtocol fp;
    SimProcess::Link link;
};

// Builds a test-name suffix such as "thermal_tcp" or "emar_pty", one per Setup.
std::string SetupName(const ::testing::TestParamInfo<Setup> &info)
{
    return std::string(info.param.protocol) + (info.param.link == SimProcess::Link::Tcp ? "_tcp" : "_pty");
}

// Frames end their text fields with CR; this constant keeps the expected strings short.
const QString CR = QStringLiteral("\r");

// Builds a frame without a check value, for commands the driver sends bare, such as the "23#s"
// status query that follows each checked command.
QByteArray Raw(const char *command)
{
    return ThermalFrame(QByteArray(command));
}

// Bytes as the journal writes them, for failure messages.
std::string Show(const QByteArray &bytes)
{
    // Printable ASCII is kept, and every other byte plus the backslash becomes \xNN. So ESC shows
    // as \x1b and cannot be mistaken for text.
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += char(c);
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QChar('0')).toStdString();
    }
    return out;
}

// Runs once per Setup: two drivers over two links.
class ThermalPrinting : public ::testing::TestWithParam<Setup> {
protected:
    static void SetUpTestSuite() { RegisterThermalPrinters(); }

    // The Emar variant differs in its check value form and its version text.
    bool Emar() const { return GetParam().fp == fpEmar; }

    // Starts qmsim and connects the facade to it.
    void Start(const QStringList &extra = {}, bool online = false)
    {
        // The printer name comes from the Setup and extra from the test. The simulator must be
        // running before the facade can take its port.
        sim = std::make_unique<SimProcess>(QString::fromLatin1(GetParam().protocol), GetParam().link, extra);
        ASSERT_TRUE(sim->Started()) << sim->Error().toStdString();
        facade = std::make_unique<TvlFiscalizer>();
        facade->SetProtocol(GetParam().fp);
        facade->SetPort(sim->Port());
        facade->SetOnline(online);
        facade->SetOnLog([this](const QString &line) { log << line; });
        ASSERT_TRUE(facade->Connect()) << log.join('\n').toStdString();
    }

    // Connects the same facade again, between documents in one test. The wire keeps the bytes of
    // the earlier documents.
    void Reconnect() { ASSERT_TRUE(facade->Connect()) << log.join('\n').toStdString(); }

    // The frame of a command sent with its check value.
    QByteArray Frame(const QString &command) const
    {
        // The check value is computed over the Win1250 bytes in the driver's form. Below 0x10,
        // Emar writes one hex digit and Thermal two (see ShortCheckValue).
        const QByteArray bytes = ToWin1250(command);
        return ThermalFrame(bytes + (Emar() ? EmarChecksum(bytes) : ThermalChecksum(bytes)));
    }

    // Returns all bytes received so far, across reconnects.
    QByteArray Wire() const { return sim->AllBytesIn(); }

    // Every frame appears on the wire, in this order.
    void ExpectInOrder(const QList<QByteArray> &frames) const
    {
        // Searches resume past each match, so the frames must appear in this order without
        // overlapping, with anything between them. ASSERT_GE returns from the helper at the first
        // miss.
        const QByteArray wire = Wire();
        qsizetype at = 0;
        for (const QByteArray &f : frames) {
            const qsizetype found = wire.indexOf(f, at);
            ASSERT_GE(found, 0) << "missing or out of order: " << Show(f) << "\nwire after the last match: "
                                << Show(wire.mid(at));
            at = found + f.size();
        }
    }

    // The frames sent after the first occurrence of `after`.
    QByteArray WireAfter(const QByteArray &after) const
    {
        // An absent `after` also gives an empty array.
        const QByteArray wire = Wire();
        const qsizetype i = wire.indexOf(after);
        return i < 0 ? QByteArray() : wire.mid(i + after.size());
    }

    // qmsim prints the receipt on its stdout; it may still be in the pipe.
    bool WaitForOutput(const QString &text)
    {
        // Pumps the event loop between checks so the simulator's stdout can be read, for up to 10
        // s. Returns false when the text never appears.
        const QDeadlineTimer deadline(10000);
        while (!sim->Output().contains(text)) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        return true;
    }

    // Fails the test unless exactly one document was journalled, yet returns the first document or
    // an empty object so the field checks still run.
    QJsonObject OnlyDocument() const
    {
        const auto docs = sim->Documents();
        EXPECT_EQ(docs.size(), 1);
        return docs.isEmpty() ? QJsonObject() : docs.first();
    }

    QStringList log;                          // outlives the facade, which logs as it goes
    std::unique_ptr<SimProcess> sim;
    // Declared last, so the facade is destroyed before the simulator and the log.
    std::unique_ptr<TvlFiscalizer> facade;
};

TEST_P(ThermalPrinting, CashReceiptWithFooter)
{
    Start();
    facade->CashierLogIn(1, QStringLiteral("Anna"));
    facade->CashierLogIn(2, QStringLiteral("anna"));     // same cashier: nothing sent
    facade->BeginReceipt(QString());
    facade->AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
    facade->AddProduct(QStringLiteral("Mleko 3,2% 1l"), 2, QStringLiteral("szt"), 23.0, 3.00, 6.00);
    facade->Payment(pmCash, QStringLiteral("Gotówka"), 20);
    facade->AdditionalLine(QStringLiteral("Dziękujemy za zakupy"));
    EXPECT_EQ(facade->CloseReceipt(QStringLiteral("PAR/7")), QStringLiteral("1"));

    // Each checked command is followed by a bare "23#s". Bread at 8% goes as B and milk at 23% as
    // A, each as price/total. Payment and cashier names lose their diacritics, but the footer line
    // keeps them. The close carries total 4.50 + 6.00 = 10.50, paid 20.00 and change 9.50. The
    // symbol (20;30), the extra line (20;25) and 28;0$z then finish the footer.
    ExpectInOrder({
        Frame(QStringLiteral("0#pAnna\r1\r")),
        Frame(QStringLiteral("0$e")), Raw("23#s"),
        Frame(QStringLiteral("0$h")), Raw("23#s"),
        Frame(QStringLiteral("1$lChleb\r1.00\rB/4.50/4.50/")), Raw("23#s"),
        Frame(QStringLiteral("2$lMleko 32 1l\r2.00\rA/3.00/6.00/")), Raw("23#s"),
        Frame(QStringLiteral("1;0$b20.00/Gotowka\r")), Raw("23#s"),
        Raw("#v"),
        Frame(QStringLiteral("0;3;1;0;0;0;0;0;1;1;0;0;$y1\rAnna\r0\rGotowka\r10.50/0.00/0.00/0.00/20.00/9.50/")),
        Raw("23#s"),
        Frame(QStringLiteral("20;30$zPAR/7\r")), Raw("23#s"),
        Frame(QStringLiteral("20;25$zDziękujemy za zakupy\r")), Raw("23#s"),
        Frame(QStringLiteral("28;0$z")), Raw("23#s"),
        Raw("50#s"),
    });
    // The login is sent once; the second call differed only in number and case.
    EXPECT_EQ(Wire().count(QByteArray("0#p")), 1);

    const QJsonObject doc = OnlyDocument();
    EXPECT_EQ(doc["kind"].toString(), QStringLiteral("receipt"));
    EXPECT_EQ(doc["total"].toString(), QStringLiteral("10.50"));
    EXPECT_EQ(doc["totals"].toObject(), (QJsonObject{{"A", "6.00"}, {"B", "4.50"}}));
    EXPECT_EQ(doc["change"].toString(), QStringLiteral("9.50"));
    EXPECT_EQ(doc["cashier"].toString(), QStringLiteral("Anna"));
    EXPECT_EQ(doc["symbol"].toString(), QStringLiteral("PAR/7"));
    EXPECT_EQ(doc["footer"].toArray(), QJsonArray{QStringLiteral("Dziękujemy za zakupy")});
    // The simulator's printout reaches its stdout later, so this waits for the summary line.
    EXPECT_TRUE(WaitForOutput(QStringLiteral("SUMA PLN                           10.50")));
}

TEST_P(ThermalPrinting, LineBreaksStayOutOfSingleLineFields)
{
    // A CR, LF or TAB would end a CR-terminated field early and the printer
    // would refuse the document however often it came back.
    Start();
    // TAB, CR and LF are removed, not replaced: "An\tna" becomes "Anna" and "Chleb\r\nrazowy"
    // becomes "Chlebrazowy".
    facade->CashierLogIn(1, QStringLiteral("An\tna"));
    facade->BeginReceipt(QString());
    facade->AddProduct(QStringLiteral("Chleb\r\nrazowy"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
    facade->Payment(pmCash, QStringLiteral("Got\rowka"), 5);
    EXPECT_EQ(facade->CloseReceipt(QString()), QStringLiteral("1"));
    ExpectInOrder({
        Frame(QStringLiteral("0#pAnna\r1\r")),
        Frame(QStringLiteral("1$lChlebrazowy\r1.00\rB/4.50/4.50/")),
        Frame(QStringLiteral("1;0$b5.00/Gotowka\r")),
        Frame(QStringLiteral("0;3;1;0;0;0;0;0;1;1;0;0;$y1\rAnna\r0\rGotowka\r4.50/0.00/0.00/0.00/5.00/0.50/")),
    });
    EXPECT_EQ(OnlyDocument()["cashier"].toString(), QStringLiteral("Anna"));
}

TEST_P(ThermalPrinting, InvoiceWithoutPaymentDateIsDueOnItsSaleDate)
{
    Start();
    const TDateTime sold = ToTDateTime(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    facade->BeginInvoice(QStringLiteral("FV/7/12/2026"), QStringLiteral("5250000000"), QStringLiteral("przelew"),
                         QStringLiteral("Firma\nABC"), sold, 0);
    facade->AddProduct(QStringLiteral("Usluga"), 1, QStringLiteral("h"), 23.0, 100.00, 100.00);
    EXPECT_EQ(facade->CloseInvoice(QStringLiteral("FV/7/12/2026")), QStringLiteral("1"));
    // With no due date, the header carries the sale date 2024-03-01 in its place, and the
    // customer's "\n" is dropped ("FirmaABC").
    ExpectInOrder({Frame(QStringLiteral("0;2;1;2;0;0;0;0;0;0;0$hFV/7/12/2026\rFirmaABC \r \r5250000000\r"
                                        "2024-03-01\rprzelew\r\r\r#1\r"))});
    // The date a zero TDateTime stands for must not appear on the wire.
    EXPECT_FALSE(Wire().contains("1899-12-30"));
}

TEST_P(ThermalPrinting, CloseCommandLayouts)
{
    // Each case sells 15.00 of cheese at 5% (letter C) and closes with its own payments; the close
    // frame must match exactly.
    struct Case {
        const char *what;
        QList<TPayment> payments;
        QString close;
        QJsonArray journalPayments;
        bool extras = false;     // containers and a discount
    };
    const Case cases[] = {
        {"no payments", {},
         QStringLiteral("0;3;1;0;0;0;0;0;0;0;0;$y0\r\r0\r15.00/0.00/0.00/0.00/-15.00/"),
         {}},
        {"containers and discount", {{QStringLiteral("Gotowka"), pmCash, 20.0}},
         QStringLiteral("0;3;1;0;0;1;1;0;1;1;0;0;$y0\r\r0\rGotowka\r0\r2.00\r0\r3.00\r"
                        "14.00/0.00/0.00/0.00/20.00/6.00/3.00/1.50/"),
         {QJsonObject{{"method", 0}, {"name", "Gotowka"}, {"value", "20.00"}}}, true},
        {"card", {{QStringLiteral("Karta"), pmCard, 15.0}},
         QStringLiteral("0;3;1;0;0;0;0;0;1;0;0;1;$y0\r\r0\rKarta\r15.00/0.00/0.00/0.00/15.00/0.00/"),
         {QJsonObject{{"method", 1}, {"name", "Karta"}, {"value", "15.00"}}}},
        {"card then cash", {{QStringLiteral("Karta"), pmCard, 10.0}, {QStringLiteral("Gotowka"), pmCash, 5.0}},
         QStringLiteral("0;3;1;0;0;0;0;0;2;0;0;1;0;$y0\r\r0\rKarta\rGotowka\r15.00/0.00/0.00/0.00/10.00/5.00/0.00/"),
         {QJsonObject{{"method", 1}, {"name", "Karta"}, {"value", "10.00"}},
          QJsonObject{{"method", 0}, {"name", "Gotowka"}, {"value", "5.00"}}}},
    };
    Start();
    // number counts receipts across the cases and must match both the returned number and the
    // journal's document count. Every case after the first reconnects first.
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (number > 0)
            Reconnect();
        facade->BeginReceipt(QString());
        facade->AddProduct(QStringLiteral("Ser"), 1, QStringLiteral("szt"), 5.0, 15.00, 15.00);
        if (c.extras) {
            // The containers are 2 × 1.50 = 3.00 sold (6$d), and 3 + 1 bottles at 0.50 returned
            // (10$d), with the last one taken back (11$d). The 1.00 discount cuts rate C to 14.00,
            // and the journal total is 14.00 + 3.00 − 1.50 = 15.50.
            facade->AddContainer(QStringLiteral("Skrzynka"), 2, 1.50);
            facade->AddContainer(QStringLiteral("Butelka"), -3, 0.50);
            facade->AddContainer(QStringLiteral("Butelka"), -1, 0.50);
            facade->StornoContainer(QStringLiteral("Butelka"), -1, 0.50);
            facade->Discount(1.00, QStringLiteral("Rabat stały"));
            ExpectInOrder({Frame(QStringLiteral("6$d1.50/\r2.00\r")), Frame(QStringLiteral("10$d0.50/\r3.00\r")),
                           Frame(QStringLiteral("10$d0.50/\r1.00\r")), Frame(QStringLiteral("11$d0.50/\r1.00\r")),
                           Frame(QStringLiteral("1$nRabat staly\r1.00/"))});
        }
        for (const TPayment &p : c.payments)
            facade->Payment(p.Method, p.Name, p.Value);
        // Each close returns the running count: "1", then "2", and so on.
        EXPECT_EQ(facade->CloseReceipt(QString()), QString::number(++number));
        ExpectInOrder({Frame(c.close), Raw("23#s"), Frame(QStringLiteral("28;0$z"))});
        const auto docs = sim->Documents();
        ASSERT_EQ(docs.size(), number);
        EXPECT_EQ(docs.last()["total"].toString(), c.extras ? QStringLiteral("15.50") : QStringLiteral("15.00"));
        EXPECT_EQ(docs.last()["totals"].toObject(),
                  (QJsonObject{{"C", c.extras ? "14.00" : "15.00"}}));
        // Card payments are journalled as method 1 and cash as method 0.
        if (!c.journalPayments.isEmpty())
            EXPECT_EQ(docs.last()["payments"].toArray(), c.journalPayments);
    }
}

TEST_P(ThermalPrinting, BuyerTaxNumber)
{
    struct Case {
        const char *what;
        QString taxNo;
        QString printedTaxNo;
        QString cashierField;
    };
    // Dashes stay in the accepted number but are removed from the refused one ("NIP: 1234"), where
    // the cashier "Ewa" no longer shows.
    const Case cases[] = {
        {"accepted", QStringLiteral("525-000-00-00"), QStringLiteral("525-000-00-00"), QStringLiteral("Ewa")},
        // The printer refuses it: no exception, no cancel, printed in the cashier field.
        {"refused", QStringLiteral("12-34"), QString(), QStringLiteral("NIP: 1234")},
    };
    Start();
    facade->CashierLogIn(3, QStringLiteral("Ewa"));
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The second case reconnects and logs the cashier in again before its receipt.
        if (!first)
            Reconnect();
        if (!first)
            facade->CashierLogIn(3, QStringLiteral("Ewa"));
        first = false;
        facade->BeginReceipt(c.taxNo);
        facade->AddProduct(QStringLiteral("Kawa"), 1, QStringLiteral("szt"), 23.0, 12.00, 12.00);
        facade->CloseReceipt(QString());
        // The tax number is sent right after the receipt opens, as a 100;1$z line. No cancel (0$e)
        // follows it, even when it is refused.
        const QByteArray nip = Frame(QStringLiteral("100;1$z") + c.taxNo + CR);
        ExpectInOrder({nip, Raw("23#s"), Frame(QStringLiteral("1$lKawa\r1.00\rA/12.00/12.00/"))});
        EXPECT_FALSE(WireAfter(nip).contains("0$e"));
        const QJsonObject doc = sim->Documents().last();
        EXPECT_EQ(doc["taxNo"].toString(), c.printedTaxNo);
        EXPECT_EQ(doc["cashier"].toString(), c.cashierField);
        EXPECT_EQ(doc["total"].toString(), QStringLiteral("12.00"));
    }
}

TEST_P(ThermalPrinting, StornoTakesTheLineBack)
{
    Start();
    facade->BeginReceipt(QString());
    // 1.5 kg × 4.00 = 6.00, with quantities sent to two decimals. Both products are 5%, letter C.
    facade->AddProduct(QStringLiteral("Jablka"), 1.5, QStringLiteral("kg"), 5.0, 4.00, 6.00);
    facade->AddProduct(QStringLiteral("Gruszki"), 1, QStringLiteral("kg"), 5.0, 7.00, 7.00);
    // The storno repeats the pears line with 0 in front of $l. The total drops back to 6.00, while
    // the journal keeps three lines, the last one marked storno.
    facade->StornoProduct(QStringLiteral("Gruszki"), 1, QStringLiteral("kg"), 5.0, 7.00, 7.00);
    facade->Payment(pmCash, QStringLiteral("Gotowka"), 6.00);
    EXPECT_EQ(facade->CloseReceipt(QString()), QStringLiteral("1"));

    ExpectInOrder({
        Frame(QStringLiteral("1$lJablka\r1.50\rC/4.00/6.00/")),
        Frame(QStringLiteral("2$lGruszki\r1.00\rC/7.00/7.00/")),
        Frame(QStringLiteral("0$lGruszki\r1.00\rC/7.00/7.00/")),
        Frame(QStringLiteral("0;3;1;0;0;0;0;0;1;0;0;0;$y0\r\r0\rGotowka\r6.00/0.00/0.00/0.00/6.00/0.00/")),
    });
    const QJsonObject doc = OnlyDocument();
    EXPECT_EQ(doc["total"].toString(), QStringLiteral("6.00"));
    EXPECT_EQ(doc["totals"].toObject(), (QJsonObject{{"C", "6.00"}}));
    ASSERT_EQ(doc["lines"].toArray().size(), 3);
    EXPECT_TRUE(doc["lines"].toArray()[2].toObject()["storno"].toBool());
}

TEST_P(ThermalPrinting, CashInTheDrawer)
{
    // Starting cash is 50.00; + 100.25 gives 150.25, and − 30.00 gives 120.25.
    Start({"--cash", "50.00"});
    EXPECT_EQ(facade->TaxRates(), (QStringList{"23.00", "8.00", "5.00", "0.00", "100.00", "101.00", "101.00"}));
    facade->PayIn(100.25);
    EXPECT_DOUBLE_EQ(facade->ReadCash(), 150.25);
    facade->PayOut(30);
    EXPECT_DOUBLE_EQ(facade->ReadCash(), 120.25);
    facade->OpenDrawer();
    EXPECT_FALSE(facade->InTransaction());   // also lets the drawer pulse reach the journal

    // Each cash operation is followed by two bare status queries. The drawer pulse goes out bare,
    // and a 100;0#s query follows it.
    ExpectInOrder({Frame(QStringLiteral("1#i100.25/")), Raw("23#s"), Raw("23#s"),
                   Frame(QStringLiteral("1#d30.00/")), Raw("23#s"), Raw("23#s"), Raw("1$d"),
                   Raw("100;0#s")});
    EXPECT_FALSE(Wire().contains("0#t"));      // the 16-field status carries the cash
    QStringList cash;
    // Each journal cash entry gives the operation, the amount and the resulting balance.
    for (const QJsonObject &o : sim->Journal())
        if (o["type"].toString() == QLatin1String("cash"))
            cash << o["op"].toString() + ' ' + o["amount"].toString() + ' ' + o["cash"].toString();
    EXPECT_EQ(cash, (QStringList{"in 100.25 150.25", "out 30.00 120.25"}));
}

TEST_P(ThermalPrinting, InvoiceRetriesWithTheCustomerBehindTheMark)
{
    // The printer refuses the first form of the invoice header.
    Start({"--fail", "1:^0;2;1;2;.*\\$h:1094"});
    facade->InvoiceAddress(QStringLiteral("ul. Długa 5, Kraków"));
    const TDateTime sold = ToTDateTime(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    const TDateTime due = ToTDateTime(QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
    facade->BeginInvoice(QStringLiteral("FV/1/2024"), QStringLiteral("5250000000"), QStringLiteral("przelew"),
                         QStringLiteral("Firma ABC Sp. z o.o."), sold, due);
    facade->AddProduct(QStringLiteral("Usluga"), 2, QStringLiteral("h"), 23.0, 100.00, 200.00);
    EXPECT_EQ(facade->CloseInvoice(QStringLiteral("FV/1/2024")), QStringLiteral("1"));

    // The address loses its comma and diacritics. The due date 2024-03-15 follows the tax number.
    const QString tail = QStringLiteral("ul. Dluga 5 Krakow \r5250000000\r2024-03-15\rprzelew\r\r\r#1\r");
    // The invoice number keeps its "/".
    const QByteArray firstTry = Frame(QStringLiteral("0;2;1;2;0;0;0;0;0;0;0$hFV/1/2024\rFirma ABC Sp. z o.o. \r") + tail);
    // The retry changes the second field from 2 to 1 and moves the customer name from before the
    // address to after the tail.
    const QByteArray retry = Frame(QStringLiteral("0;1;1;2;0;0;0;0;0;0;0$hFV/1/2024\r") + tail +
                                   QStringLiteral("Firma ABC Sp. z o.o.\r"));
    // The invoice closes with 1;0;$e and the amounts 0.00/200.00 (2 × 100.00), not with $y.
    ExpectInOrder({firstTry, Raw("23#s"), retry, Raw("23#s"),
                   Frame(QStringLiteral("1$lUsluga\r2.00\rA/100.00/200.00/")),
                   Frame(QStringLiteral("1;0;$e\r0.00/200.00/")), Raw("23#s"), Raw("50#s")});
    // The refused header did not cancel anything.
    EXPECT_FALSE(WireAfter(firstTry).left(WireAfter(firstTry).indexOf(retry)).contains("0$e"));

    const QJsonObject doc = OnlyDocument();
    EXPECT_EQ(doc["kind"].toString(), QStringLiteral("invoice"));
    EXPECT_EQ(doc["customer"].toString(), QStringLiteral("Firma ABC Sp. z o.o."));
    EXPECT_EQ(doc["taxNo"].toString(), QStringLiteral("5250000000"));
    EXPECT_EQ(doc["total"].toString(), QStringLiteral("200.00"));
    EXPECT_EQ(doc["totals"].toObject(), (QJsonObject{{"A", "200.00"}}));
}

TEST_P(ThermalPrinting, ReportsAndDailyRecords)
{
    Start();
    EXPECT_FALSE(facade->GetLastDailyReportRecord());   // no record yet: the first answer is "25"
    facade->BeginReceipt(QString());
    facade->AddProduct(QStringLiteral("Piwo"), 4, QStringLiteral("szt"), 23.0, 2.50, 10.00);
    facade->CloseReceipt(QString());
    Reconnect();
    EXPECT_EQ(facade->DailyReport(), urDone);   // the error query after it answered
    facade->DailyReport();   // a second, empty day
    // Monthly reports carry two-digit years and the month's last day: December 2024 ends on 31 and
    // February 2024 on 29.
    facade->MonthlyReport(2024, 12);
    facade->MonthlyReport(2024, 2);
    // A range has the same layout: 5 to 31 January 2009 becomes 9;1;5;9;1;31.
    facade->PeriodicalReport(ToTDateTime(QDateTime(QDate(2009, 1, 5), QTime())),
                             ToTDateTime(QDateTime(QDate(2009, 1, 31), QTime())));
    // The shift report goes out as 0;26$w, then 1;0;0;0;$w.
    facade->Report(rkShift);

    // "#r" is framed with the check value "AE" in both variants.
    ExpectInOrder({QByteArray("\x1BP#rAE\x1B\\\x1BP23#s\x1B\\"),
                   Frame(QStringLiteral("24;12;1;24;12;31;0#o0\r\r")),
                   Frame(QStringLiteral("24;2;1;24;2;29;0#o0\r\r")),
                   Frame(QStringLiteral("9;1;5;9;1;31;0#o0\r\r")),
                   Frame(QStringLiteral("0;26$w")), Frame(QStringLiteral("1;0;0;0;$w"))});

    // Records "10", "10", then "25": the last one is the second, empty day.
    const auto last = facade->GetLastDailyReportRecord();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->ReceiptCount(), 0);
    EXPECT_EQ(last->ReceiptSale(), Currency());
    // Records are read one by one with 26;1#s and a counter, each followed by 27#s. Reading stops
    // after record 3, so 26;1#s4/ is never sent.
    ExpectInOrder({Raw("26;1#s1/"), Raw("27#s"), Raw("26;1#s2/"), Raw("27#s"), Raw("26;1#s3/"), Raw("27#s")});
    EXPECT_FALSE(Wire().contains("26;1#s4/"));

    // The first record holds the receipt.
    QJsonArray sales;
    // The first daily report in the journal is the day with the beer: 4 × 2.50 = 10.00 under the
    // first of seven rates.
    for (const QJsonObject &o : sim->Journal())
        if (o["type"].toString() == QLatin1String("report") && o["kind"].toString() == QLatin1String("daily")) {
            sales = o["sales"].toArray();
            break;
        }
    ASSERT_EQ(sales.size(), 7);
    EXPECT_EQ(sales[0].toString(), QStringLiteral("10.00"));
}

TEST_P(ThermalPrinting, PrinterErrorCancelsAndRaises)
{
    struct Case {
        const char *what;
        bool online;
        bool handled;         // an OnError handler that takes the error
    };
    const Case cases[] = {{"cancel and raise", false, false}, {"online: no cancel", true, false},
                          {"handled", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // log is cleared because the fixture, and with it log, lives across all the cases, unlike
        // sim and facade.
        log.clear();
        // Each case starts its own simulator, which refuses the first $l with 1037.
        Start({"--fail", "1:\\$l:1037"}, c.online);
        QStringList offered;
        // A handler that returns true takes the error: no exception reaches the caller, and the
        // handler gets the text the exception would have carried.
        if (c.handled)
            facade->Printer()->SetOnError([&](const QString &err) {
                offered << err;
                return true;
            });
        facade->BeginReceipt(QString());
        const QByteArray line = Frame(QStringLiteral("1$lChleb\r1.00\rB/4.50/4.50/"));
        QString message;
        try {
            facade->AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
        } catch (const EFiscalError &e) {
            message = e.Message();
        }
        const QByteArray after = WireAfter(line);
        if (c.handled) {
            EXPECT_TRUE(message.isEmpty());
            EXPECT_EQ(offered, QStringList{QStringLiteral("1037: (1037) Brak papieru")});
        } else {
            EXPECT_EQ(message, QStringLiteral("1037: (1037) Brak papieru"));
            // The driver's log line repeats the code (the facade adds its prefix).
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString &l) {
                return l.endsWith(QStringLiteral("] 1037: 1037: (1037) Brak papieru"));
            })) << log.join('\n').toStdString();
        }
        // Offline, the refused line is followed by a status query, the cancel 0$e and another
        // status query. Online, no cancel is sent.
        if (c.online)
            EXPECT_FALSE(after.contains("0$e"));
        else
            EXPECT_TRUE(after.startsWith(Raw("23#s") + Frame(QStringLiteral("0$e")) + Raw("23#s")))
                << Show(after);
        // The facade is destroyed before the simulator, so the next Start begins with neither.
        facade.reset();
        sim.reset();
    }
}

TEST_P(ThermalPrinting, RepliesInPiecesAfterNoise)
{
    // Replies arrive in 16-byte pieces, after the noise bytes given here, and the driver must
    // still find each reply.
    Start({"--chunk", "16", "--noise", "\\x11\\x00ab"});
    EXPECT_EQ(facade->TaxRates().size(), 7);
    EXPECT_EQ(facade->Version(), Emar() ? QStringLiteral("QMSIM Emar 1.0") : QStringLiteral("QMSIM Thermal 1.0"));
    facade->BeginReceipt(QString());
    facade->AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
    EXPECT_EQ(facade->CloseReceipt(QString()), QStringLiteral("1"));
    EXPECT_EQ(OnlyDocument()["total"].toString(), QStringLiteral("4.50"));
}

// An unfiltered footer line whose check value is below 0x10: Emar sends one
// hex digit, Thermal two, and each printer accepts only its own form.
TEST_P(ThermalPrinting, ShortCheckValue)
{
    QString line;
    QByteArray check;
    // Tries pairs of trailing characters until ThermalXor of the whole footer text is below 0x10.
    // The text includes a Win1250 letter.
    for (char a = '0'; a <= 'z' && check.isEmpty(); ++a)
        for (char b = '0'; b <= 'z' && check.isEmpty(); ++b) {
            const QString candidate = QStringLiteral("Zapraszamy ponownie ę") + QLatin1Char(a) + QLatin1Char(b);
            if (ThermalXor(ToWin1250(QStringLiteral("20;25$z") + candidate + CR)) < 0x10) {
                line = candidate;
                check = Emar() ? EmarChecksum(ToWin1250(QStringLiteral("20;25$z") + line + CR))
                               : ThermalChecksum(ToWin1250(QStringLiteral("20;25$z") + line + CR));
            }
        }
    ASSERT_FALSE(line.isEmpty());
    // Below 0x10, Emar sends one hex digit and Thermal two.
    EXPECT_EQ(check.size(), Emar() ? 1 : 2);

    Start();
    facade->BeginReceipt(QString());
    facade->AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
    facade->AdditionalLine(line);
    facade->CloseReceipt(QString());
    // The expected frame is built by hand from the check value found above.
    EXPECT_TRUE(Wire().contains(ThermalFrame(ToWin1250(QStringLiteral("20;25$z") + line + CR) + check)));
    EXPECT_EQ(OnlyDocument()["footer"].toArray(), QJsonArray{line});
}

// The version decides how the close counts payments and where the footer goes.
TEST_P(ThermalPrinting, PrinterKindsChangeTheClose)
{
    struct Case {
        const char *version;
        QList<QByteArray> sequence;
        bool finishFooter;       // "28;0$z" after the close
    };
    // The two close frames differ in one flag (0;1;1;0 against 0;0;1;0) and in the fourth amount,
    // 15.00 against 0.00.
    const QByteArray close = Frame(QStringLiteral(
        "0;3;1;0;0;0;0;0;2;0;1;1;0;$y0\r\r0\rKarta\rGotowka\r15.00/0.00/0.00/15.00/10.00/5.00/0.00/"));
    const QByteArray closeFirst = Frame(QStringLiteral(
        "0;3;1;0;0;0;0;0;2;0;0;1;0;$y0\r\r0\rKarta\rGotowka\r15.00/0.00/0.00/0.00/10.00/5.00/0.00/"));
    const QByteArray symbol = Frame(QStringLiteral("20;30$zPAR 9\r"));
    const QByteArray footer = Frame(QStringLiteral("20;25$zDo zobaczenia\r"));
    const Case cases[] = {
        // A full-payment printer: flag P and amount A carry all payments at once.
        {"QMSIM Thermal FV EJ 1.0", {close, symbol, footer, Frame(QStringLiteral("28;0$z")), Raw("50#s")}, true},
        // Elzab-made: footer first, behind "12$z", and no "28;0$z".
        {"ELZAB Mera (Thermal)",
         {Frame(QStringLiteral("12$z")), symbol, footer, Raw("#v"), closeFirst, Raw("23#s"), Raw("50#s")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // --version-text sets the version the simulator reports, and the close layout must follow
        // it.
        Start({"--version-text", c.version});
        facade->BeginReceipt(QString());
        facade->AddProduct(QStringLiteral("Ser"), 1, QStringLiteral("szt"), 5.0, 15.00, 15.00);
        facade->Payment(pmCard, QStringLiteral("Karta"), 10);
        facade->Payment(pmCash, QStringLiteral("Gotowka"), 5);
        facade->AdditionalLine(QStringLiteral("Do zobaczenia"));
        EXPECT_EQ(facade->CloseReceipt(QStringLiteral("PAR 9")), QStringLiteral("1"));
        ExpectInOrder(c.sequence);
        // Only the first kind ends the footer with 28;0$z.
        EXPECT_EQ(Wire().contains("28;0$z"), c.finishFooter);
        const QJsonObject doc = OnlyDocument();
        EXPECT_EQ(doc["footer"].toArray(), QJsonArray{QStringLiteral("Do zobaczenia")});
        EXPECT_EQ(doc["symbol"].toString(), QStringLiteral("PAR 9"));
        facade.reset();
        sim.reset();
    }
}

TEST_P(ThermalPrinting, RefusedCloseIsTriedOnceMore)
{
    struct Case {
        const char *what;
        const char *fail;
        bool printed;
    };
    // "1:" refuses the first $y close with 27; "*" refuses every one.
    const Case cases[] = {{"refused once", "1:\\$y:27", true}, {"refused twice", "*:\\$y:27", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Start({"--fail", c.fail});
        facade->CashierLogIn(2, QStringLiteral("Olek"));
        facade->BeginReceipt(QStringLiteral("12"));          // refused: "NIP: 12" goes to the cashier field
        facade->AddProduct(QStringLiteral("Ser"), 1, QStringLiteral("szt"), 5.0, 15.00, 15.00);
        facade->Payment(pmCash, QStringLiteral("Gotowka"), 20);
        QString message, id;
        try {
            id = facade->CloseReceipt(QString());
        } catch (const EFiscalError &e) {
            message = e.Message();
        }
        // The second attempt: P and A follow the cash, the cashier replaces the tax number.
        const QByteArray first = Frame(QStringLiteral(
            "0;3;1;0;0;0;0;0;1;1;0;0;$y2\rNIP: 12\r0\rGotowka\r15.00/0.00/0.00/0.00/20.00/5.00/"));
        const QByteArray second = Frame(QStringLiteral(
            "0;3;1;0;0;0;0;0;1;1;1;0;$y2\rOlek\r0\rGotowka\r15.00/0.00/0.00/20.00/20.00/5.00/"));
        ExpectInOrder({first, Raw("23#s"), second, Raw("23#s")});
        // The automatic cancel stays off for both attempts; a receipt still
        // open goes with the new connection that reads the counter.
        const QByteArray afterFirst = WireAfter(first);
        EXPECT_FALSE(afterFirst.left(afterFirst.indexOf(second)).contains("0$e"));
        const QByteArray afterSecond = WireAfter(second);
        EXPECT_FALSE(afterSecond.left(afterSecond.indexOf("#v")).contains("0$e"));
        if (c.printed) {
            EXPECT_EQ(id, QStringLiteral("1"));
            // The printed receipt then gets 12$z and the closing 28;0$z.
            ExpectInOrder({second, Frame(QStringLiteral("12$z")), Frame(QStringLiteral("28;0$z"))});
            EXPECT_EQ(OnlyDocument()["cashier"].toString(), QStringLiteral("Olek"));
        } else {
            // Refused twice: the refusal is reported, not a stale number.
            EXPECT_EQ(message, QStringLiteral("27: (27) Błędna suma całkowita transakcji"));
            ExpectInOrder({second, Raw("23#s")});
            // Nothing was journalled.
            EXPECT_TRUE(sim->Documents().isEmpty());
        }
        facade.reset();
        sim.reset();
    }
}

TEST_P(ThermalPrinting, TaxLetters)
{
    Start({"--rates", "23,8,5,0,zw,zw,--"});
    facade->BeginReceipt(QString());
    facade->AddProduct(QStringLiteral("Leki"), 1, QStringLiteral("szt"), -1.0, 9.99, 9.99);   // tax-free: "F"
    // The letter passes through as is, so 'C' goes out as C.
    facade->AddProduct(QStringLiteral("Olej"), 1, QStringLiteral("szt"), 'C', 7.00, 7.00);
    const QByteArray before = Wire();
    EXPECT_THROW(facade->AddProduct(QStringLiteral("Zly"), 1, QStringLiteral("szt"), 7.0, 1.00, 1.00), EFiscalError);
    // Not one byte follows the snapshot taken before the unknown 7% rate.
    EXPECT_EQ(Wire().mid(before.size()), QByteArray());   // nothing sent for an unknown rate
    ExpectInOrder({Frame(QStringLiteral("1$lLeki\r1.00\rF/9.99/9.99/")), Frame(QStringLiteral("2$lOlej\r1.00\rC/7.00/7.00/"))});
    facade->CancelReceipt();
    EXPECT_FALSE(facade->InTransaction());
    try {
        facade->AddProduct(QStringLiteral("Po czasie"), 1, QStringLiteral("szt"), 23.0, 1.00, 1.00);
        ADD_FAILURE() << "a sale line outside a receipt was accepted";
    } catch (const EFiscalError &e) {
        // The error comes in the printer's form "code: (code) text", with code 21.
        EXPECT_EQ(e.Message(), QStringLiteral("21: (21) Sekwencja odebrana przez drukarkę przy wyłączonym trybie transakcji,"));
    }
}

TEST_P(ThermalPrinting, ClockHeaderAndDisplay)
{
    Start();
    const QDateTime when(QDate(2030, 5, 6), QTime(7, 8, 9));
    // The date is set to the second, as 2030;05;06;07;08;09$c; the read-back may differ by up to a
    // minute.
    facade->SetPrinterDate(ToTDateTime(when));
    const QDateTime read = FromTDateTime(facade->PrinterDate());
    EXPECT_LE(std::abs(read.secsTo(when)), 60);   // the printer's clock runs on
    // ESC is dropped from header lines, which keep their diacritics and are joined with "\r\n".
    // The frame then ends with a 0xFF byte before its check value, so the expected frame is built
    // with ThermalFrame directly.
    facade->SetHeader({QStringLiteral("SKLEP POD LIPĄ"), QStringLiteral("ul. Ładna 1\x1B")});
    // Display lines go out as line0="..." line1="..." and keep their diacritics.
    facade->Display({QStringLiteral("Suma"), QStringLiteral("12,50 zł")});
    facade->CashierLogIn(4, QStringLiteral("Zenon"));
    // CashierReport sends 23#k with the name twice and the cashier's number.
    facade->CashierReport(QStringLiteral("Zenon"), false);
    facade->CashierLogOut(4, QStringLiteral("Zenon"));
    // ReadHeader returns an empty string here, not the header just set.
    EXPECT_TRUE(facade->ReadHeader().isEmpty());
    ExpectInOrder({Frame(QStringLiteral("2030;05;06;07;08;09$c")), Frame(QStringLiteral("1#c")),
                   ThermalFrame(ToWin1250(QStringLiteral("0$fSKLEP POD LIPĄ\r\nul. Ładna 1\r\n")) + '\xFF' +
                                (Emar() ? EmarChecksum : ThermalChecksum)(
                                    ToWin1250(QStringLiteral("0$fSKLEP POD LIPĄ\r\nul. Ładna 1\r\n")) + '\xFF')),
                   Frame(QStringLiteral("2$dline0=\"Suma\" line1=\"12,50 zł\" ")),
                   Frame(QStringLiteral("0#pZenon\r4\r")), Frame(QStringLiteral("23#kZenon\rZenon\r4\r")),
                   Frame(QStringLiteral("0#qZenon\r4\r"))});
    QStringList events;
    for (const QJsonObject &o : sim->Journal())
        if (o["type"].toString() == QLatin1String("event"))
            events << o["what"].toString();
    EXPECT_TRUE(events.contains(QStringLiteral("header set")));
    EXPECT_TRUE(events.contains(QStringLiteral("cashier out")));
}

// Unfiltered fields cannot forge a frame: their control bytes never reach the wire.
TEST_P(ThermalPrinting, UnfilteredFieldsAreMadeSafe)
{
    Start();
    // ESC bytes are stripped, while the backslash and "P#r" stay as plain text. So "\x1BP#r",
    // which opens the bare daily report frame, never reaches the wire.
    const QString forged = QStringLiteral("x\x1B\\\x1BP#r");
    facade->BeginReceipt(QStringLiteral("525-000-00-00\x1B\\"));
    facade->AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
    facade->AdditionalLine(QStringLiteral("Linia") + forged);
    // The symbol's CR is stripped as well: "S\r1..." becomes "S1...".
    facade->CloseReceipt(QStringLiteral("S\r1") + forged);
    ExpectInOrder({Frame(QStringLiteral("100;1$z525-000-00-00\\\r")),
                   Frame(QStringLiteral("20;30$zS1x\\P#r\r")),
                   Frame(QStringLiteral("20;25$zLiniax\\P#r\r"))});
    EXPECT_FALSE(Wire().contains("\x1BP#r"));     // no daily report was forged
    for (const QJsonObject &o : sim->Journal())
        EXPECT_NE(o["kind"].toString(), QStringLiteral("daily"));
}

// Gives four runs: each driver over TCP and over the pseudo-terminal.
INSTANTIATE_TEST_SUITE_P(Links, ThermalPrinting,
                         ::testing::Values(Setup{"thermal", fpThermal, SimProcess::Link::Tcp},
                                           Setup{"thermal", fpThermal, SimProcess::Link::Pty},
                                           Setup{"emar", fpEmar, SimProcess::Link::Tcp},
                                           Setup{"emar", fpEmar, SimProcess::Link::Pty}),
                         SetupName);

// Each printer checks the check value in its own form: a Thermal "0A" is
// wrong for an Emar printer and an Emar "A" for a Thermal one.
TEST(ThermalCheckValue, PrinterRefusesTheOtherForm)
{
    // Registered here because this plain TEST has no fixture to do it.
    RegisterThermalPrinters();
    QString text;
    // Finds a display text whose ThermalXor is below 0x10, where the two check value forms differ.
    for (char a = '#'; a <= 'z' && text.isEmpty(); ++a) {
        const QString candidate = QStringLiteral("Razem ę") + QLatin1Char(a);
        if (ThermalXor(ToWin1250(QStringLiteral("2$dline0=\"") + candidate + QStringLiteral("\" "))) < 0x10)
            text = candidate;
    }
    ASSERT_FALSE(text.isEmpty());
    // Pairs each printer with the other driver.
    const std::pair<const char *, TFiscalProtocol> cases[] = {{"emar", fpThermal}, {"thermal", fpEmar}};
    for (const auto &[printer, driver] : cases) {
        SCOPED_TRACE(printer);
        SimProcess sim(QString::fromLatin1(printer), SimProcess::Link::Tcp);
        ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
        TvlFiscalizer facade;
        facade.SetProtocol(driver);
        facade.SetPort(sim.Port());
        ASSERT_TRUE(facade.Connect());   // two-digit check values agree in both forms
        QString message;
        try {
            facade.Display({text});
        } catch (const EFiscalError &e) {
            message = e.Message();
        }
        // The printer refuses the mismatched check value with code 2.
        EXPECT_EQ(message, QStringLiteral("2: (2) Błąd bajtu kontrolnego"));
    }
}

// A printer that stops answering in the middle of a receipt: the receipt ends
// with an error within the wait budget, and nothing is printed.
class ThermalSilentPrinter : public ::testing::TestWithParam<SimProcess::Link> {};

TEST_P(ThermalSilentPrinter, StopsMidReceipt)
{
    RegisterThermalPrinters();
    // --drop-after makes the simulator stop answering partway through the receipt. Whichever call
    // meets the silence must raise, and no document may be journalled.
    SimProcess sim(QStringLiteral("thermal"), GetParam(), {"--drop-after", "140"});
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    TvlFiscalizer facade;
    facade.SetProtocol(fpThermal);
    facade.SetPort(sim.Port());
    ASSERT_TRUE(facade.Connect());
    QString message;
    try {
        facade.BeginReceipt(QString());
        for (int i = 0; i < 5; ++i)
            facade.AddProduct(QStringLiteral("Towar"), 1, QStringLiteral("szt"), 23.0, 1.00, 1.00);
        facade.Payment(pmCash, QStringLiteral("Gotowka"), 5.00);
        facade.CloseReceipt(QString());
    } catch (const EFiscalError &e) {
        message = e.Message();
    }
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(sim.Documents().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Links, ThermalSilentPrinter,
                         ::testing::Values(SimProcess::Link::Tcp, SimProcess::Link::Pty),
                         [](const auto &info) {
                             // Names the runs as LinkName does: "tcp" or "pty".
                             return std::string(info.param == SimProcess::Link::Tcp ? "tcp" : "pty");
                         });

} // namespace
