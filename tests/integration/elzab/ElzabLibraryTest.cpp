// The Elzab driver against our stand-in of the maker's library, loaded at run
// time from a folder of its own; what reached the library is read back from
// the library's journal.
#include "MakerLibraryFixture.h"
#include "ExceptionText.h"

#include "drivers/ElzabPrinter.h"
#include "fiscal/Fiscalizer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>

using namespace velmora;

namespace {

// Opens the protected parts the checks need.
class ElzabProbe : public TvlElzabPrinter {
public:
    using TvlElzabPrinter::TvlElzabPrinter;
    // Gives the checks read access to fOnlinePrinter, which the driver sets from the device model
    // it reads on connect.
    bool OnlinePrinter() const { return fOnlinePrinter; }
};

// Each test gets its own temporary library folder and its own log. The folder is a member declared
// before any driver is made, so the library is already copied, configured and registered as the
// load folder when a driver's constructor loads it.
class ElzabLibrary : public ::testing::Test {
protected:
    // Its constructor copies the library in, writes the configuration file and points the loader
    // at the folder. Its destructor clears that setting again.
    StandInFolder lib{QStringLiteral("elzabdr")};
    LogLines log;

    std::unique_ptr<ElzabProbe> Driver(const QString &port = QStringLiteral("COM3"))
    {
        // The constructor takes the callback as well, so the messages written while the library is
        // loaded land in the same lines as the later ones.
        auto d = std::make_unique<ElzabProbe>(log.Callback());
        d->SetOnLog(log.Callback());
        d->SetPort(port);
        return d;
    }
    std::unique_ptr<ElzabProbe> Connected(const QString &port = QStringLiteral("COM3"))
    {
        auto d = Driver(port);
        EXPECT_TRUE(d->Connect());
        // Clearing after the connect leaves only the test's own calls in the journal.
        lib.ClearJournal();
        return d;
    }
};


} // namespace

// ---- loading ----

TEST(ElzabLoading, MissingFileIsLoggedAndLaterCallsFailNamingTheExport)
{
    // The false argument leaves the folder without a library file, so the driver's load finds
    // nothing.
    StandInFolder empty(QStringLiteral("elzabdr"), false);
    LogLines log;
    TvlElzabPrinter d(log.Callback());
    const QString path = empty.LibraryPath();
    // The driver logs the path it tries and then that the file is not there. Construction does not
    // raise; only later calls do.
    EXPECT_TRUE(log.Has(QStringLiteral("[LOAD LIBRARY] ") + path));
    EXPECT_TRUE(log.Has(path + QStringLiteral(" not found")));
    EXPECT_FALSE(d.LibraryLoaded());
    d.SetPort(QStringLiteral("COM3"));
    // The raised text of a call made without a library names the first export that call needs and
    // the full path that was tried.
    const std::string connect = What([&] { d.Connect(); });
    EXPECT_NE(connect.find("pDllVersion"), std::string::npos) << connect;
    EXPECT_NE(connect.find(path.toStdString()), std::string::npos) << connect;
    EXPECT_NE(What([&] { d.DailyReport(); }).find("DailyReport"), std::string::npos);
}

TEST(ElzabLoading, FileThatIsNoLibraryRaisesCouldntLoad)
{
    StandInFolder folder(QStringLiteral("elzabdr"), false);
    // The file exists under the library's name but cannot be loaded as one.
    folder.WriteFile(MakerLibraryFile(QStringLiteral("elzabdr")), "MZ this is not a library\n");
    LogLines log;
    const QString expected = QStringLiteral("Couldn't load ") + folder.LibraryPath();
    // Loading happens in the constructor, so a file that is there but unloadable makes
    // construction itself raise. The same text is logged.
    EXPECT_EQ(What([&] { TvlElzabPrinter d(log.Callback()); }), expected.toStdString());
    EXPECT_TRUE(log.Has(expected));
}

TEST(ElzabLoading, LibraryWithoutTheExportsFailsEachCallByName)
{
    // A real library that has none of Elzab's exports: the Farex stand-in.
    StandInFolder folder(QStringLiteral("elzabdr"), false);
    // The other maker's library is copied in under this maker's file name. It loads, so
    // LibraryLoaded is true, but each call then raises naming the export it could not find.
    ASSERT_TRUE(QFile::copy(QDir(QStringLiteral(QM_STANDIN_DIR)).filePath(MakerLibraryFile(QStringLiteral("fprnuser"))),
                            folder.LibraryPath()));
    TvlElzabPrinter d;
    EXPECT_TRUE(d.LibraryLoaded());
    d.SetPort(QStringLiteral("COM3"));
    EXPECT_NE(What([&] { d.Connect(); }).find("nie ma funkcji pDllVersion"), std::string::npos);
    EXPECT_NE(What([&] { d.ReadCash(); }).find("nie ma funkcji pReadTotal"), std::string::npos);
}

