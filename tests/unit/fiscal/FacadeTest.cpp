// The facade: forwarding, the wait budget around connecting and closing,
// an unconfirmed close settled by the printer's counter, payment rounding,
// detection order, the registry.
#include "fiscal/Fiscalizer.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <atomic>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace velmora;

namespace {

// What the fake drivers see and do; set by each test.
struct Script {
    // Connect appends its protocol and port before deciding the result, so the detection tests can
    // compare the exact order tried.
    QList<QPair<TFiscalProtocol, QString>> attempts;   // connection attempts, in order
    // Connect succeeds only for this protocol and port pair, unless anyAnswers makes every pair
    // succeed.
    QPair<TFiscalProtocol, QString> answers{fpThermal, "P1"};
    bool anyAnswers = false;
    int connectDelayMs = 0;
    // Both counts stay -1 until Connect and CloseReceipt record the driver's WaitPolls() at that
    // moment. This lets the tests check the budget the facade set for each phase.
    int pollsWhileConnecting = -1;
    int pollsWhileClosing = -1;
    bool closeFails = false;
    bool acceptThenFail = false;      // the close is accepted, the footer fails
    bool closeUnconfirmed = false;    // the close goes out, its answer never comes
    bool closeRefusedAfter = false;   // the close goes out, a refusal comes back
    // A Connect after closeSent puts this into fStaleInput. CloseAnswerIn below reads it, with
    // "OK" and "REFUSED" as the late answers.
    QByteArray staleOnReconnect;      // what a new connection found on the line
    bool reconnectFails = false;      // connections after the first one fail
    QString closeNumber = "R/17";
    QString readNumber;               // what GetReceiptID gives
    // Only a null value means unset. An empty string given by a case makes the counter unreadable
    // once the close went out.
    QString numberAfterPrint;         // what it gives once the close went out (when set)
    // CloseReceipt sets this after BeginClose. From then on GetReceiptID gives numberAfterPrint,
    // and a reconnect finds staleOnReconnect.
    bool closeSent = false;
    bool touchedWhileConnecting = false;
    QStringList calls;                                  // document/utility calls that reached a driver
    QList<double> payments;
};
// The factories registered in SetUp capture only the protocol, so every fake driver reaches the
// test's settings through this one global.
Script script;

// Each outcome comes from script. BeginReceipt and AddPayment are recorded and then passed on to
// the base class.
class FakePrinter : public TvlFiscalPrinter {
public:
    explicit FakePrinter(TFiscalProtocol p) : protocol(p) {}
    const TFiscalProtocol protocol;
    bool linkUp = false;

    // Touch reads this to tell whether ReadVersion or IsInTransaction ran while Connect was still
    // inside its body.
    std::atomic<bool> connecting{false};

