// The Farex driver against our stand-in of the maker's library, loaded at run
// time from a folder of its own; what reached the library is read back from
// the library's journal.
#include "MakerLibraryFixture.h"
#include "ExceptionText.h"
#include "QmctlRun.h"

#include "drivers/FarexPrinter.h"
#include "fiscal/Fiscalizer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <functional>
#include <QJsonArray>
#include <QProcess>

using namespace velmora;

namespace {

// The text logged when a reply is too short to read, as the short= settings below produce. The
// driver then keeps what it had before.
const QString kBadReply = QStringLiteral("BLAD DRUKARKI: DRUKARKA ZWROCILA NIEWLASCIWE DANE, SPROBOJ PONOWNIE");

// Each test gets its own folder holding this maker's library and its own log. The folder member is
// built before any driver, so the library is in place when a driver loads it.
class FarexLibrary : public ::testing::Test {
protected:
    StandInFolder lib{QStringLiteral("fprnuser")};
    LogLines log;

    std::unique_ptr<TvlFarexPrinter> Driver(const QString &port = QStringLiteral("COM2"))
    {
        auto d = std::make_unique<TvlFarexPrinter>(log.Callback());
        d->SetOnLog(log.Callback());
        d->SetPort(port);
        return d;
    }
    std::unique_ptr<TvlFarexPrinter> Connected()
    {
        auto d = Driver();
        EXPECT_TRUE(d->Connect());
        lib.ClearJournal();
        return d;
    }
    // Sells one piece at rate 23, with the value equal to the price. Tests use it where the line's
    // content does not matter.
    void Sell(TvlFarexPrinter &d, const QString &name = QStringLiteral("Chleb"), double price = 4.5)
    {
        d.AddProduct(name, 1, "szt", 23.0, price, price, {}, {}, 0, false);
    }
};


// Pulls the arguments out of one journal entry. An entry without them gives an empty object.
QJsonObject Args(const QJsonObject &call) { return call.value("args").toObject(); }

} // namespace

// ---- loading ----

TEST(FarexLoading, MissingFileIsLoggedAndLaterCallsFail)
{
    StandInFolder empty(QStringLiteral("fprnuser"), false);
    LogLines log;
    TvlFarexPrinter d(log.Callback());
    EXPECT_TRUE(log.Has(QStringLiteral("[LOAD LIBRARY] ") + empty.LibraryPath()));
    EXPECT_TRUE(log.Has(empty.LibraryPath() + QStringLiteral(" not found")));
    d.SetPort(QStringLiteral("COM2"));
    // With no file, each call raises naming the export it needs: OpenFPrn for Connect.
    EXPECT_NE(What([&] { d.Connect(); }).find("OpenFPrn"), std::string::npos);
    // For ReadCash the export named is cmCashInDrawer.
    EXPECT_NE(What([&] { d.ReadCash(); }).find("cmCashInDrawer"), std::string::npos);
}

TEST(FarexLoading, FileThatIsNoLibraryRaisesCouldntLoad)
{
    StandInFolder folder(QStringLiteral("fprnuser"), false);
    // 64 bytes that form no library, so construction itself raises the could-not-load text.
    folder.WriteFile(MakerLibraryFile(QStringLiteral("fprnuser")), QByteArray(64, '\x7f'));
    const QString expected = QStringLiteral("Couldn't load ") + folder.LibraryPath();
    EXPECT_EQ(What([&] { TvlFarexPrinter d; }), expected.toStdString());
}

// ---- connecting ----