TEST(ElzabLoading, FacadeWithoutLibraryDoesNotConnect)
{
    StandInFolder empty(QStringLiteral("elzabdr"), false);
    // Registering makes fpElzab known to the facade. With no library, Connect gives false instead
    // of raising, and later document calls do nothing.
    RegisterElzabPrinter();
    TvlFiscalizer f;
    f.SetProtocol(fpElzab);
    f.SetPort(QStringLiteral("COM3"));
    EXPECT_FALSE(f.Connect());
    EXPECT_NO_THROW(f.DailyReport());   // not connected: nothing happens
}

// ---- connecting ----

TEST_F(ElzabLibrary, ConnectOpensThePortTheAddressNames)
{
    struct Case {
        QString port;
        QString call;
        QJsonObject args;
    };
    // COMn opens serial port n at 9600 with timeout 5. A host:port form uses CommunicationInit2
    // instead. An empty or non-numeric part after the colon falls back to port 1001, as the last
    // two cases show.
    const QList<Case> cases = {
        {"COM3", "CommunicationInit", {{"PortNo", 3}, {"Speed", 9600}, {"Timeout", 5}}},
        {"COM12", "CommunicationInit", {{"PortNo", 12}, {"Speed", 9600}, {"Timeout", 5}}},
        {"192.168.1.50:9100", "CommunicationInit2", {{"IPAddr", "192.168.1.50"}, {"IPPort", 9100}, {"Timeout", 5}}},
        {"192.168.1.50:", "CommunicationInit2", {{"IPAddr", "192.168.1.50"}, {"IPPort", 1001}, {"Timeout", 5}}},
        {"10.0.0.7:abc", "CommunicationInit2", {{"IPAddr", "10.0.0.7"}, {"IPPort", 1001}, {"Timeout", 5}}},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty journal, so LastArgs sees only this connect.
        lib.ClearJournal();
        auto d = Driver(c.port);
        EXPECT_TRUE(d->Connect()) << c.port.toStdString();
        EXPECT_EQ(lib.LastArgs(c.call), c.args) << c.port.toStdString();
    }
}

TEST_F(ElzabLibrary, SerialConnectReadsTheRatesNetworkConnectDoesNot)
{
    auto serial = Driver();
    ASSERT_TRUE(serial->Connect());
    // A serial connect checks the library version, clears debug mode, opens the port, cancels any
    // receipt left open, then reads the rate table. The seven rates come back with two decimals,
    // and unused slots read 0.00.
    EXPECT_EQ(lib.Calls(), QStringList({"pDllVersion", "ClearDebugMode", "CommunicationInit", "ReceiptCancel",
                                        "ReadVAT"}));
    EXPECT_EQ(serial->TaxRates(), QStringList({"23.00", "8.00", "5.00", "0.00", "0.00", "0.00", "0.00"}));

    lib.ClearJournal();
    auto network = Driver(QStringLiteral("192.168.1.50:9100"));
    ASSERT_TRUE(network->Connect());
    EXPECT_EQ(lib.Calls(), QStringList({"pDllVersion", "ClearDebugMode", "CommunicationInit2", "ReceiptCancel"}));
    // A network link skips ReadVAT. The table stays at seven zero rates, and lines get fixed rate
    // numbers instead (see NetworkPrinterGetsFixedRateNumbers).
    EXPECT_EQ(network->TaxRates(), QStringList(7, QStringLiteral("0.00")));
}

TEST_F(ElzabLibrary, SecondConnectOnlyLogsThePort)
{
    auto d = Connected();
    log.lines.clear();
    EXPECT_TRUE(d->Connect());
    // Connecting an already connected driver only logs the port and makes no library call at all.
    EXPECT_EQ(log.lines, QStringList({"Port: COM3"}));
    EXPECT_TRUE(lib.Calls().isEmpty());
}

TEST_F(ElzabLibrary, PrinterWithoutRatesFailsTheConnectButStaysOpen)
{
    // An empty rate reply makes Connect return false. The link still stays open and the rate table
    // stays empty.
    lib.Configure({"vat="});
    auto d = Driver();
    EXPECT_FALSE(d->Connect());
    EXPECT_TRUE(d->Connected());
    EXPECT_TRUE(d->TaxRates().isEmpty());
}

TEST_F(ElzabLibrary, OpenFailureIsReportedWithTheLibrarysText)
{
    auto d = Driver(QStringLiteral("COMX"));   // port number 0: the library cannot open it
    EXPECT_EQ(What([&] { d->Connect(); }), "Nie można otworzyć portu komunikacyjnego");
    // Failures are logged as the step name with an f prefix, a dash and the library's text. The
    // raised text is the library's text alone, and the driver is not connected afterwards.
    EXPECT_TRUE(log.Has("fCommunicationCOMInit - Nie można otworzyć portu komunikacyjnego"));
    EXPECT_FALSE(d->Connected());
}