    bool Connect() override
    {
        connecting = true;
        script.pollsWhileConnecting = WaitPolls();
        script.attempts.append({protocol, Port()});
        if (script.connectDelayMs > 0)
            QThread::msleep(script.connectDelayMs);
        // With anyAnswers set every pair connects; otherwise only the pair in answers does.
        linkUp = script.anyAnswers || script.answers == qMakePair(protocol, Port());
        // Stale input is planted only once the close went out, so the first connection of a
        // document never sees it.
        if (script.closeSent)
            fStaleInput = script.staleOnReconnect;
        // connects counts only while reconnectFails is set, because && skips the increment
        // otherwise. The first connection then follows answers and every later one fails.
        if (script.reconnectFails && ++connects > 1)
            linkUp = false;
        connecting = false;
        return linkUp;
    }
    void Disconnect() override { linkUp = false; }
    bool IsConnected() override { return linkUp; }
    QString ReadVersion() override
    {
        Touch();
        return "FAKE 1.0";
    }
    bool IsInTransaction() override
    {
        Touch();
        return false;
    }
    // Before the close this gives readNumber, the number read before the document. After it,
    // numberAfterPrint gives the value when set, falling back to readNumber when null.
    QString GetReceiptID() override
    {
        return script.closeSent && !script.numberAfterPrint.isNull() ? script.numberAfterPrint : script.readNumber;
    }
    int connects = 0;
    void Touch()
    {
        if (connecting)
            script.touchedWhileConnecting = true;
    }
    void CancelReceipt() override { script.calls << "CancelReceipt"; }
    void BeginReceipt(const QString &TaxNo, bool P) override
    {
        script.calls << "BeginReceipt";
        TvlFiscalPrinter::BeginReceipt(TaxNo, P);
    }
    void AddPayment(TPaymentMethod M, const QString &N, double V, double R) override
    {
        script.payments << V;
        TvlFiscalPrinter::AddPayment(M, N, V, R);
    }
    // The paths run in order: a refusal before acceptance, a close sent with its answer lost, and
    // a close sent and then refused. After those come acceptance, then a failure after acceptance,
    // then the number.
    QString CloseReceipt(const QString &, double) override
    {
        script.pollsWhileClosing = WaitPolls();
        script.calls << "CloseReceipt";
        // The error is thrown only when DoError returns false.
        // CloseReceiptDisconnectsWhetherItWorkedOrNot expects the throw and also the log line.
        if (script.closeFails && !DoError("1037: (1037) Brak papieru"))
            throw EFiscalError("1037: (1037) Brak papieru");
        // closeSent is set before the throw, so the facade's settling connection reads
        // numberAfterPrint as the counter after the close.
        if (script.closeUnconfirmed) {
            BeginClose();
            script.closeSent = true;
            throw EConfirmationLost("Transmission error");
        }
        // The lambda notes "Cancel" if Conclude runs it.
        // RefusalAfterTheCloseIsCheckedAgainstTheCounter requires that it never does.
        if (script.closeRefusedAfter) {
            BeginClose();
            script.closeSent = true;
            Conclude(TCommandReply::Refused(9, "(9) Błąd operacji wejścia/wyjścia"),
                     [] { script.calls << "Cancel"; });
        }
        // Past this point acceptThenFail throws after acceptance, which
        // AcceptedCloseIsPrintedWhateverFailsAfterIt expects to become a warning rather than an
        // error.
        DocumentAccepted();
        if (script.acceptThenFail)
            throw EFiscalError("1037: (1037) Brak papieru");
        return script.closeNumber;
    }
    // "OK" and "REFUSED" stand for a late answer of the close.
    TCommandReply CloseAnswerIn(const QByteArray &Stale) override
    {
        // Any other input, empty included, counts as silence, which
        // LateAnswerOfTheCloseOnTheLineIsEvidence treats as no evidence.
        if (Stale == "OK")
            return TCommandReply::Done();
        if (Stale == "REFUSED")
            return TCommandReply::Refused(27, "(27) Błędna suma całkowita transakcji");
        return TCommandReply::Silent({});
    }
    QString CloseInvoice(const QString &, double) override { script.calls << "CloseInvoice"; return "F/3"; }
    void OpenDrawer() override { script.calls << "OpenDrawer"; }
    double ReadCash() override { script.calls << "ReadCash"; return 12.5; }
    void DailyReport() override { script.calls << "DailyReport"; }
    void PayIn(double) override { script.calls << "PayIn"; }
    void PayOut(double) override { script.calls << "PayOut"; }
};

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset first, so no setting or recorded call leaks from an earlier test.
        script = Script();
        // Every protocol's factory is replaced by a fake, and the one it replaces is kept in
        // saved. TearDown puts them back so later tests get the real registry.
        for (int p = 0; p < FiscalProtocolCount; ++p)
            saved[p] = RegisterPrinterClass(TFiscalProtocol(p), [p] {
                return std::make_unique<FakePrinter>(TFiscalProtocol(p));
            });
        // The mutex pairs this append with the copy taken in Log().
        facade.SetOnLog([this](const QString &line) {
            QMutexLocker lock(&mutex);
            log << line;
        });
    }
    void TearDown() override
    {
        for (int p = 0; p < FiscalProtocolCount; ++p)
            RegisterPrinterClass(TFiscalProtocol(p), saved[p]);
    }
    QStringList Log()
    {
        QMutexLocker lock(&mutex);
        return log;
    }
    // Null when there is no printer, or when it is not a FakePrinter.
    FakePrinter *Driver() { return dynamic_cast<FakePrinter *>(facade.Printer()); }

    TPrinterFactory saved[FiscalProtocolCount];
    QMutex mutex;
    QStringList log;
    TvlFiscalizer facade;
};