TEST_F(FarexLibrary, OpenIsTriedTwiceAtMost)
{
    struct Case {
        QString fail;
        bool connects;
        qsizetype opens;
    };
    // OpenFPrn is tried at most twice. A refusal followed by success connects after two opens,
    // while a refusal on both gives false. Only the failing case logs the code, and every open is
    // made with COM2 at 9600.
    const QList<Case> cases = {
        {"", true, 1},
        {"fail=OpenFPrn:-1@1", true, 2},
        {"fail=OpenFPrn:-3", false, 2},
    };
    for (const Case &c : cases) {
        lib.Configure({c.fail});
        lib.ClearJournal();
        log.lines.clear();
        auto d = Driver();
        EXPECT_EQ(d->Connect(), c.connects) << c.fail.toStdString();
        EXPECT_EQ(d->Connected(), c.connects);
        const QList<QJsonObject> opens = lib.CallsOf("OpenFPrn");
        ASSERT_EQ(opens.size(), c.opens) << c.fail.toStdString();
        EXPECT_EQ(Args(opens.last()), QJsonObject({{"CommName", "COM2"}, {"BaudRate", 9600}}));
        EXPECT_EQ(log.Has("FOpenFPrn: -3"), !c.connects);
    }
}

TEST_F(FarexLibrary, RatesAreReadWithASizedCall)
{
    auto d = Driver();
    ASSERT_TRUE(d->Connect());
    const QList<QJsonObject> calls = lib.CallsOf("cmUploadTaxRate");
    // Reply-sized calls go in two steps: a query that reports the length needed, 30, then the call
    // with a buffer of that size.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].value("query").toBool());
    EXPECT_EQ(calls[0].value("needed").toInt(), 30);
    EXPECT_EQ(calls[1].value("buffer").toInt(), 30);
    // The reply is O0 followed by seven four-character fields: the rate times 100, or ---- for an
    // unused slot.
    EXPECT_EQ(calls[1].value("reply").toString(), "O02300080005000000------------");
    EXPECT_EQ(d->TaxRates(), QStringList({"2300", "0800", "0500", "0000", "----", "----", "----"}));
}

TEST_F(FarexLibrary, InvalidRateReplyIsLoggedAndKeepsTheTable)
{
    // short= makes the library give too short a reply for that export.
    lib.Configure({"short=cmUploadTaxRate"});
    auto d = Driver();
    // A short rate reply is only logged: Connect still succeeds, and the table stays empty.
    EXPECT_TRUE(d->Connect());
    EXPECT_TRUE(log.Has(kBadReply));
    EXPECT_TRUE(d->TaxRates().isEmpty());
}

TEST_F(FarexLibrary, FailedCloseLeavesTheDriverConnected)
{
    auto d = Connected();
    // The @1 failure refuses only the first CloseFPrn.
    lib.Configure({"fail=CloseFPrn:-1@1"});
    d->Disconnect();
    // A refused close leaves the driver connected, and the next Disconnect closes it.
    EXPECT_TRUE(d->Connected());
    d->Disconnect();
    EXPECT_FALSE(d->Connected());
}

// ---- items ----

TEST_F(FarexLibrary, ProductGoesToTheDepartmentOfItsRate)
{
    auto d = Connected();
    struct Case {
        double rate;
        QString department;
    };
    // The department follows the rate: 23→01, 8→02, 5→03, 0→04. Quantity and price go as given, so
    // 9.999 is not cut, and the name keeps its diacritics.
    for (const Case &c : QList<Case>{{23, "01"}, {8, "02"}, {5, "03"}, {0, "04"}}) {
        d->AddProduct("Mąka", 1.5, "kg", c.rate, 9.999, 15.0, {}, {}, 0, false);
        EXPECT_EQ(Args(lib.CallsOf("cmSaleItem").last()),
                  QJsonObject({{"Qty", 1.5}, {"AUnit", "kg"}, {"Price", 9.999}, {"DepID", c.department},
                               {"ItemName", "Mąka"}, {"RtnPackage", 0}, {"PackagePrice", 0}}))
            << c.rate;
    }
    // The log gives the rate in hundredths (8 as 800) and the department chosen for it.
    EXPECT_TRUE(log.Has("AddProduct - PTU: 800"));
    EXPECT_TRUE(log.Has("AddProduct - PTU Index: 02"));

    // Rate letter C goes to department 03, and the log shows the letter.
    d->AddProduct("Sok", 1, "szt", 'C', 3.0, 3.0, {}, {}, 0, false);
    EXPECT_EQ(Args(lib.CallsOf("cmSaleItem").last()).value("DepID").toString(), "03");
    EXPECT_TRUE(log.Has("AddProduct - PTU: C"));

    // A storno goes through cmCancelItem with the department of its rate. P0 0 in the result means
    // it was accepted.
    d->StornoProduct("Sok", 1, "szt", 5.0, 3.0, 3.0, {}, {}, 0);
    const QJsonObject cancel = lib.CallsOf("cmCancelItem").last();
    EXPECT_EQ(Args(cancel).value("DepID").toString(), "03");
    EXPECT_EQ(cancel.value("result").toObject().value("P0").toInt(), 0);

    const qsizetype sales = lib.CallsOf("cmSaleItem").size();
    // Rate 7 has no department, so the text is raised and no cmSaleItem is sent.
    EXPECT_EQ(What([&] { d->AddProduct("X", 1, "szt", 7.0, 1, 1, {}, {}, 0, false); }), "Invalid tax rate");
    EXPECT_EQ(lib.CallsOf("cmSaleItem").size(), sales);
}