TEST_F(ElzabLibrary, DisconnectEndsTheLibrarysConnection)
{
    auto d = Connected();
    // Disconnect ends the communication, then closes the port.
    d->Disconnect();
    EXPECT_FALSE(d->Connected());
    EXPECT_EQ(lib.Calls(), QStringList({"CommunicationEnd", "ClosePort"}));
    // A second Disconnect on a closed driver calls nothing, so the count stays at two.
    d->Disconnect();
    EXPECT_EQ(lib.Calls().size(), 2);
}

// ---- result code 20 ----

TEST_F(ElzabLibrary, Code20WhileOpeningReconnectsOnceAndFails)
{
    // fail=NAME:code makes that export return the code on every call. Code 20 while opening makes
    // the driver try the open once more, so CommunicationInit appears twice, and then Connect
    // gives false.
    lib.Configure({"fail=CommunicationInit:20"});
    auto d = Driver();
    EXPECT_FALSE(d->Connect());
    EXPECT_EQ(lib.CallsOf("CommunicationInit").size(), 2);
    EXPECT_TRUE(log.Has("fCommunicationCOMInit - Przekroczony czas oczekiwania na odpowiedź drukarki"));
}

TEST_F(ElzabLibrary, Code20InADocumentReconnectsAndStillReportsTheStep)
{
    auto d = Connected();
    // The @1 suffix limits the injected failure to the first call of the export, so the reconnect
    // that follows is not refused.
    lib.Configure({"fail=ReceiptBegin:20@1"});
    EXPECT_EQ(What([&] { d->BeginReceipt(QString(), false); }),
              "Przekroczony czas oczekiwania na odpowiedź drukarki");
    const QStringList calls = lib.Calls();
    const qsizetype begin = calls.indexOf("ReceiptBegin");
    ASSERT_GE(begin, 0);
    // After the refused step the driver fetches the text, ends the communication and closes the
    // port. It then starts the connect sequence again from the version check.
    EXPECT_EQ(calls.mid(begin + 1, 4), QStringList({"pErrMessage", "CommunicationEnd", "ClosePort", "pDllVersion"}));
    // The journal was cleared after the first connect, so this single CommunicationInit is the
    // reconnect. The driver ends connected even though the step's text was raised.
    EXPECT_EQ(lib.CallsOf("CommunicationInit").size(), 1);
    EXPECT_TRUE(d->Connected());
}

// ---- other result codes ----

TEST_F(ElzabLibrary, FailedStepCancelsTheReceiptAndRaisesTheLibrarysText)
{
    auto d = Connected();
    d->BeginReceipt(QString(), false);
    d->AddProduct("Chleb", 1, "szt", 23.0, 4.5, 4.5, {}, {}, 0, false);
    // Set after the lines were sent, so only the close meets the failure. The text for code 7 is
    // fetched through pErrMessage.
    lib.Configure({"fail=pFillLines:7"});
    lib.ClearJournal();
    EXPECT_EQ(What([&] { d->CloseReceipt("PAR/1", 0); }), "Paragon nie zawiera pozycji");
    // A refused pFillLines is followed by the text fetch and exactly one ReceiptCancel, and the
    // library records one cancelled receipt.
    EXPECT_EQ(lib.Calls(), QStringList({"pFillLines", "pErrMessage", "ReceiptCancel"}));
    EXPECT_EQ(lib.Records("cancelled").size(), 1);
}

TEST_F(ElzabLibrary, RefusedReceiptEndIsLeftToTheCounter)
{
    // Once the close went out a refusal may come from a printer that printed
    // all the same: the driver cancels nothing, the facade asks the counter
    // (on a new connection, which cancels a receipt still open).
    auto d = Connected();
    d->BeginReceipt(QString(), false);
    d->AddProduct("Chleb", 1, "szt", 23.0, 4.5, 4.5, {}, {}, 0, false);
    // Here the refusal hits ReceiptEnd itself rather than a step before it.
    lib.Configure({"fail=ReceiptEnd:7"});
    lib.ClearJournal();
    EXPECT_EQ(What([&] { d->CloseReceipt("PAR/1", 0); }), "Paragon nie zawiera pozycji");
    // The text is fetched, but no ReceiptCancel goes out, and the driver's document stays in
    // dsClosing.
    EXPECT_EQ(lib.Calls(), QStringList({"pFillLines", "ReceiptEnd", "pErrMessage"}));
    EXPECT_EQ(d->DocumentState(), dsClosing);
    d->EndDocument();
}