// Every forwarding call, none of which may reach a driver when not connected.
void CallEverything(TvlFiscalizer &f, QStringList &results)
{
    // Both AddProduct overloads are covered: one with a numeric rate of 8.0 and one with the rate
    // letter 'B'.
    f.BeginReceipt("1234567890");
    f.BeginInvoice("F/1", "123", "przelew", "Firma", 45000, 45010);
    f.InvoiceAddress("ul. Polna 1");
    f.InvoiceAccount("PL00");
    f.AddProduct("Chleb", 1, "szt", 8.0, 4.5, 4.5);
    f.AddProduct("Chleb", 1, "szt", 'B', 4.5, 4.5);
    f.Barcode("5901234123457");
    f.Payment(pmCash, "Gotowka", 4.5);
    f.OpenDrawer();
    f.DailyReport();
    f.PayIn(10);
    f.PayOut(5);
    // Without a connection the number is empty and the cash and the date read 0, giving {"", "0",
    // "0"}.
    results << f.GetReceiptID() << QString::number(f.ReadCash()) << QString::number(f.PrinterDate());
    // A close without a printer is an error: an empty number would pass for
    // a printed document without one.
    EXPECT_THROW(f.CloseReceipt("S1"), EFiscalError);
    EXPECT_THROW(f.CloseInvoice("S2"), EFiscalError);
}

TEST_F(FacadeTest, NothingIsForwardedWhenNotConnected)
{
    QStringList results;
    EXPECT_NO_THROW(CallEverything(facade, results));
    EXPECT_EQ(results, (QStringList{"", "0", "0"}));
    // Checkout is -1 without a connection; ConnectRunsWithLoweredBudgetAndLogs sees 0 once
    // connected.
    EXPECT_EQ(facade.Checkout(), -1);
    EXPECT_EQ(facade.Version(), "");
    EXPECT_EQ(facade.IP(), "");
    EXPECT_FALSE(facade.Network());
    EXPECT_FALSE(facade.InTransaction());
    EXPECT_TRUE(facade.TaxRates().isEmpty());

    // A driver that failed to connect exists, and still gets nothing.
    facade.SetPort("P9");
    EXPECT_FALSE(facade.Connect());
    ASSERT_NE(Driver(), nullptr);
    results.clear();
    EXPECT_NO_THROW(CallEverything(facade, results));
    EXPECT_EQ(results, (QStringList{"", "0", "0"}));
    EXPECT_TRUE(script.calls.isEmpty()) << script.calls.join(',').toStdString();
}

// With no port set, the driver is created but its Connect never runs, so attempts stays empty.
// ProtocolName is empty without a connection.
TEST_F(FacadeTest, ConnectWithoutPortLeavesADriverOfTheProtocol)
{
    facade.SetProtocol(fpPosnet);
    EXPECT_FALSE(facade.Connect());
    ASSERT_NE(Driver(), nullptr);
    EXPECT_EQ(Driver()->protocol, fpPosnet);
    EXPECT_TRUE(script.attempts.isEmpty());
    // The log starts with Destroying Printer even on a first connect with no earlier printer.
    EXPECT_EQ(Log(), (QStringList{"[FISCALIZER] Destroying Printer", "[FISCALIZER] Create Printer",
                                  "[FISCALIZER] Connect finished"}));
    EXPECT_EQ(facade.ProtocolName(), "");
}

TEST_F(FacadeTest, ConnectRunsWithLoweredBudgetAndLogs)
{
    facade.SetPort("P1");
    facade.SetRowSize(40);
    bool notified = false;
    facade.SetOnConnected([&](QObject *sender) { notified = sender == &facade; });
    ASSERT_TRUE(facade.Connect());
    EXPECT_TRUE(facade.Connected());
    EXPECT_TRUE(notified);
    // Connecting runs with 30 polls; once connected the driver is left at 240. The row size set
    // beforehand reaches the driver.
    EXPECT_EQ(script.pollsWhileConnecting, 30);
    EXPECT_EQ(Driver()->WaitPolls(), 240);
    EXPECT_EQ(Driver()->RowSize(), 40);
    EXPECT_EQ(Log(), (QStringList{"[FISCALIZER] Destroying Printer", "[FISCALIZER] Create Printer",
                                  "[FISCALIZER] Connect Thermal on port: P1",
                                  "[FISCALIZER] Connect finished"}));
    EXPECT_EQ(facade.ReadCash(), 12.5);
    EXPECT_EQ(facade.Checkout(), 0);
}