TEST_F(FarexLibrary, ItemsUseTheBufferTheCommandBeforeLeft)
{
    auto d = Connected();   // the rate table left 30 bytes
    Sell(*d);
    // The sale reuses the 30-byte buffer left from the rate query instead of asking for the length
    // again. Its reply is O0.
    EXPECT_EQ(lib.CallsOf("cmSaleItem").last().value("buffer").toInt(), 30);
    EXPECT_EQ(lib.CallsOf("cmSaleItem").last().value("reply").toString(), "O0");
}

TEST_F(FarexLibrary, LengthBeyondTheBufferIsNeitherReadNorHandedOn)
{
    // overlength makes the library report a length larger than the buffer it was given.
    lib.Configure({"overlength=cmUploadTaxRate"});
    auto d = Connected();
    // The driver neither reads past the buffer nor passes that length on. The table is read as
    // usual, and the next sale still gets 30.
    EXPECT_EQ(d->TaxRates(), QStringList({"2300", "0800", "0500", "0000", "----", "----", "----"}));
    Sell(*d);
    EXPECT_EQ(lib.CallsOf("cmSaleItem").last().value("buffer").toInt(), 30);
}

TEST_F(FarexLibrary, ContainersAreSoldAsPackages)
{
    auto d = Connected();
    Sell(*d);
    d->AddContainer("Skrzynka", -2, 0.5);
    // A container is a sale with no unit, price or department. Its price goes as PackagePrice, and
    // a negative quantity is passed as it is.
    EXPECT_EQ(Args(lib.CallsOf("cmSaleItem").last()),
              QJsonObject({{"Qty", -2}, {"AUnit", ""}, {"Price", 0}, {"DepID", ""}, {"ItemName", "Skrzynka"},
                           {"RtnPackage", 0}, {"PackagePrice", 0.5}}));
    d->StornoContainer("Skrzynka", -2, 0.5);
    const QJsonObject storno = lib.CallsOf("cmSaleItem").last();
    // The storno of a container is the same call with RtnPackage 1.
    EXPECT_EQ(Args(storno).value("RtnPackage").toInt(), 1);
    EXPECT_EQ(storno.value("result").toObject().value("P0").toInt(), 0);
}

// ---- failures ----

TEST_F(FarexLibrary, RefusedItemCancelsTheReceiptAndRaisesTheTableText)
{
    auto d = Connected();
    Sell(*d);
    // fail=NAME:P0:P1 sets both result codes of the refused call.
    lib.Configure({"fail=cmSaleItem:-4:48"});
    lib.ClearJournal();
    EXPECT_EQ(What([&] { Sell(*d, "Piwo"); }), "48");
    // A refused item leads to two status reads, a cancel sent as a length query and then the
    // command, and two more status reads.
    EXPECT_EQ(lib.Calls(), QStringList({"cmSaleItem", "cmSoftwareStatus", "cmSoftwareStatus", "cmReceiptCancel",
                                        "cmReceiptCancel", "cmSoftwareStatus", "cmSoftwareStatus"}));
    EXPECT_EQ(lib.Records("cancelled").size(), 1);
    // The log carries all seven result codes of the refused call, and the step is logged with the
    // raised text.
    EXPECT_TRUE(log.Has("RES P0[-4]; P1[48]; P2[0]; P3[0]; P4[0]; P5[0]; P6[0]; "));
    EXPECT_TRUE(log.Has("FcmSaleItem - 48"));
}