TEST_F(ElzabLibrary, FailureHandlingHonoursOnlineOnErrorAndEmptyTexts)
{
    {   // online: the document stays open
        auto d = Connected();
        // With SetOnline(true) the failed step still raises its text, but the driver sends no
        // ReceiptCancel of its own.
        d->SetOnline(true);
        lib.Configure({"fail=EraseLines:8"});
        EXPECT_EQ(What([&] { d->BeginReceipt(QString(), false); }), "Nieprawidłowy parametr");
        EXPECT_EQ(lib.CallsOf("ReceiptCancel").size(), 2);   // the two of the begin itself
    }
    {   // OnError accepts: no exception, the receipt goes on
        // Configured before the connect, with @1, so only the first EraseLines, the one inside the
        // begin, is refused.
        lib.Configure({"fail=EraseLines:8@1"});
        auto d = Connected();
        QStringList errors;
        // An OnError handler that returns true receives the text instead of an exception being
        // raised, and the begin carries on.
        d->SetOnError([&](const QString &e) { errors << e; return true; });
        EXPECT_NO_THROW(d->BeginReceipt(QString(), false));
        EXPECT_EQ(errors, QStringList({"Nieprawidłowy parametr"}));
    }
    {   // a code the library has no text for is still an error, named by its code
        // The library has no text for code 55. The log line for the step holds nothing after the
        // dash, while the raised text is built from the code.
        lib.Configure({"fail=DailyReport:55"});
        auto d = Connected();
        EXPECT_EQ(What([&] { d->DailyReport(); }), "Błąd biblioteki drukarki Elzab: kod 55");
        EXPECT_TRUE(log.Has("fDailyReport - "));
    }
}

TEST_F(ElzabLibrary, RefusedCloseWithoutATextIsNotAPrintedReceipt)
{
    // Before: nothing was raised, the receipt was cancelled and the number
    // of the receipt before it came back as this one's.
    auto d = Connected();
    d->BeginReceipt(QString(), false);
    d->AddProduct("Chleb", 1, "szt", 23.0, 4.5, 4.5, {}, {}, 0, false);
    // A code 55 at ReceiptEnd still raises, even with no library text.
    lib.Configure({"fail=ReceiptEnd:55"});
    EXPECT_EQ(What([&] { d->CloseReceipt("PAR/1", 0); }), "Błąd biblioteki drukarki Elzab: kod 55");
    // After the refused close the driver never asks for the receipt number, and the library
    // records no document, so no number comes back as if the receipt had printed.
    EXPECT_TRUE(lib.CallsOf("ReceiptNumber").isEmpty());
    EXPECT_TRUE(lib.Records("document").isEmpty());
}

TEST_F(ElzabLibrary, FailedDisconnectIsLoggedNotRaised)
{
    // The facade disconnects after every receipt; a link that does not
    // close cleanly must not turn a printed receipt into a failed one.
    auto d = Connected();
    // Both closing steps are refused.
    lib.Configure({"fail=CommunicationEnd:8", "fail=ClosePort:55"});
    EXPECT_NO_THROW(d->Disconnect());
    EXPECT_FALSE(d->Connected());
    // Each refused step is followed by a text fetch and a ReceiptCancel. ClosePort is still tried
    // after CommunicationEnd fails.
    EXPECT_EQ(lib.Calls(), QStringList({"CommunicationEnd", "pErrMessage", "ReceiptCancel", "ClosePort", "pErrMessage",
                                        "ReceiptCancel"}));
    // Code 55 has no library text, so the log carries the text built from the code.
    EXPECT_TRUE(log.Has("fClosePort - Błąd biblioteki drukarki Elzab: kod 55"));
}

TEST_F(ElzabLibrary, PaymentFallbackComesBeforeAnyCancel)
{
    auto d = Connected();
    d->BeginReceipt(QString(), false);
    d->AddProduct("Chleb", 1, "szt", 23.0, 4.5, 4.5, {}, {}, 0, false);
    // Only pFillPayment is refused, so the fallback succeeds.
    lib.Configure({"fail=pFillPayment:8"});
    lib.ClearJournal();
    d->AddPayment(pmCash, "Gotówka", 4.5, 0);
    // When pFillPayment is refused, the driver tries pSendPayment before any cancel.
    EXPECT_EQ(lib.Calls(), QStringList({"pFillPayment", "pErrMessage", "pSendPayment"}));
    // The payment name loses its diacritics, 4.50 goes as 450 hundredths, and a cash payment is
    // sent as number 1.
    EXPECT_EQ(lib.LastArgs("pSendPayment"),
              QJsonObject({{"PaymentNo", 1}, {"PaymentName", "Gotowka"}, {"Total", 450}, {"Rest", 0}}));
    // The receipt then closes normally, holding the one payment the fallback sent.
    EXPECT_EQ(d->CloseReceipt("PAR/1", 0), "1");
    ASSERT_EQ(lib.Records("document").size(), 1);
    EXPECT_EQ(lib.Records("document").first().value("payments").toArray().size(), 1);

    // Both refused: the receipt is cancelled once and the fallback's text raised.
    d->BeginReceipt(QString(), false);
    d->AddProduct("Chleb", 1, "szt", 23.0, 4.5, 4.5, {}, {}, 0, false);
    // With both refused, ReceiptCancel comes once, after both text fetches, and the fallback's
    // text is the one raised.
    lib.Configure({"fail=pFillPayment:8", "fail=pSendPayment:8"});
    lib.ClearJournal();
    EXPECT_EQ(What([&] { d->AddPayment(pmCash, "Gotówka", 4.5, 0); }), "Nieprawidłowy parametr");
    EXPECT_EQ(lib.Calls(), QStringList({"pFillPayment", "pErrMessage", "pSendPayment", "pErrMessage",
                                        "ReceiptCancel"}));
}