// A timer due at 20 ms during a 200 ms connect has not fired when Connect returns. It fires only
// when the test handles events afterwards, so firedInside stays false.
TEST_F(FacadeTest, NothingElseRunsWhileItConnects)
{
    // The connection blocks its thread: a timer (a queued request) due
    // meanwhile runs after it, never inside it.
    script.connectDelayMs = 200;
    facade.SetPort("P1");
    bool firedInside = false, fired = false;
    bool connecting = true;
    QTimer::singleShot(20, [&] {
        fired = true;
        firedInside = connecting;
    });
    ASSERT_TRUE(facade.Connect());
    connecting = false;
    EXPECT_FALSE(fired);
    QCoreApplication::processEvents();
    QThread::msleep(30);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);
    EXPECT_FALSE(firedInside);
    EXPECT_EQ(script.attempts.size(), 1);
}

TEST_F(FacadeTest, PaymentIsRoundedHalfAwayFromZero)
{
    facade.SetPort("P1");
    ASSERT_TRUE(facade.Connect());
    for (double v : {12.345, 12.344, -1.005, 0.005, 7.0})
        facade.Payment(pmCash, "Gotowka", v);
    EXPECT_EQ(script.payments, (QList<double>{12.35, 12.34, -1.01, 0.01, 7.0}));
}

TEST_F(FacadeTest, CloseReceiptDisconnectsWhetherItWorkedOrNot)
{
    bool disconnected = false;
    facade.SetOnDisconnected([&](QObject *) { disconnected = true; });
    facade.SetPort("P1");
    ASSERT_TRUE(facade.Connect());
    facade.BeginReceipt("");
    EXPECT_EQ(facade.CloseReceipt("S"), "R/17");
    // The close itself runs with 90 polls. Afterwards the facade is disconnected, its printer is
    // gone and OnDisconnected has fired.
    EXPECT_EQ(script.pollsWhileClosing, 90);
    EXPECT_FALSE(facade.Connected());
    EXPECT_EQ(facade.Printer(), nullptr);
    EXPECT_TRUE(disconnected);

    // On the failing path too the connection ends, and the error text reaches the log with the
    // facade's prefix.
    script.closeFails = true;
    ASSERT_TRUE(facade.Connect());
    try {
        facade.CloseReceipt("S");
        FAIL() << "closing should raise";
    } catch (const EFiscalError &e) {
        EXPECT_EQ(e.Message(), "1037: (1037) Brak papieru");
    }
    EXPECT_FALSE(facade.Connected());
    EXPECT_TRUE(Log().contains("[FISCALIZER] 1037: (1037) Brak papieru"));  // through PrinterError
}

// Unlike a receipt, closing an invoice leaves the facade connected.
TEST_F(FacadeTest, CloseInvoiceKeepsTheConnection)
{
    facade.SetPort("P1");
    ASSERT_TRUE(facade.Connect());
    EXPECT_EQ(facade.CloseInvoice("F/3"), "F/3");
    EXPECT_TRUE(facade.Connected());
}

// Setting a value equal to the current one keeps the connection. A changed protocol or port drops
// it, but the driver stays until the next Connect or Disconnect.
TEST_F(FacadeTest, SettingsChangesDropTheConnection)
{
    facade.SetPort("P1");
    ASSERT_TRUE(facade.Connect());
    facade.SetProtocol(fpThermal);                   // same value: still connected
    EXPECT_TRUE(facade.Connected());
    facade.SetPort("P1");
    EXPECT_TRUE(facade.Connected());
    facade.SetProtocol(fpPosnet);
    EXPECT_FALSE(facade.Connected());
    EXPECT_NE(facade.Printer(), nullptr);            // until the next Connect or Disconnect
    // The comma expression sets anyAnswers first, so the Posnet driver connects on P1. The next
    // port change then reaches that driver.
    ASSERT_TRUE((script.anyAnswers = true, facade.Connect()));
    facade.SetPort("P2");
    EXPECT_FALSE(facade.Connected());
    EXPECT_EQ(Driver()->Port(), "P2");
}