TEST_F(FarexLibrary, RefusalWithoutATextIsStillAnError)
{
    // A refused sale line, payment, report or drawer the table has no text
    // for raises with the codes: the line is not silently left off.
    const QString unknown = QStringLiteral("Drukarka Farex odmówiła wykonania polecenia (P0 %1, P1 %2)");
    // Each case injects a refusal whose P1 has no text. The raised text then carries P0 and P1 in
    // the fixed wording.
    struct Case {
        const char *fail;
        std::function<void(TvlFarexPrinter &)> step;
        QString error;
    } cases[] = {
        {"fail=cmSaleItem:-4:90", [this](TvlFarexPrinter &d) { Sell(d, "Piwo"); }, unknown.arg(-4).arg(90)},
        {"fail=cmPayment:-9:1", [](TvlFarexPrinter &d) { d.AddPayment(pmCash, "", 4.5, 0); }, unknown.arg(-9).arg(1)},
        {"fail=cmZReport:-9:1", [](TvlFarexPrinter &d) { d.DailyReport(); }, unknown.arg(-9).arg(1)},
        {"fail=cmOpenDrawer:-4:90", [](TvlFarexPrinter &d) { d.OpenDrawer(); }, unknown.arg(-4).arg(90)},
    };
    for (const Case &c : cases) {
        auto d = Connected();
        Sell(*d);
        lib.Configure({c.fail});
        EXPECT_EQ(QString::fromStdString(What([&] { c.step(*d); })), c.error) << c.fail;
        // Clears the injected failure before the next case connects.
        lib.Configure({});
    }
    EXPECT_TRUE(log.Has("RES P0[-4]; P1[90]; P2[0]; P3[0]; P4[0]; P5[0]; P6[0]; "));
    // None of the refused receipts is closed, so the library records no document.
    EXPECT_EQ(lib.Records("document").size(), 0);   // no receipt closed with a line missing

    // The status and the tax rates are read by callers that look at the
    // reply themselves: there the failure is only logged.
    auto d = Connected();
    // A refused status is only logged: ReadVersion returns an empty string.
    lib.Configure({"fail=cmSoftwareStatus:-9:1"});
    EXPECT_EQ(d->ReadVersion(), "");
}

TEST_F(FarexLibrary, FailingStatusWhileCancellingEndsWithItsError)
{
    auto d = Connected();
    Sell(*d);
    // The status read made while cancelling the refused item fails too.
    lib.Configure({"fail=cmSaleItem:-4:20", "fail=cmSoftwareStatus:-1"});
    // When that status read fails, its own text is the one raised instead of the item's.
    EXPECT_EQ(What([&] { Sell(*d, "Piwo"); }), "Comm Port not Opened ");
}

TEST_F(FarexLibrary, OnlineKeepsTheReceiptAndOnErrorMayAccept)
{
    auto d = Connected();
    d->SetOnline(true);
    Sell(*d);
    // Refuses only the first cmPayment, with a P1 that has a table text.
    lib.Configure({"fail=cmPayment:-4:27@1"});
    lib.ClearJournal();
    QStringList errors;
    d->SetOnError([&](const QString &e) { errors << e; return true; });
    EXPECT_NO_THROW(d->AddPayment(pmCash, "Gotówka", 4.5, 0));
    EXPECT_EQ(errors, QStringList({"in payment total, there are some non-numeric characters"}));
    // Online with an accepting OnError, the payment's text goes to the handler and the after-step
    // is logged as Error. No cancel is sent.
    EXPECT_TRUE(log.Has("cmPayment after Error"));
    EXPECT_TRUE(lib.CallsOf("cmReceiptCancel").isEmpty());
}