TEST_F(ElzabLibrary, InvoiceAfterAReceiptClosesWithItsOwnTaxNumber)
{
    auto d = Connected();
    // The buyer's tax number given at the begin is sent at the close through pReceiptPurchaserNIP.
    d->BeginReceipt("1111111111", false);
    d->AddProduct("Chleb", 1, "szt", 23.0, 4.5, 4.5, {}, {}, 0, false);
    d->AddPayment(pmCash, "Gotówka", 4.5, 0);
    ASSERT_EQ(d->CloseReceipt("PAR/1", 0), "1");
    EXPECT_EQ(lib.LastArgs("pReceiptPurchaserNIP").value("NIP").toString(), "1111111111");

    d->BeginInvoice("FV/1", "5213017228", "przelew", "Firma", 45000, 45007);
    d->AddProduct("Usługa", 1, "szt", 23.0, 100.0, 100.0, {}, {}, 0, false);
    // Numbering carries on across document kinds: the invoice after receipt 1 comes back as 2.
    ASSERT_EQ(d->CloseInvoice("FV/1", 0), "2");
    EXPECT_EQ(lib.LastArgs("pReceiptPurchaserNIP").value("NIP").toString(), "5213017228");
    // Each document sends its own number, so there are two calls and the last one holds the
    // invoice's.
    EXPECT_EQ(lib.CallsOf("pReceiptPurchaserNIP").size(), 2);
}

TEST_F(ElzabLibrary, DrawerFailureIsReported)
{
    // Never a quiet success: after a printed receipt the caller makes it a
    // warning ("Szuflada: ...").
    auto d = Connected();
    // A refused drawer raises EFiscalError and logs the step with the library's text.
    lib.Configure({"fail=OpenDrawer:8"});
    EXPECT_THROW(d->OpenDrawer(), EFiscalError);
    EXPECT_TRUE(log.Has("fOpenDrawer - Nieprawidłowy parametr"));
}

// ---- document lines ----

TEST_F(ElzabLibrary, ProductAmountsGoInHundredthsWithTheSerialRateNumber)
{
    auto d = Connected();
    d->BeginReceipt(QString(), false);
    // Amounts go in hundredths, cut rather than rounded: 9.999 becomes 999, not 1000. Quantity 1.5
    // goes as 150 with MP 2.
    d->AddProduct("Mąka żytnia", 1.5, "kg", 8.0, 9.999, 15.0, {}, {}, 0, false);
    // Rate 8 is second in the table read at connect (23, 8, 5, ...), so Stawka is 2. The name
    // loses its diacritics, and Wartosc is 0 whatever value is passed.
    EXPECT_EQ(lib.LastArgs("pReceiptItem"),
              QJsonObject({{"Sprzedaz", 1}, {"Nazwa", "Maka zytnia"}, {"Stawka", 2}, {"Komunikat", 0},
                           {"Ilosc", 150}, {"MP", 2}, {"Jedn", "kg"}, {"Cena", 999}, {"Wartosc", 0}}));
    // A storno sends the same call with Sprzedaz 0.
    d->StornoProduct("Mąka żytnia", 1.5, "kg", 8.0, 9.999, 15.0, {}, {}, 0);
    EXPECT_EQ(lib.LastArgs("pReceiptItem").value("Sprzedaz").toInt(), 0);
    // A rate given as the character 'C' is taken as a rate letter and maps to slot 3.
    d->AddProduct("Sok", 1, "szt", 'C', 3.0, 3.0, {}, {}, 0, false);
    EXPECT_EQ(lib.LastArgs("pReceiptItem").value("Stawka").toInt(), 3);
}

TEST_F(ElzabLibrary, QuantityWithAThirdDecimalGoesInThousandths)
{
    auto d = Connected();
    d->BeginReceipt(QString(), false);
    struct Case { double qty; int ilosc, mp; };
    // MP is the count of decimal places. It is 3 when the quantity has a nonzero third decimal
    // (0.375 gives 375, 0.001 gives 1), otherwise 2 (1.25 gives 125, 2 gives 200).
    const Case cases[] = {
        {0.375, 375, 3}, {0.001, 1, 3}, {12.125, 12125, 3},   // cut to 0.37 before
        {1.5, 150, 2}, {2, 200, 2}, {0.37, 37, 2}, {1.25, 125, 2},
    };
    for (const Case &c : cases) {
        d->AddProduct("Ser", c.qty, "kg", 23.0, 40.0, 0, {}, {}, 0, false);
        const QJsonObject args = lib.LastArgs("pReceiptItem");
        EXPECT_EQ(args.value("Ilosc").toInt(), c.ilosc) << c.qty;
        EXPECT_EQ(args.value("MP").toInt(), c.mp) << c.qty;
    }
    // The printer's own line value: 0.375 kg at 40.00 is 15.00.
    d->CancelReceipt();
    d->BeginReceipt(QString(), false);
    // The line value 15.0 is not sent, since Wartosc is always 0.
    d->AddProduct("Ser", 0.375, "kg", 23.0, 40.0, 15.0, {}, {}, 0, false);
    d->AddPayment(pmCash, "", 15.0, 0);
    ASSERT_EQ(d->CloseReceipt("PAR/2", 0), "1");
    // With no line value sent, the library works the line out itself: 0.375 × 4000 hundredths =
    // 1500, which the document total shows.
    EXPECT_EQ(lib.Records("document").last().value("total").toInt(), 1500);
}