// The valid range is 0 to 9. A refused value raises an error and leaves the earlier 3 in place.
TEST_F(FacadeTest, InvoiceCopiesOutOfRangeIsRefusedAndKeepsTheValue)
{
    facade.SetInvoiceCopies(3);
    for (int bad : {-1, 10}) {
        try {
            facade.SetInvoiceCopies(bad);
            FAIL() << bad;
        } catch (const EFiscalError &e) {
            EXPECT_EQ(e.Message(), "invoice copies value out of range (0-9)");
        }
    }
    EXPECT_EQ(facade.InvoiceCopies(), 3);
}

// Protocols form the outer loop and ports the inner one. Detection stops at the first answer,
// Posnet on COM3, the fourth attempt. It reports that pair and stays connected with it as the
// settings.
TEST_F(FacadeTest, DetectionTriesEveryPortOfAProtocolBeforeTheNextProtocol)
{
    script.answers = {fpPosnet, "COM3"};
    facade.SetDeviceSource([] { return QStringList{"COM1", "COM3"}; });
    QPair<TFiscalProtocol, QString> found{fpEmar, ""};
    facade.SetOnDetectPrinterSettings([&](TFiscalProtocol p, const QString &port) { found = {p, port}; });
    ASSERT_TRUE(facade.DetectPrinterSettings());
    using A = QPair<TFiscalProtocol, QString>;
    EXPECT_EQ(script.attempts, (QList<A>{{fpThermal, "COM1"}, {fpThermal, "COM3"},
                                         {fpPosnet, "COM1"}, {fpPosnet, "COM3"}}));
    EXPECT_EQ(found, (A{fpPosnet, "COM3"}));
    EXPECT_TRUE(facade.Connected());
    EXPECT_EQ(facade.Protocol(), fpPosnet);
    EXPECT_EQ(facade.Port(), "COM3");
}

// With no answer, every protocol is tried on both ports: 6 times 2 gives 12 attempts. The last
// pair tried, Emar on COM5, is left as the settings.
TEST_F(FacadeTest, DetectionWithoutAnAnswerTriesAllAndKeepsTheLast)
{
    script.answers = {fpThermal, "nowhere"};
    // Port names as Windows has them: there the list keeps only "com" names.
    facade.SetDeviceSource([] { return QStringList{"COM2", "COM5"}; });
    EXPECT_FALSE(facade.DetectPrinterSettings());
    EXPECT_EQ(script.attempts.size(), 12);
    EXPECT_EQ(facade.Protocol(), fpEmar);
    EXPECT_EQ(facade.Port(), "COM5");

    script.attempts.clear();
    facade.SetDeviceSource([] { return QStringList{}; });
    // An empty device list makes detection fail without a single attempt.
    EXPECT_EQ(facade.EnumDevices().Count(), 0);
    EXPECT_FALSE(facade.DetectPrinterSettings());
    EXPECT_TRUE(script.attempts.isEmpty());
}

// Each line is the ordinal, '=', then the name. Values looks a name up by its ordinal as the key.
TEST_F(FacadeTest, ProtocolsAreListedByOrdinal)
{
    const TStringListRecord list = facade.EnumProtocols();
    ASSERT_EQ(list.Count(), 6);
    EXPECT_EQ(list.Lines(0), "0=Thermal");
    EXPECT_EQ(list.Lines(2), "2=Novitus XML");
    EXPECT_EQ(list.Values("5"), "Emar");
}

// Registering an empty factory removes the driver. Connect then fails before any attempt and logs
// the protocol's name.
TEST_F(FacadeTest, ProtocolWithoutDriverFailsToConnect)
{
    RegisterPrinterClass(fpFarex, {});
    EXPECT_FALSE(PrinterClassRegistered(fpFarex));
    facade.SetProtocol(fpFarex);
    facade.SetPort("P1");
    script.anyAnswers = true;
    EXPECT_FALSE(facade.Connect());
    EXPECT_TRUE(Log().contains("[FISCALIZER] No driver for protocol Farex"));
    EXPECT_TRUE(script.attempts.isEmpty());
}

