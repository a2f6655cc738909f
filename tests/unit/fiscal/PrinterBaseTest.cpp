// The driver base: text normalisation, number formatting, document state
// and the two-step rounding of its totals.
#include "fiscal/FiscalPrinter.h"

#include <gtest/gtest.h>

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
// PrintTo sits in Qt's namespace so that GoogleTest finds it by argument-dependent lookup whenever
// it prints a QString. Without it, a failed comparison would show raw object bytes instead of the
// quoted text.
QT_END_NAMESPACE

using namespace velmora;

namespace {

// Lifts the protected totals, lists and UpdatePrecision to public so the tests can read them
// directly, and gives CancelReceipt an empty body.
class BasePrinter : public TvlFiscalPrinter {
public:
    using TvlFiscalPrinter::CashTotal;
    using TvlFiscalPrinter::ChangeTotal;
    using TvlFiscalPrinter::DocumentTotal;
    using TvlFiscalPrinter::fInContainers;
    using TvlFiscalPrinter::fOutContainers;
    using TvlFiscalPrinter::fPayments;
    using TvlFiscalPrinter::fProducts;
    using TvlFiscalPrinter::InContainersTotal;
    using TvlFiscalPrinter::OutContainersTotal;
    using TvlFiscalPrinter::PaymentsTotal;
    using TvlFiscalPrinter::ProductsTotal;
    using TvlFiscalPrinter::UpdatePrecision;
    void CancelReceipt() override {}
};

// A driver that replaces AddPayment: Payment must reach it.
class PaymentPrinter : public BasePrinter {
public:
    // Every Value handed to AddPayment, in call order.
    QList<double> seen;
    // Records the value and then forwards it, so Payment's route through the virtual AddPayment
    // can be seen from outside.
    void AddPayment(TPaymentMethod Method, const QString &Name, double Value, double Rate) override
    {
        seen << Value;
        // Without this forwarding, fPayments would stay empty and the count check in
        // PaymentRunsTheDriversAddPayment would fail.
        TvlFiscalPrinter::AddPayment(Method, Name, Value, Rate);
    }
};

TEST(CleanText, ReducesToSafeAsciiAndCutsToRowSize)
{
    struct Case { QString text; bool truncate; int rowSize; QString expected; };
    // Folding rules shown by the rows. Polish letters become their ASCII base letter. Punctuation
    // such as / " ' ( ) [ ] { } ? ! , ; : % * = + is dropped, while _ - . and tab, CR and LF stay.
    // A character with no ASCII form becomes '?' and is then dropped. With truncate, the text is
    // cut to rowSize before outer blanks are stripped, so "   abc" at 4 gives "   a" and then "a".
    // Width 0 gives an empty text.
    const Case cases[] = {
        {"Milk 3,2% 1l", true, 30, "Milk 32 1l"},
        {"Milk 3,2% 1l", true, 4, "Milk"},
        {"Milk 3,2% 1l", true, 0, ""},
        {" a ", false, 30, " a "},
        {" a ", true, 30, "a"},
        {" a ", true, -1, " a "},                      // negative width: no cut, no strip
        {"Zażółć gęślą jaźń", true, 30, "Zazolc gesla jazn"},
        {"ĄĆĘŁŃÓŚŹŻ", false, 30, "ACELNOSZZ"},
        {"a/b\"c'(d)[e]{f}?!,;:%*=+", false, 30, "abcdef"},
        {"x_y-z.1\t2\r\n", false, 30, "x_y-z.1\t2\r\n"},
        {"漢 5", true, 30, "5"},                        // no ASCII form: '?' then dropped
        {"abcdef   ", true, 5, "abcde"},
        {"   abc", true, 4, "a"},                       // cut first, then strip
    };
    // One printer serves every row; each row sets its own width before cleaning, so no row depends
    // on the one before it.
    BasePrinter p;
    for (const Case &c : cases) {
        p.SetRowSize(c.rowSize);
        EXPECT_EQ(p.CleanText(c.text, c.truncate), c.expected)
            << c.text.toStdString() << " / " << c.rowSize;
    }
}

TEST(FormatDecimal, FixedDecimalsWithPointAndHalvesAwayFromZero)
{
    struct Case { int digits; double value; const char *expected; };
    // Halves go away from zero even where the double lies just below the half, as with 1.005
    // giving "1.01". -0.001 gives "0.00" with no minus sign. Negative digits act as 0, so 7.6
    // gives "8". Large values keep every integer digit with no exponent.
    const Case cases[] = {
        {2, 4.5, "4.50"},      {2, 0, "0.00"},         {2, 1234567.891, "1234567.89"},
        {2, 1.005, "1.01"},    {2, 2.675, "2.68"},     {2, -1.005, "-1.01"},
        {2, 0.125, "0.13"},    {2, -0.001, "0.00"},    {2, 0.995, "1.00"},
        {2, 99.995, "100.00"}, {3, 1.5, "1.500"},      {0, 2.5, "3"},
        {0, -2.5, "-3"},       {0, 0.4, "0"},          {4, 12.34565, "12.3457"},
        {2, 1e-9, "0.00"},     {-1, 7.6, "8"},         {2, 123456789012.345, "123456789012.35"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatDecimal(c.digits, c.value), QString(c.expected)) << c.value;
}

TEST(Totals, TwoStepRoundingOfPaymentsAndDocument)
{
    // Payments go in through Payment and products through AddProduct, then one Discount. The four
    // expected totals are cash payments only, all payments, the document, and change, which is
    // payments minus document.
    struct Case {
        QList<TPayment> payments;
        QList<double> products;
        QString discountName;
        double discount;
        double cash, paid, document, change;
    };
    // Payments are cut toward zero to hundredths, so 50 + 20.456 gives 70.45. The products' sum is
    // cut to hundredths first and any discount is taken off after that: 19.999 becomes 19.99, then
    // 19.49. Change goes negative when underpaid: 5 − 10.00 (10.005 cut) gives −5.00, and 20 −
    // 12.34 gives 7.66.
    const Case cases[] = {
        {{{"Gotowka", pmCash, 50}, {"Karta", pmCard, 20.456}}, {70.45}, "", 0, 50.00, 70.45, 70.45, 0},
        {{{"a", pmCash, 10.005}, {"b", pmCash, 5.0}}, {15}, "", 0, 15.00, 15.00, 15.00, 0},
        {{}, {19.999}, "Rabat", 0.50, 0, 0, 19.49, -19.49},
        {{}, {19.999}, "", 0.50, 0, 0, 19.99, -19.99},       // nameless discount not given
        {{}, {19.999}, "Rabat", 0, 0, 0, 19.99, -19.99},     // zero discount not given
        {{{"c", pmCash, 20}}, {12.3456}, "", 0, 20, 20, 12.34, 7.66},
        {{{"c", pmCash, 5}}, {10, 0.005}, "", 0, 5, 5, 10.00, -5.00},
        {{{"c", pmCash, -3.339}}, {}, "", 0, -3.33, -3.33, 0, -3.33},   // cut toward zero
    };
    for (const Case &c : cases) {
        // A fresh printer for each row, so totals never carry from one case to the next.
        BasePrinter p;
        for (const TPayment &pay : c.payments)
            p.Payment(pay.Method, pay.Name, pay.Value, 0);
        // Quantity 1 with price and value both v. The last argument false marks a normal line, not
        // a storno.
        for (double v : c.products)
            p.AddProduct("x", 1, "szt", 23.0, v, v, {}, {}, 0, false);
        // Discount is called in every row, so the zero and nameless rows show that such a discount
        // leaves the document total untouched.
        p.Discount(c.discount, c.discountName);
        EXPECT_DOUBLE_EQ(p.CashTotal(), c.cash);
        EXPECT_DOUBLE_EQ(p.PaymentsTotal(), c.paid);
        EXPECT_DOUBLE_EQ(p.DocumentTotal(), c.document);
        EXPECT_DOUBLE_EQ(p.ChangeTotal(), c.change);
    }
}

TEST(Document, AStornoLineTakesItsValueOffTheDocument)
{
    BasePrinter p;
    p.AddProduct("Chleb", 2, "szt", 8.0, 4.5, 9.0, {}, {}, 0, false);
    p.AddProduct("Mleko", 1, "szt", 'B', 3.2, 3.2, {}, {}, 0, false);
    // The storno line is stored with quantity −1 and value −4.5. The total becomes 9.0 + 3.2 − 4.5
    // = 7.7.
    p.AddProduct("Chleb", 1, "szt", 8.0, 4.5, 4.5, {}, {}, 0, true);
    EXPECT_DOUBLE_EQ(p.DocumentTotal(), 7.7);
    ASSERT_EQ(p.fProducts.Count(), 3);
    EXPECT_EQ(p.fProducts[2], (TContainer{"Chleb", -1, 4.5, -4.5}));
}

TEST(Document, ContainersGoToTheirListAndStornoRemovesTheFirstMatch)
{
    BasePrinter p;
    // A negative quantity goes to the in-list with its sign dropped, so −2 is stored as 2.
    p.AddContainer("Crate", -2, 1.5);
    ASSERT_EQ(p.fInContainers.Count(), 1);
    EXPECT_EQ(p.fInContainers[0], (TContainer{"Crate", 2, 1.5, 0}));
    p.AddContainer("Crate", 0, 1.5);                 // 0 counts as taken back
    EXPECT_EQ(p.fInContainers.Count(), 2);
    // Positive quantities go to the out-list. Two crates of 2 at 1.5 give 6.0, and the in-list
    // gives 2·1.5 + 0·1.5 = 3.0.
    p.AddContainer("Crate", 2, 1.5);
    p.AddContainer("Crate", 2, 1.5);
    EXPECT_EQ(p.fOutContainers.Count(), 2);
    EXPECT_DOUBLE_EQ(p.OutContainersTotal(), 6.0);
    EXPECT_DOUBLE_EQ(p.InContainersTotal(), 3.0);

    // Only one of the two equal out-entries is removed; a storno must match name, quantity and
    // price.
    p.StornoContainer("Crate", 2, 1.5);
    EXPECT_EQ(p.fOutContainers.Count(), 1);
    p.StornoContainer("Crate", 3, 1.5);              // matches nothing
    p.StornoContainer("Box", 2, 1.5);
    EXPECT_EQ(p.fOutContainers.Count(), 1);
    EXPECT_EQ(p.fInContainers.Count(), 2);
    // The negative quantity searches the in-list, where the entry was stored as 2; the
    // zero-quantity entry remains.
    p.StornoContainer("Crate", -2, 1.5);
    EXPECT_EQ(p.fInContainers.Count(), 1);
    EXPECT_EQ(p.fInContainers[0].Qty, 0);
}

TEST(Document, BeginClearsTheLastDocumentAndNamesAreCleaned)
{
    BasePrinter p;
    p.AddProduct("Chleb żytni, 500g", 1, "szt", 'A', 4.5, 4.5, {}, {}, 0, false);
    p.Payment(pmCash, "Gotówka", 4.5, 0);
    p.Discount(1, "Rabat 10%");
    p.AdditionalLine("Dziękujemy!");
    p.AddContainer("Skrzynka", 1, 2);
    ASSERT_EQ(p.fProducts.Count(), 1);
    // Names are cleaned as they are added: the Polish letter is folded and the comma dropped.
    EXPECT_EQ(p.fProducts[0].Name, "Chleb zytni 500g");
    EXPECT_EQ(p.fPayments[0].Name, "Gotowka");
    // Starting a receipt empties every list of the last document and resets its total to 0.
    p.BeginReceipt("123-456-32-18", false);
    EXPECT_EQ(p.fProducts.Count(), 0);
    EXPECT_EQ(p.fPayments.Count(), 0);
    EXPECT_EQ(p.fOutContainers.Count(), 0);
    EXPECT_DOUBLE_EQ(p.DocumentTotal(), 0);
}

TEST(Document, PaymentRunsTheDriversAddPayment)
{
    PaymentPrinter p;
    p.Payment(pmCard, "Karta", 12.5, 0);
    // Exactly one call reached the override, carrying the payment's value.
    EXPECT_EQ(p.seen, QList<double>{12.5});
    EXPECT_EQ(p.fPayments.Count(), 1);
}

TEST(Document, PrecisionFollowsTheLongestQuantityAndNeverDrops)
{
    BasePrinter p;
    // Precision is the largest number of decimals seen: 2.0 gives 0, 1.5 gives 1, 0.25 gives 2.
    for (double q : {2.0, 1.5, 0.25})
        p.UpdatePrecision(q);
    EXPECT_EQ(p.FloatPrecision(), 2);
    p.UpdatePrecision(0.125);
    EXPECT_EQ(p.FloatPrecision(), 3);
    p.UpdatePrecision(1.5);
    // A product with fewer decimals leaves the precision at 3.
    p.AddProduct("x", 2.0, "kg", 8.0, 1, 2, {}, {}, 0, false);
    EXPECT_EQ(p.FloatPrecision(), 3);
    // StornoProduct also feeds precision: 1.2345 raises it to 4.
    p.StornoProduct("x", 1.2345, "kg", 8.0, 1, 1, {}, {}, 0);
    EXPECT_EQ(p.FloatPrecision(), 4);
}

TEST(Document, CashierAndInvoiceTextsAreCleaned)
{
    BasePrinter p;
    p.SetRowSize(8);
    // Folded to "  Lukasz Wisniewski", cut to eight characters as "  Lukasz", then stripped.
    p.CashierLogIn(3, "  Łukasz Wiśniewski ");     // cut to 8, then stripped
    EXPECT_EQ(p.Cashier(), "Lukasz");
    EXPECT_EQ(p.Checkout(), 3);
    // Logging out clears the cashier and the checkout number whatever arguments are passed.
    p.CashierLogOut(7, "x");
    EXPECT_EQ(p.Cashier(), "");
    EXPECT_EQ(p.Checkout(), 0);
    p.SetAddress("ul. Długa 5/7, Łódź");              // no cut for invoice data
    EXPECT_EQ(p.Address(), "ul. Dluga 57 Lodz");
    // Letters, digits and spaces pass through cleaning unchanged.
    p.SetAccountNumber("PL 12 3456");
    EXPECT_EQ(p.AccountNumber(), "PL 12 3456");
}

TEST(Document, AbstractOperationsThrow)
{
    BasePrinter p;
    // The base class has no device behind these operations, so they raise EAbstractError. The ID
    // getters answer with empty text instead, and Markup does nothing.
    EXPECT_THROW(p.OpenDrawer(), EAbstractError);
    EXPECT_THROW(p.ReadCash(), EAbstractError);
    EXPECT_THROW(p.SendCommand("x", true), EAbstractError);
    EXPECT_THROW(p.CloseReceipt("", 0), EAbstractError);
    EXPECT_EQ(p.GetReceiptID(), "");
    EXPECT_EQ(p.GetInvoiceID(), "");
    EXPECT_NO_THROW(p.Markup(5, "x"));
}

TEST(Link, PortChoosesTcpOrSerial)
{
    struct Case { QString port; bool network; QString host; quint16 tcpPort; QString ip; };
    // A host:port whose host looks numeric counts as network; "printer:9100" does not. IP()
    // returns the part before the colon as written, untrimmed, even for a serial name.
    // ParseNetworkPort trims the host and leaves the port 0 when it is not a number or exceeds
    // 65535, as with 70000.
    const Case cases[] = {
        {"10.0.0.5:6001", true, "10.0.0.5", 6001, "10.0.0.5"},
        {"10.0.0.5:abc", true, "10.0.0.5", 0, "10.0.0.5"},
        {" 192.168.1.50 : 9100 ", true, "192.168.1.50", 9100, " 192.168.1.50 "},
        {"10.0.0.5:70000", true, "10.0.0.5", 0, "10.0.0.5"},
        {"printer:9100", false, "", 0, "printer"},
        {"COM3", false, "", 0, ""},
        {"/dev/ttyUSB0", false, "", 0, ""},
    };
    for (const Case &c : cases) {
        BasePrinter p;
        p.SetPort(c.port);
        EXPECT_EQ(p.Network(), c.network) << c.port.toStdString();
        EXPECT_EQ(p.IP(), c.ip) << c.port.toStdString();      // before the link exists
        QString host;
        quint16 tcpPort = 0;
        // Non-network rows keep the empty host and port 0 set above.
        if (c.network)
            TvlFiscalPrinter::ParseNetworkPort(c.port, host, tcpPort);
        EXPECT_EQ(host, c.host) << c.port.toStdString();
        EXPECT_EQ(tcpPort, c.tcpPort) << c.port.toStdString();
        // SetPort only records the port; no link is opened.
        EXPECT_FALSE(p.Connected());
    }
}

TEST(Reports, NewRecordIsEmptyAndOwnsItsTotalizers)
{
    TFiscalDailyReport report;
    EXPECT_EQ(report.Totalizers().Count(), 0);
    // A new report starts with no totalizers, zero sums and counts, and an empty number.
    EXPECT_EQ(report.ReceiptSale(), Currency{});
    EXPECT_EQ(report.CanceledRecepitCount(), 0);
    EXPECT_EQ(report.No(), "");
    // Add creates the totalizer inside the collection and returns a pointer to it, so settings
    // made through the pointer show up in Items.
    TTotalizer *a = report.Totalizers().Add();
    a->SetName("A");
    a->SetRate(23);
    a->SetReceiptSale(Currency::FromDouble(123.45));
    report.Totalizers().Add()->SetName("B");
    ASSERT_EQ(report.Totalizers().Count(), 2);
    EXPECT_EQ(report.Totalizers().Items(0)->Name(), "A");
    // FromDouble(123.45) equals FromRaw(1234500), which is 123.45 × 10000.
    EXPECT_EQ(report.Totalizers().Items(0)->ReceiptSale(), Currency::FromRaw(1234500));
    EXPECT_EQ(report.Totalizers().Items(1)->Rate(), 0);
    // An index past the end yields nullptr rather than failing.
    EXPECT_EQ(report.Totalizers().Items(2), nullptr);
}

TEST(WaitBudget, EachPrinterKeepsItsOwnAndEachPhaseItsPart)
{
    BasePrinter a, b;
    // An untouched printer starts with 240 polls.
    EXPECT_EQ(a.WaitPolls(), 240);
    a.SetWaitBudget({.Polls = 100, .ConnectPolls = 7, .ClosePolls = 9, .Pause = 5});
    const std::pair<TWaitPhase, int> phases[] = {{wpConnect, 7}, {wpClose, 9}, {wpCommand, 100}};
    for (const auto &[phase, polls] : phases) {
        // Each phase selects its own count: connect 7, close 9, and command uses the general Polls
        // of 100.
        a.UseWaitPhase(phase);
        EXPECT_EQ(a.WaitPolls(), polls);
    }
    EXPECT_EQ(b.WaitPolls(), 240);          // nothing shared between printers
    b.UseWaitPhase(wpClose);
    // b's close phase keeps its own default of 90; nothing set on a reaches it.
    EXPECT_EQ(b.WaitPolls(), 90);
}

} // namespace