TEST_F(ElzabLibrary, UnknownSerialRateIsReadAgainThenRefused)
{
    auto d = Connected();
    d->BeginReceipt(QString(), false);
    // Rate 7 is not in the serial table, so the driver raises before any item is sent.
    EXPECT_EQ(What([&] { d->AddProduct("X", 1, "szt", 7.0, 1, 1, {}, {}, 0, false); }), "Invalid tax rate");
    // The journal was cleared after connect, so this one ReadVAT is the driver reading the table
    // again before it gives up.
    EXPECT_EQ(lib.CallsOf("ReadVAT").size(), 1);
    EXPECT_TRUE(lib.CallsOf("pReceiptItem").isEmpty());
}

TEST_F(ElzabLibrary, NetworkPrinterGetsFixedRateNumbers)
{
    auto d = Connected(QStringLiteral("192.168.1.50:9100"));
    d->BeginReceipt(QString(), false);
    // Network printers use fixed numbers: 23→1, 8→2, 5→3, 0→4. Rate 7, absent from the serial
    // table, gets 5 here.
    const QList<QPair<double, int>> cases = {{23, 1}, {8, 2}, {5, 3}, {0, 4}, {7, 5}};
    for (const auto &[rate, number] : cases) {
        d->AddProduct("Towar", 1, "szt", rate, 1, 1, {}, {}, 0, false);
        EXPECT_EQ(lib.LastArgs("pReceiptItem").value("Stawka").toInt(), number) << rate;
    }
}

TEST_F(ElzabLibrary, ContainersAreIssuedReturnedAndCancelled)
{
    auto d = Connected();
    d->BeginReceipt(QString(), false);
    struct Case {
        bool storno;
        double qty;
        QJsonObject args;
    };
    // Param adds two choices: 1 for a negative quantity, plus 2 for a storno, so a storno of -2
    // gives 3. Ilosc is the quantity without its sign, and the 0.5 price goes as 50.
    const QList<Case> cases = {
        {false, -2, {{"Param", 1}, {"Nr", 0}, {"Ilosc", 2}, {"Cena", 50}}},
        {true, -2, {{"Param", 3}, {"Nr", 0}, {"Ilosc", 2}, {"Cena", 50}}},
        {false, 3, {{"Param", 0}, {"Nr", 0}, {"Ilosc", 3}, {"Cena", 50}}},
        {true, 3, {{"Param", 2}, {"Nr", 0}, {"Ilosc", 3}, {"Cena", 50}}},
    };
    for (const Case &c : cases) {
        if (c.storno)
            d->StornoContainer("Skrzynka", c.qty, 0.5);
        else
            d->AddContainer("Skrzynka", c.qty, 0.5);
        EXPECT_EQ(lib.LastArgs("PackageItem"), c.args) << c.qty << c.storno;
        // The library accepted each call with result 0.
        EXPECT_EQ(lib.CallsOf("PackageItem").last().value("result").toInt(), 0);
    }
}

TEST_F(ElzabLibrary, DiscountMarkupAndBarcode)
{
    auto d = Connected();
    d->BeginReceipt(QString(), false);
    d->AddProduct("Towar", 2, "szt", 23.0, 10, 20, {}, {}, 0, false);
    d->Discount(1.5, "Rabat");
    // Discounts and surcharges share one call, told apart by the Discount flag. 1.5 goes as 150
    // hundredths.
    EXPECT_EQ(lib.LastArgs("DiscountOrSurcharge"), QJsonObject({{"Discount", 1}, {"Kwota", 150}}));
    d->Markup(0.25, "Narzut");
    // The surcharge of 0.25 goes as 25 hundredths with Discount 0.
    EXPECT_EQ(lib.LastArgs("DiscountOrSurcharge"), QJsonObject({{"Discount", 0}, {"Kwota", 25}}));
    d->Barcode("5901234123457");
    EXPECT_EQ(lib.LastArgs("fillAdditionalReceiptBarcode").value("Text").toString(), "5901234123457");
}

// ---- information ----