// fails throws before acceptance, with no number and no warning. acceptThenFail returns
// closeNumber, or readNumber read again when closeNumber is empty, and sets a warning. An empty
// number from a plain close also warns.
TEST_F(FacadeTest, AcceptedCloseIsPrintedWhateverFailsAfterIt)
{
    // Once the printer accepted the close the document is printed: what fails
    // later is a warning, and the number is read again when it was not.
    const struct {
        const char *what;
        bool fails, acceptThenFail;
        QString closeNumber, readNumber;
        bool thrown;
        QString number;
        bool warning;
    } cases[] = {
        {"plain", false, false, "R/17", "", false, "R/17", false},
        {"refused before the close", true, false, "", "R/9", true, "", false},
        {"footer failed, number read again", false, true, "", "R/18", false, "R/18", true},
        {"footer failed, no number", false, true, "", "", false, "", true},
        {"no number given", false, false, "", "", false, "", true},
    };
    // Each case ends disconnected, so each reconnects. Only the four fields are set again, since
    // no case here sends a close that could leave closeSent behind.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script.closeFails = c.fails;
        script.acceptThenFail = c.acceptThenFail;
        script.closeNumber = c.closeNumber;
        script.readNumber = c.readNumber;
        facade.SetPort("P1");
        ASSERT_TRUE(facade.Connect());
        facade.BeginReceipt("");
        bool thrown = false;
        QString number;
        try {
            number = facade.CloseReceipt("S");
        } catch (const EFiscalError &) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(!facade.CloseWarning().isEmpty(), c.warning) << facade.CloseWarning().toStdString();
        EXPECT_FALSE(facade.Connected());
    }
}