// ---- status ----

TEST_F(FarexLibrary, ReceiptNumberAndVersionComeFromTheStatus)
{
    // The receipt counter is seeded through the state file, so the next receipt is 123.
    lib.WriteFile("state.txt", "receipt=122\n");
    auto d = Connected();
    EXPECT_EQ(d->ReadVersion(), "FAREX V2.01");
    Sell(*d);
    d->AddPayment(pmCash, "Gotówka", 10, 0);
    EXPECT_EQ(d->CloseReceipt("PAR/1", 0), "123");
    // Cash goes as mode 0, with the name stripped of diacritics and the amount as given.
    EXPECT_EQ(Args(lib.CallsOf("cmPayment").last()),
              QJsonObject({{"PayMode", 0}, {"CardType", "Gotowka"}, {"Amount", 10}}));
    // cmPayment gets a fixed buffer of 9999 instead of a length query.
    EXPECT_EQ(lib.CallsOf("cmPayment").last().value("buffer").toInt(), 9999);
    EXPECT_TRUE(log.Has("cmPayment before Gotowka"));
    EXPECT_TRUE(log.Has("cmPayment after Gotowka"));
    // Change 10 − 4.50 = 5.50 is recorded as 550.
    EXPECT_EQ(lib.Records("document").first().value("change").toInt(), 550);
}

TEST_F(FarexLibrary, ShortStatusGivesNoFields)
{
    lib.Configure({"short=cmSoftwareStatus"});
    auto d = Connected();
    EXPECT_EQ(d->ReadVersion(), "");
    // A short status gives no fields: an empty version, receipt id 0 and the bad-reply log.
    EXPECT_EQ(d->GetReceiptID(), "0");
    EXPECT_TRUE(log.Has(kBadReply));
    Sell(*d);
    d->CancelReceipt();   // cannot see the open receipt, so nothing is sent
    EXPECT_TRUE(lib.CallsOf("cmReceiptCancel").isEmpty());
}

TEST_F(FarexLibrary, CancelSendsOnlyWhileAReceiptIsOpen)
{
    auto d = Connected();
    // With no receipt open, cancelling sends nothing.
    d->CancelReceipt();
    EXPECT_TRUE(lib.CallsOf("cmReceiptCancel").isEmpty());
    Sell(*d);
    d->CancelInvoice();
    const QList<QJsonObject> cancels = lib.CallsOf("cmReceiptCancel");
    ASSERT_EQ(cancels.size(), 2);   // length query, then the command
    EXPECT_EQ(Args(cancels.last()), QJsonObject({{"Msg", ""}}));
    EXPECT_EQ(lib.Records("cancelled").size(), 1);
}

// ---- cash, reports, the rest ----

TEST_F(FarexLibrary, CashIsPaidInOutAndRead)
{
    lib.Configure({"cash=12.5"});
    auto d = Connected();
    // Cash is read in whole units here, so 12.5 stays 12.5.
    EXPECT_DOUBLE_EQ(d->ReadCash(), 12.5);
    d->PayIn(10);
    const QList<QJsonObject> payIn = lib.CallsOf("cmReceiveCash");
    // Pay-in is a length query followed by the command carrying the amount.
    ASSERT_EQ(payIn.size(), 2);
    EXPECT_TRUE(payIn[0].value("query").toBool());
    EXPECT_EQ(Args(payIn[1]), QJsonObject({{"Value", 10}}));
    // Paying in 10 raises the drawer from 12.5 to 22.5.
    EXPECT_DOUBLE_EQ(d->ReadCash(), 22.5);
    // Paying out more than the drawer holds is refused with the library's own text.
    EXPECT_EQ(What([&] { d->PayOut(100); }),
              "total which is expected to be paid out from drawer is more than total in drawer");
    d->PayOut(2.5);
    // Paying out 2.5 from 22.5 leaves 20.
    EXPECT_DOUBLE_EQ(d->ReadCash(), 20.0);
}