TEST_F(ElzabLibrary, VersionIsTheDeviceNameOrTheModelOfAnotherDevice)
{
    {
        auto d = Connected();
        // When the library reports this device name, that name is the version, and DeviceType is
        // never asked.
        EXPECT_EQ(d->ReadVersion(), "ELZAB D10");
        EXPECT_FALSE(d->OnlinePrinter());
        EXPECT_TRUE(lib.CallsOf("DeviceType").isEmpty());
    }
    // Any other device name makes the driver ask DeviceType. For the values set here it gives this
    // model and marks the printer as online.
    lib.Configure({"devicename=INNE URZADZENIE", "devicetype=29:3"});
    {
        auto d = Connected();
        EXPECT_EQ(d->ReadVersion(), "MERA ONLINE 3");
        EXPECT_TRUE(d->OnlinePrinter());
    }
    // An empty device name also goes to DeviceType, which here gives the plain model name.
    lib.Configure({"devicename=", "devicetype=15:0"});
    {
        auto d = Connected();
        EXPECT_EQ(d->ReadVersion(), "D10");
    }
}

TEST_F(ElzabLibrary, ClockIsReadFromTheLibrarysTextAndSetByHourAndMinute)
{
    auto d = Connected();
    const QDateTime read = FromTDateTime(d->ReadPrinterDate());
    const QString text = lib.CallsOf("pReadClock").last().value("out").toObject().value("Time").toString();
    // The printer date is parsed from the library's text in yy.MM.dd;HH:mm:ss form, so formatting
    // it back must give that same text.
    EXPECT_EQ(read.toString("yy.MM.dd;HH:mm:ss"), text);

    d->WritePrinterDate(ToTDateTime(QDateTime(QDate(2024, 3, 15), QTime(13, 45, 10))));
    // Setting the clock sends only hour and minute. The seconds and the date are not passed.
    EXPECT_EQ(lib.LastArgs("ChangeTime"), QJsonObject({{"Hour", 13}, {"Minute", 45}}));
}

TEST_F(ElzabLibrary, ReportsCashHeaderAndDailyRecord)
{
    lib.Configure({"cash=12345"});
    auto d = Connected();
    // The library reports cash in hundredths, so 12345 reads as 123.45.
    EXPECT_DOUBLE_EQ(d->ReadCash(), 123.45);
    // Before any daily report the driver has no record to give.
    EXPECT_EQ(d->GetLastDailyReportRecord(), nullptr);
    d->DailyReport();
    EXPECT_EQ(lib.LastArgs("DailyReport"), QJsonObject({{"Unconditionally", 0}}));
    auto record = d->GetLastDailyReportRecord();
    ASSERT_NE(record, nullptr);
    // The report's record carries the number 1 from the library's report.
    EXPECT_EQ(record->No(), "1");

    d->MonthlyReport(2024, 3);
    EXPECT_EQ(lib.LastArgs("MonthlyReport"), QJsonObject({{"Fiscal", 1}, {"Year", 2024}, {"Month", 3}}));
    d->PeriodicalReport(ToTDateTime(QDateTime(QDate(2024, 2, 1), QTime())),
                        ToTDateTime(QDateTime(QDate(2024, 2, 29), QTime())));
    EXPECT_EQ(lib.LastArgs("PeriodReport"), QJsonObject({{"Fiscal", 1}, {"yy1", 2024}, {"mm1", 2}, {"dd1", 1},
                                                          {"yy2", 2024}, {"mm2", 2}, {"dd2", 29}}));
    d->SetHeader({"Sklep Żabka", "ul. Długa 1"});
    // Each header line gets its own WriteHeaderLine call.
    EXPECT_EQ(lib.CallsOf("WriteHeaderLine").size(), 2);
    // lineNo counts from 0, so the second line is 1. Diacritics are stripped and the line is not
    // centred.
    EXPECT_EQ(lib.LastArgs("WriteHeaderLine"),
              QJsonObject({{"lineNo", 1}, {"fontType", 0}, {"Text", "ul. Dluga 1"}, {"centerText", 0}}));

    lib.ClearJournal();
    // The header read gives a fixed text instead of asking the library.
    EXPECT_EQ(d->ReadHeader(), "Drukarka nie pozwala na odczyt nagłówka");
    EXPECT_FALSE(d->IsInTransaction());
    d->PayIn(10);
    d->PayOut(10);
    // The header read, the transaction check, pay-in and pay-out make no library call on this
    // printer.
    EXPECT_TRUE(lib.Calls().isEmpty());
}

// ---- whole documents through the facade ----

class ElzabFacade : public ElzabLibrary {
protected:
    // The facade member f is built after the base fixture's folder, and registering in SetUp makes
    // fpElzab known before any test body runs.
    void SetUp() override { RegisterElzabPrinter(); }
    TvlFiscalizer f;
    // Protocol and port are set on each call, so a test can connect again to a different port.
    bool Connect(const QString &port = QStringLiteral("COM3"))
    {
        f.SetProtocol(fpElzab);
        f.SetPort(port);
        return f.Connect();
    }
};