// A higher counter means printed, with the new number. The same counter means failed, keeping the
// original message. Anything else is unknown. 99 to 100 counts as forward because the numbers
// compare by value, not as text.
TEST_F(FacadeTest, UnconfirmedCloseIsSettledByThePrintersCounter)
{
    // The close went out and its answer never came: the printer's last
    // number, against the one read before the document began, decides.
    enum Outcome { Printed, Failed, Unknown };
    const struct {
        const char *what;
        bool reconnectFails;
        QString before, after;
        Outcome outcome;
        QString number;
    } cases[] = {
        {"printed meanwhile", false, "56", "57", Printed, "57"},
        {"not printed", false, "56", "56", Failed, ""},
        {"printer not to be reached again", true, "56", "57", Unknown, ""},
        {"counter unreadable", false, "56", "", Unknown, ""},
        {"no number before the document", false, "", "57", Unknown, ""},
        // A printer that lost its memory reads lower: that proves nothing.
        {"counter went back", false, "56", "0", Unknown, ""},
        {"counter went back, not printed", false, "56", "3", Unknown, ""},
        {"counter past a power of ten", false, "99", "100", Printed, "100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Reset per case, because closeSent and the connect count carry over from the previous
        // one.
        script = Script();
        script.closeUnconfirmed = true;
        script.reconnectFails = c.reconnectFails;
        script.readNumber = c.before;
        script.numberAfterPrint = c.after;
        facade.SetPort("P1");
        ASSERT_TRUE(facade.Connect());
        facade.BeginReceipt("");
        Outcome outcome = Printed;
        QString number;
        try {
            number = facade.CloseReceipt("S");
        } catch (const EOutcomeUnknown &) {
            outcome = Unknown;
        } catch (const EFiscalError &e) {
            outcome = Failed;
            EXPECT_EQ(e.Message(), "Transmission error");
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(number, c.number);
        if (c.outcome == Printed)
            EXPECT_TRUE(facade.CloseWarning().contains("nie potwierdziła")) << facade.CloseWarning().toStdString();
        // Settled on a new connection, which cancels what the printer still
        // held; one that fails is tried three times.
        EXPECT_EQ(script.attempts.size(), c.reconnectFails ? 4 : 2);
    }
}

// A refusal is believed only when the counter stayed the same, and EPrinterRefused then carries
// the printer's code 9. A higher counter turns it into printed, with the refusal text in the
// warning.
TEST_F(FacadeTest, RefusalAfterTheCloseIsCheckedAgainstTheCounter)
{
    // The close went out and a refusal came back (its own answer or the
    // error query after it): believed only when the counter did not move.
    enum Outcome { Printed, Refused, Unknown };
    const struct {
        const char *what;
        QString before, after;
        Outcome outcome;
        QString number;
    } cases[] = {
        {"printed all the same", "56", "57", Printed, "57"},
        {"really refused", "56", "56", Refused, ""},
        {"counter went back", "56", "1", Unknown, ""},
        {"counter unreadable", "56", "", Unknown, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script = Script();
        script.closeRefusedAfter = true;
        script.readNumber = c.before;
        script.numberAfterPrint = c.after;
        facade.SetPort("P1");
        ASSERT_TRUE(facade.Connect());
        facade.BeginReceipt("");
        Outcome outcome = Printed;
        QString number;
        try {
            number = facade.CloseReceipt("S");
        } catch (const EOutcomeUnknown &) {
            outcome = Unknown;
        } catch (const EPrinterRefused &e) {
            outcome = Refused;
            EXPECT_EQ(e.Code(), 9);
            EXPECT_EQ(e.Message(), "(9) Błąd operacji wejścia/wyjścia");
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(number, c.number);
        if (c.outcome == Printed)
            EXPECT_TRUE(facade.CloseWarning().contains("(9) Błąd operacji wejścia/wyjścia"))
                << facade.CloseWarning().toStdString();
        // Nothing is cancelled on the refusal itself: a receipt the printer
        // printed cannot be, and one it still holds goes with the new
        // connection that reads the counter.
        EXPECT_FALSE(script.calls.contains("Cancel")) << script.calls.join(',').toStdString();
        // Two connections: the one that sent the close and the one that reads the counter.
        EXPECT_EQ(script.attempts.size(), 2);
    }
}

// cmForward only when both values are numbers and the second is higher. Leading zeros and spaces
// around the digits do not count. A 21-digit number still compares. Text that is not a number is
// unchanged when identical and unsettled otherwise, as is an empty or lower value.
TEST(CounterMoveTest, OnlyAHigherNumberIsAMove)
{
    const struct {
        const char *before, *after;
        TCounterMove move;
    } cases[] = {
        {"56", "57", cmForward},      {"56", "56", cmUnchanged}, {"56", "55", cmUnsettled},
        {"56", "0", cmUnsettled},     {"", "1", cmUnsettled},    {"56", "", cmUnsettled},
        {"9", "10", cmForward},       {"0099", "100", cmForward}, {" 7 ", "7", cmUnchanged},
        {"007", "7", cmUnchanged},    {"123456789012345678901", "123456789012345678902", cmForward},
        {"R/1", "R/1", cmUnchanged},  {"R/1", "R/2", cmUnsettled}, {"5", "R/6", cmUnsettled},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CounterMove(c.before, c.after), c.move) << c.before << " -> " << c.after;
}

// The stale input changes only the first-document case: "OK" with no number before gives printed
// at 1, while nothing on the line leaves it unknown. Otherwise the counter decides as in the
// earlier tables.
TEST_F(FacadeTest, LateAnswerOfTheCloseOnTheLineIsEvidence)
{
    // What a serial line still delivered to the settling connection: the
    // close's own late answer. A confirmation settles a first document (no
    // number before it); it never outweighs a counter that did not move; a
    // refusal is checked against the counter like any other.
    enum Outcome { Printed, Refused, Unknown };
    const struct {
        const char *what;
        QByteArray stale;
        QString before, after;
        Outcome outcome;
        QString number;
    } cases[] = {
        {"confirmed, first document", "OK", "", "1", Printed, "1"},
        {"confirmed, counter moved", "OK", "56", "57", Printed, "57"},
        {"confirmed, counter still", "OK", "56", "56", Unknown, ""},
        {"confirmed, counter went back", "OK", "56", "3", Unknown, ""},
        {"nothing on the line, first document", "", "", "1", Unknown, ""},
        {"refused, counter still", "REFUSED", "56", "56", Refused, ""},
        {"refused, counter moved", "REFUSED", "56", "57", Printed, "57"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script = Script();
        script.closeUnconfirmed = true;
        script.staleOnReconnect = c.stale;
        script.readNumber = c.before;
        script.numberAfterPrint = c.after;
        facade.SetPort("P1");
        ASSERT_TRUE(facade.Connect());
        facade.BeginReceipt("");
        Outcome outcome = Printed;
        QString number;
        try {
            number = facade.CloseReceipt("S");
        } catch (const EOutcomeUnknown &) {
            outcome = Unknown;
        } catch (const EPrinterRefused &e) {
            outcome = Refused;
            // 27 comes from the late answer CloseAnswerIn decoded, not from the close's own
            // exception.
            EXPECT_EQ(e.Code(), 27);
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(number, c.number);
    }
}

} // namespace