TEST_F(FarexLibrary, ReportsAndDrawer)
{
    auto d = Connected();
    d->DailyReport();
    // cmZReport uses the fixed 9999 buffer.
    EXPECT_EQ(lib.CallsOf("cmZReport").last().value("buffer").toInt(), 9999);
    d->MonthlyReport(2024, 3);
    EXPECT_EQ(Args(lib.CallsOf("cmMemReportMonthly").last()), QJsonObject({{"IsPrinted", 1}, {"M", 3}, {"Y", 2024}}));
    d->PeriodicalReport(ToTDateTime(QDateTime(QDate(2024, 2, 1), QTime())),
                        ToTDateTime(QDateTime(QDate(2024, 2, 29), QTime())));
    EXPECT_EQ(Args(lib.CallsOf("cmMemReportByDate").last()),
              QJsonObject({{"IsPrinted", 1}, {"D1", 1}, {"M1", 2}, {"Y1", 2024}, {"D2", 29}, {"M2", 2}, {"Y2", 2024}}));
    d->OpenDrawer();
    // The drawer takes two calls, a length query and then the command.
    EXPECT_EQ(lib.CallsOf("cmOpenDrawer").size(), 2);

    lib.ClearJournal();
    // The printer date is the computer's clock. It must fall within a second either side, and it
    // makes no library call.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QDateTime read = FromTDateTime(d->ReadPrinterDate());
    EXPECT_LE(before, read);
    EXPECT_LE(read, QDateTime::currentDateTime().addSecs(1));
    EXPECT_EQ(d->ReadHeader(), "Drukarka nie pozwala na odczyt nagłówka");
    d->Discount(1, "Rabat");
    d->Barcode("123");
    d->SetHeader({"Sklep"});
    // Header read, discount, barcode and header write all do nothing on this printer.
    EXPECT_TRUE(lib.Calls().isEmpty());
    // Unlike the Elzab driver, asking for the daily report record raises.
    EXPECT_THROW(d->GetLastDailyReportRecord(), EAbstractError);
}

// ---- whole documents through the facade ----

class FarexFacade : public FarexLibrary {
protected:
    // Registers fpElzab-like Farex support before the test body; f is built after the base
    // fixture's folder.
    void SetUp() override { RegisterFarexPrinter(); }
    TvlFiscalizer f;
    bool Connect()
    {
        f.SetProtocol(fpFarex);
        f.SetPort(QStringLiteral("COM2"));
        return f.Connect();
    }
};

TEST_F(FarexFacade, ReceiptIsPrintedCompletely)
{
    ASSERT_TRUE(Connect());
    f.BeginReceipt(QString(), false);
    f.AddProduct("Chleb żytni", 2, "szt", 8.0, 4.5, 9.0);
    f.AddProduct("Piwo", 1, "szt", 23.0, 3.99, 3.99);
    f.AddContainer("Butelka", 1, 0.5);
    f.Payment(pmCash, "Gotówka", 20.0);
    EXPECT_EQ(f.CloseReceipt("PAR/7/2024"), "1");
    EXPECT_FALSE(f.Connected());
    // The facade's disconnect after the receipt is the last call.
    EXPECT_EQ(lib.Calls().last(), "CloseFPrn");

    const QList<QJsonObject> docs = lib.Records("document");
    ASSERT_EQ(docs.size(), 1);
    const QJsonObject doc = docs.first();
    EXPECT_EQ(doc.value("number").toInt(), 1);
    // Here the total includes the 0.50 container: 9.00 + 3.99 + 0.50 = 13.49.
    EXPECT_EQ(doc.value("total").toInt(), 1349);
    // The change is 20.00 − 13.49 = 6.51.
    EXPECT_EQ(doc.value("change").toInt(), 651);
    const QJsonArray lines = doc.value("lines").toArray();
    ASSERT_EQ(lines.size(), 2);
    // Line names keep their diacritics. Rate 8 goes to department 02, and the value 900 is 2 ×
    // 4.50 in hundredths.
    EXPECT_EQ(lines[0].toObject(), QJsonObject({{"name", "Chleb żytni"}, {"qty", 2}, {"unit", "szt"},
                                                {"price", 4.5}, {"dep", "02"}, {"value", 900}}));
    EXPECT_EQ(lines[1].toObject().value("dep").toString(), "01");
    EXPECT_EQ(doc.value("packages").toArray().size(), 1);
    EXPECT_EQ(doc.value("payments").toArray(),
              QJsonArray({QJsonObject({{"mode", 0}, {"name", "Gotowka"}, {"amount", 20}})}));
}