TEST_F(ElzabFacade, ReceiptIsPrintedCompletely)
{
    ASSERT_TRUE(Connect());
    f.BeginReceipt("5213017228", false);
    f.AddProduct("Chleb żytni", 2, "szt", 8.0, 4.5, 9.0);
    f.AddProduct("Piwo", 1, "szt", 23.0, 3.99, 3.99);
    f.AddContainer("Butelka", 1, 0.5);
    f.Payment(pmCash, "Gotówka", 20.0);
    // The facade returns the printed receipt's number, and the next check shows it disconnects
    // after the close.
    EXPECT_EQ(f.CloseReceipt("PAR/7/2024"), "1");
    EXPECT_FALSE(f.Connected());

    const QList<QJsonObject> docs = lib.Records("document");
    ASSERT_EQ(docs.size(), 1);
    const QJsonObject doc = docs.first();
    EXPECT_EQ(doc.value("kind").toString(), "receipt");
    EXPECT_EQ(doc.value("number").toInt(), 1);
    // 1299 is 2 × 4.50 + 3.99. The 0.50 container is kept under packages, not in the total.
    EXPECT_EQ(doc.value("total").toInt(), 1299);
    EXPECT_EQ(doc.value("nip").toString(), "5213017228");
    // The document number passed to CloseReceipt is printed as the only footer line.
    EXPECT_EQ(doc.value("footer").toArray(), QJsonArray({"PAR/7/2024"}));
    const QJsonArray lines = doc.value("lines").toArray();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toObject().value("name").toString(), "Chleb zytni");
    EXPECT_EQ(lines[0].toObject().value("rate").toInt(), 2);
    EXPECT_EQ(lines[1].toObject().value("value").toInt(), 399);
    EXPECT_EQ(doc.value("packages").toArray().size(), 1);
    // The 20.00 paid goes as 2000 hundredths with rest 0, under a name stripped of diacritics.
    EXPECT_EQ(doc.value("payments").toArray(),
              QJsonArray({QJsonObject({{"no", 1}, {"name", "Gotowka"}, {"total", 2000}, {"rest", 0}})}));
    // Every call of the receipt, in order, ends with the library's connection closed.
    const QStringList calls = lib.Calls();
    // The close sends the lines, the buyer's number, the end and the number query, and then the
    // facade's disconnect ends the communication and closes the port.
    const QStringList tail = {"pFillLines", "pReceiptPurchaserNIP", "ReceiptEnd", "ReceiptNumber",
                              "CommunicationEnd", "ClosePort"};
    EXPECT_EQ(calls.mid(calls.size() - tail.size()), tail);
}

TEST_F(ElzabFacade, InvoiceIsPrintedAndNumbersGoOn)
{
    ASSERT_TRUE(Connect());
    f.BeginReceipt(QString(), false);
    f.AddProduct("Woda", 1, "szt", 23.0, 2.0, 2.0);
    ASSERT_EQ(f.CloseReceipt("PAR/1"), "1");

    // A second facade connect, this time to a network port, after the first receipt's disconnect.
    ASSERT_TRUE(Connect(QStringLiteral("192.168.1.50:9100")));
    f.BeginInvoice("FV/3/2024", "5213017228", "gotówka", "Firma Kowalski, ul. Krótka 2", 45000, 45007);
    f.AddProduct("Usługa", 1, "szt", 23.0, 100.0, 100.0);
    f.Payment(pmTransfer, "Przelew", 100.0);
    EXPECT_EQ(f.CloseInvoice("FV/3/2024"), "2");
    // The buyer text goes whole into Nazwa1, with its comma dropped and diacritics stripped, and
    // the other five name fields stay empty.
    EXPECT_EQ(lib.LastArgs("pInvoiceBegin"),
              QJsonObject({{"Numer", "FV/3/2024"}, {"Nazwa1", "Firma Kowalski ul. Krotka 2"}, {"Nazwa2", ""},
                           {"Nazwa3", ""}, {"Nazwa4", ""}, {"Nazwa5", ""}, {"Nazwa6", ""}, {"NIP", "5213017228"}}));
    const QList<QJsonObject> docs = lib.Records("document");
    ASSERT_EQ(docs.size(), 2);
    EXPECT_EQ(docs.last().value("kind").toString(), "invoice");
    EXPECT_EQ(docs.last().value("total").toInt(), 10000);
    // On the network link rate 23 has the fixed number 1.
    EXPECT_EQ(docs.last().value("lines").toArray().first().toObject().value("rate").toInt(), 1);
    f.Disconnect();
}

TEST_F(ElzabFacade, RefusedStepReachesTheCallerAsTheLibrarysText)
{
    lib.Configure({"fail=pReceiptItem:5"});
    ASSERT_TRUE(Connect());
    f.BeginReceipt(QString(), false);
    EXPECT_EQ(What([&] { f.AddProduct("Chleb", 1, "szt", 23.0, 4.5, 4.5); }), "Nieprawidłowa stawka VAT");
    f.Disconnect();
}