TEST_F(FarexFacade, InvoiceIsRefusedBeforeAnythingReachesThePrinter)
{
    // The library has no invoice: its lines would stay in an open receipt.
    ASSERT_TRUE(Connect());
    lib.ClearJournal();
    // Both invoice calls raise InvoiceRefused.
    EXPECT_EQ(QString::fromStdString(What([&] {
                  f.BeginInvoice("FV/3/2024", "5213017228", "przelew", "Firma Kowalski", 45000, 45007);
              })),
              TvlFarexPrinter::InvoiceRefused);
    EXPECT_EQ(QString::fromStdString(What([&] { f.CloseInvoice("FV/3/2024"); })), TvlFarexPrinter::InvoiceRefused);
    // Nothing reaches the library, and the disconnect after it leaves no document.
    EXPECT_TRUE(lib.Calls().isEmpty());
    f.Disconnect();
    EXPECT_TRUE(lib.Records("document").isEmpty());
}

TEST_F(FarexFacade, RefusedStepReachesTheCallerAsTheTableText)
{
    lib.Configure({"fail=cmSaleItem:-6:3"});
    ASSERT_TRUE(Connect());
    f.BeginReceipt(QString(), false);
    EXPECT_EQ(What([&] { f.AddProduct("Chleb", 1, "szt", 23.0, 4.5, 4.5); }),
              "cannot be written to the fiscal memory");
    f.Disconnect();
}

// ---- the stand-in is never found beside the programs ----

TEST(FarexStandIn, ProgramsFindNoMakerLibraryUnlessTold)
{
    // The program folder holds what a shop installs, no stand-in: without a
    // library there is no Farex or Elzab printer, wherever the port points.
    for (const char *name : {"elzabdr", "fprnuser"})
        EXPECT_FALSE(QFile::exists(QDir(QStringLiteral(QM_BIN_DIR)).filePath(MakerLibraryFile(name)))) << name;
    const QString document = QStringLiteral(QM_SOURCE_DIR "/tests/fixtures/documents/receipt.xml");
    // Exit code 3: the printer cannot be reached.
    const QmctlRun none = Qmctl({"--protocol", "Farex", "--port", "/dev/does-not-exist", "print", document});
    // Without a library folder, print exits with 3 and the could-not-connect text.
    EXPECT_EQ(none.code, 3) << none.out.toStdString();
    EXPECT_TRUE(none.err.contains(QString::fromUtf8("Nie można połączyć z drukarką fiskalną"))) << none.err.toStdString();
    const QmctlRun detect = Qmctl({"--port", "/dev/does-not-exist", "detect"});
    // detect also ends with 3 when no library is found.
    EXPECT_EQ(detect.code, 3) << detect.out.toStdString();

    // Told where a stand-in is, qmctl uses it.
    StandInFolder lib(QStringLiteral("fprnuser"));
    // --library-dir points qmctl at the test folder, so print runs against that library.
    const QmctlRun told = Qmctl({"--library-dir", lib.Folder(), "--protocol", "Farex", "--port", "COM2", "print",
                                 document});
    EXPECT_EQ(told.code, 0) << told.err.toStdString();
    // The printed receipt is recorded as one document in the folder's journal.
    EXPECT_EQ(lib.Records("document").size(), 1);
}
