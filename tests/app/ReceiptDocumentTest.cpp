// Sale documents printed through the real facade and Thermal driver on the
// virtual printer; what reached the paper is read back from its journal.
#include "SimProcess.h"

#include "engine/DocumentCheck.h"
#include "engine/ReceiptDocument.h"
#include "fiscal/Fiscalizer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QLocale>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

using namespace velmora;

// Lets a failed gtest assertion show a QString as quoted UTF-8 text. gtest uses a PrintTo overload
// for the argument's type instead of dumping the object's bytes.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Field(const QString &Name, const QString &Value)
{
    // The value is escaped and the name is not, so callers pass only plain field names. A value
    // such as "Dluga&nbsp;Nowa" is written as "Dluga&amp;nbsp;Nowa". The parser then hands the
    // engine the literal text "&nbsp;", which the invoice test expects to reach the printer as a
    // space.
    return QString("<field name=\"%1\">%2</field>").arg(Name, Value.toHtmlEscaped());
}

// Fields come out in the order given. An empty list gives "<row></row>".
QString Row(const QList<QPair<QString, QString>> &Fields)
{
    QString row = "<row>";
    for (const auto &f : Fields)
        row += Field(f.first, f.second);
    return row + "</row>";
}

QString Table(const QString &Name, const QStringList &Rows)
{
    // Rows are joined with no separator. An empty list gives a table with no rows, which the
    // "positions without rows" case needs.
    return QString("<table name=\"%1\">").arg(Name) + Rows.join("") + "</table>";
}

QString Document(const QStringList &Tables)
{
    // Tables keep the order given. The refusal tests rely on this when they put positions before
    // the header or repeat a table.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<export type=\"auto\" version=\"1\">" + Tables.join("") +
           "</export>";
}

// A receipt or invoice with one header row and the given positions.
QString Sale(const QList<QPair<QString, QString>> &Header, const QStringList &Positions)
{
    // The header is always a single row, and the header table always comes before the positions
    // table.
    return Document({Table("dk_faktury", {Row(Header)}), Table("dk_faktury_pr", Positions)});
}

// Builds one sale line from the four fields the engine reads, with the VAT rate "23" unless told
// otherwise.
QString Position(const QString &Name, const QString &Qty, const QString &Price, const QString &Vat = "23",
                 const QString &Symbol = {})
{
    QList<QPair<QString, QString>> f{{"nazwa", Name}, {"sztuk", Qty}, {"s_cena_brutto", Price}, {"stawka_vat", Vat}};
    // Only an empty symbol leaves the field out. A symbol of spaces is still written, so the
    // engine itself must treat it as blank.
    if (!Symbol.isEmpty())
        f.append({"symbol", Symbol});
    return Row(f);
}

QString Today()
{
    // The expected printer message is formatted the same way as the engine's date, in the system
    // locale's short format, so the check follows the machine's locale.
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

// Each test gets a freshly started simulator over TCP. The one fiscalizer is pointed at it, and
// Log collects the progress texts the document reports.
class ReceiptDocumentTest : public ::testing::Test {
protected:
    // Held by pointer so StartSim can replace it with a simulator started with other flags.
    // Replacing it destroys the previous one.
    std::unique_ptr<SimProcess> Sim;
    // Lives for the whole test. Only its protocol and port are reset by StartSim, so its row size
    // and connection state carry over between prints.
    TvlFiscalizer FSL;
    QStringList Log;

    // Runs once before the suite's first test, not before each one.
    static void SetUpTestSuite() { RegisterAllDrivers(); }

    // Tests that need simulator flags call StartSim again from their body.
    void SetUp() override { StartSim(); }

    void StartSim(const QStringList &Extra = {})
    {
        Sim = std::make_unique<SimProcess>("thermal", SimProcess::Link::Tcp, Extra);
        // A fatal failure only returns from this helper, leaving the port unset. In SetUp it stops
        // the test body; the simulator's error text goes into the message.
        ASSERT_TRUE(Sim->Started()) << Sim->Error().toStdString();
        FSL.SetProtocol(fpThermal);
        // Read again from each started simulator rather than kept from an earlier one.
        FSL.SetPort(Sim->Port());
    }

    // Each call builds a new document over the shared fiscalizer, so nothing but the connection
    // persists from one print to the next.
    TReceiptResult Print(const QString &Xml, const TReceiptOptions &Options = {})
    {
        TReceiptDocument doc(FSL, Options, [this](const QString &t) { Log << t; });
        return doc.Print(Xml);
    }

    // Reads the whole journal every time, in journal order. The count therefore includes every
    // matching event this simulator has logged since it started.
    QList<QJsonObject> Events(const QString &What) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : Sim->Journal())
            if (o["type"] == "event" && o["what"] == What)
                out << o;
        return out;
    }

    // The printer takes a command the driver does not wait for in its own
    // time: wait until the journal shows what is expected (or give up).
    bool Eventually(const std::function<bool()> &Condition)
    {
        // Polls for at most 10 seconds.
        QDeadlineTimer deadline(10000);
        // A condition already true returns at once, without processing any events.
        while (!Condition()) {
            if (deadline.hasExpired())
                return false;
            // Lets queued Qt work on this thread run between polls, then sleeps 20 ms.
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        return true;
    }

    QJsonObject LastDocument() const
    {
        const auto docs = Sim->Documents();
        // With no document yet recorded, the lookups that follow give undefined values, so the
        // expectations fail instead of the test crashing.
        return docs.isEmpty() ? QJsonObject{} : docs.last();
    }
};

TEST_F(ReceiptDocumentTest, OneGroszTestReceiptIsPrintedPaidByCardAndOpensTheDrawer)
{
    // The built-in test document carries id 1.
    const TReceiptResult r = Print(TReceiptDocument::TestDocument());
    ASSERT_TRUE(r.Printed) << r.Error.toStdString();
    EXPECT_EQ(r.DocumentID, "1");
    EXPECT_EQ(r.Error, "");
    const QJsonObject doc = LastDocument();
    // The message is the printer's document number, a slash and the date. For document 17, that is
    // "17/" followed by today's short-format date.
    EXPECT_EQ(r.PrinterMsg, QString::number(doc["number"].toInt()) + "/" + Today());
    EXPECT_EQ(doc["kind"], "receipt");
    EXPECT_EQ(doc["symbol"], "TEST");
    const QJsonArray lines = doc["lines"].toArray();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["name"], "Towar TEST");
    // The quantity is a JSON number, so it is compared as a double, while prices and values are
    // compared as text.
    EXPECT_EQ(lines[0]["qty"].toDouble(), 1.0);
    EXPECT_EQ(lines[0]["price"], "0.01");
    EXPECT_EQ(lines[0]["letter"], "A");
    const QJsonArray payments = doc["payments"].toArray();
    ASSERT_EQ(payments.size(), 1);
    EXPECT_EQ(payments[0]["value"], "0.01");
    EXPECT_EQ(payments[0]["name"], "platniczaONLINE");
    // Exactly one progress text is reported for a printed receipt.
    EXPECT_EQ(Log, QStringList{"Drukowanie paragonu"});
    // The facade disconnects after a receipt; the drawer still opens.
    EXPECT_TRUE(Eventually([this] { return Events("drawer opened").size() == 1; }));
}

// The cases show that letter case and the Polish diacritic do not matter, and that the word may
// sit inside a longer form. A missing field counts as card.
TEST_F(ReceiptDocumentTest, PaymentFormGotMeansCashAnythingElseCard)
{
    struct Case {
        QString form;
        bool cash;
    } cases[] = {
        {QString::fromUtf8("Gotówka"), true},
        {QString::fromUtf8("GOTÓWKA"), true},
        {"przelew/gotowka", true},
        {"Karta", false},
        {"Platnosc online", false},
        {{}, false},
    };
    for (const Case &c : cases) {
        QList<QPair<QString, QString>> header{{"id", "9"}, {"nrdok", "PA/1"}};
        // An empty form leaves the field out rather than writing it empty.
        if (!c.form.isEmpty())
            header.append({"forma_platnosci", c.form});
        // Two at 4.50 gives the single payment of 9.00 checked below.
        const TReceiptResult r = Print(Sale(header, {Position("Chleb", "2", "4.50")}));
        ASSERT_TRUE(r.Printed) << c.form.toStdString() << ": " << r.Error.toStdString();
        const QJsonArray payments = LastDocument()["payments"].toArray();
        ASSERT_EQ(payments.size(), 1) << c.form.toStdString();
        EXPECT_EQ(payments[0]["value"], "9.00") << c.form.toStdString();
        // Cash goes as method 0 with no name; card goes as method 1 named "platniczaONLINE".
        EXPECT_EQ(payments[0]["name"].toString(), c.cash ? "" : "platniczaONLINE") << c.form.toStdString();
        EXPECT_EQ(payments[0]["method"].toInt(), c.cash ? 0 : 1) << c.form.toStdString();
    }
}

TEST_F(ReceiptDocumentTest, MoneyIsFixedPointWithCommaDecimals)
{
    // 0,5 x 3,33 = 1.665: the line goes out as 1.67, and so does the payment.
    // An empty VAT rate prints at 23 %; "zw" at the printer's exempt rate.
    const TReceiptResult r = Print(Sale({{"id", "5"}, {"nrdok", "PA/5"}, {"forma_platnosci", "gotowka"}},
                                        {Position("Ser", "0,5", "3,33", ""), Position("Woda", "3", "1.99", "zw"),
                                         Position("Jajka", "10", "0,8", "8")}));
    ASSERT_TRUE(r.Printed) << r.Error.toStdString();
    const QJsonObject doc = LastDocument();
    const QJsonArray lines = doc["lines"].toArray();
    ASSERT_EQ(lines.size(), 3);
    // A comma decimal in the quantity is accepted and read as 0.5.
    EXPECT_EQ(lines[0]["qty"].toDouble(), 0.5);
    EXPECT_EQ(lines[0]["price"], "3.33");
    EXPECT_EQ(lines[0]["value"], "1.67");
    EXPECT_EQ(lines[0]["letter"], "A");
    // 3 × 1.99 = 5.97, and 10 × 0,8 = 8.00 on the next line.
    EXPECT_EQ(lines[1]["value"], "5.97");
    EXPECT_EQ(lines[1]["letter"], "E");
    EXPECT_EQ(lines[2]["value"], "8.00");
    EXPECT_EQ(lines[2]["letter"], "B");
    // The total adds the rounded line values: 1.67 + 5.97 + 8.00 = 15.64.
    EXPECT_EQ(doc["total"], "15.64");
    EXPECT_EQ(doc["payments"].toArray().at(0)["value"], "15.64");
}

TEST_F(ReceiptDocumentTest, SymbolBeforeTheNameWhenAsked)
{
    // The name and symbol carry spaces around them so the test also checks that both are trimmed.
    const QString xml = Sale({{"id", "1"}, {"nrdok", "X"}},
                             {Position("  Mleko ", "1", "3", "23", " ML1 "), Position("Kawa", "1", "20", "23", "  ")});
    // With default options, no symbol is printed and the name is trimmed.
    ASSERT_TRUE(Print(xml).Printed);
    EXPECT_EQ(LastDocument()["lines"].toArray().at(0)["name"], "Mleko");
    TReceiptOptions withSymbol;
    withSymbol.PrintSymbol = true;
    ASSERT_TRUE(Print(xml, withSymbol).Printed);
    const QJsonArray lines = LastDocument()["lines"].toArray();
    // With PrintSymbol the line reads symbol, " - " and name, both trimmed.
    EXPECT_EQ(lines[0]["name"], "ML1 - Mleko");
    EXPECT_EQ(lines[1]["name"], "Kawa");   // blank symbol
}

// The table fixes the outcomes: id_dt of 0, -1 or "abc" with id_dl 1 gives an invoice, while a
// positive id_dt, id_dl 4 or a missing id_dl gives a receipt.
TEST_F(ReceiptDocumentTest, InvoiceOrReceiptByDocumentKind)
{
    struct Case {
        QString idDt, idDl;
        QString kind;
    } cases[] = {
        {{}, {}, "receipt"},    {"0", "1", "invoice"}, {"-1", "1", "invoice"}, {"5", "1", "receipt"},
        {"0", "4", "receipt"},  {"0", {}, "receipt"},  {"abc", "1", "invoice"},
    };
    for (const Case &c : cases) {
        QList<QPair<QString, QString>> header{{"id", "3"}, {"nrdok", "FV/3"}, {"a_nip", "5260250274"},
                                              {"a_nazwa", "Firma"}, {"forma_platnosci", "przelew"}};
        if (!c.idDt.isEmpty())
            header.append({"id_dt", c.idDt});
        if (!c.idDl.isEmpty())
            header.append({"id_dl", c.idDl});
        const TReceiptResult r = Print(Sale(header, {Position("Usługa", "1", "100")}));
        // Labels failures with both values, e.g. "0/1", or "/" when both fields are left out.
        const QString what = c.idDt + "/" + c.idDl;
        ASSERT_TRUE(r.Printed) << what.toStdString() << ": " << r.Error.toStdString();
        EXPECT_EQ(LastDocument()["kind"].toString(), c.kind) << what.toStdString();
    }
}

// An invoice whose buyer fields are blank and whose street holds an escaped non-breaking space,
// paid by transfer.
TEST_F(ReceiptDocumentTest, InvoiceBuyerFallbacksAccountAndAddress)
{
    const TReceiptResult r = Print(Sale({{"id", "77"},
                                         {"id_dt", "0"},
                                         {"id_dl", "2"},
                                         {"nrdok", "FV/77"},
                                         {"a_nip", "   "},
                                         {"a_nazwa", " "},
                                         {"konto_bankowe", "PL 61 1090 1014 0000 0712 1981 2874"},
                                         {"a_ulica", "Dluga&nbsp;Nowa"},
                                         {"a_numer_budynku", "5"},
                                         {"a_kod_pocztowy", "00-001"},
                                         {"a_miejscowosc", "Warszawa"},
                                         {"termin_p_data", "2021-10-05"},
                                         {"data_sprzedazy", "2021-09-21"},
                                         {"forma_platnosci", "przelew"}},
                                        {Position("Usługa", "1", "100")}));
    ASSERT_TRUE(r.Printed) << r.Error.toStdString();
    EXPECT_EQ(r.DocumentID, "77");
    const QJsonObject doc = LastDocument();
    EXPECT_EQ(doc["kind"], "invoice");
    // A blank tax number goes out as ten zeros, and a blank buyer name as "Brak".
    EXPECT_EQ(doc["taxNo"], "0000000000");
    EXPECT_EQ(doc["customer"], "Brak");
    // Thermal prints no account line; the driver keeps what it was given.
    ASSERT_NE(FSL.Printer(), nullptr);
    EXPECT_EQ(FSL.Printer()->AccountNumber(), "Nr konta 61109010140000071219812874");   // as CleanText left it
    // All raw bytes the simulator received, searched as plain text.
    const QByteArray sent = Sim->AllBytesIn();
    // The street and building number are joined with a space once the entity is turned into a
    // space.
    EXPECT_TRUE(sent.contains("Dluga Nowa 5")) << sent.constData();
    EXPECT_TRUE(sent.contains("2021-10-05")) << sent.constData();
    EXPECT_FALSE(sent.contains("nbsp"));
    // An invoice is not paid at the printer.
    EXPECT_FALSE(sent.contains("$b"));
    // The drawer still opens once after an invoice.
    EXPECT_TRUE(Eventually([this] { return Events("drawer opened").size() == 1; }));
}

TEST_F(ReceiptDocumentTest, ShortAccountIsNotPrintedAndNamesFallBack)
{
    // There is no company name, so the first and last name fields stand in for it. The account has
    // 25 digits, one fewer than the account in the invoice test above.
    const TReceiptResult r = Print(Sale({{"id_dt", "0"},
                                         {"id_dl", "2"},
                                         {"nrdok", "FV/8"},
                                         {"a_imie", "Jan"},
                                         {"a_nazwisko", "Kowalski"},
                                         {"konto_bankowe", "1234567890123456789012345"}},
                                        {Position("Usługa", "1", "10")}));
    ASSERT_TRUE(r.Printed) << r.Error.toStdString();
    EXPECT_EQ(LastDocument()["customer"], "Jan Kowalski");
    ASSERT_NE(FSL.Printer(), nullptr);
    // The short account is dropped entirely rather than passed on.
    EXPECT_EQ(FSL.Printer()->AccountNumber(), "");
}

TEST_F(ReceiptDocumentTest, WhichRowsAndTablesAreRead)
{
    // Only the first header row counts; a second position table starts its
    // own total; a table named in capitals is skipped.
    const QString xml = Document({Table("dk_faktury", {Row({{"id", "1"}, {"nrdok", "FIRST"}}),
                                                       Row({{"id", "2"}, {"nrdok", "SECOND"}})}),
                                  Table("DK_FAKTURY_PR", {Position("Ignored", "1", "50")}),
                                  Table("dk_faktury_pr", {Position("A", "1", "2"), Position("B", "1", "3")})});
    const TReceiptResult r = Print(xml);
    ASSERT_TRUE(r.Printed) << r.Error.toStdString();
    EXPECT_EQ(r.DocumentID, "1");
    const QJsonObject doc = LastDocument();
    EXPECT_EQ(doc["symbol"], "FIRST");
    EXPECT_EQ(doc["lines"].toArray().size(), 2);
    // 2.00 + 3.00 = 5.00; the 50 in the capitals table is not counted.
    EXPECT_EQ(doc["total"], "5.00");
}

TEST_F(ReceiptDocumentTest, DocumentsThatAreNotSalesReachNoPrinter)
{
    struct Case {
        const char *what;
        QString xml;
        QString errorStart;
    } cases[] = {
        {"not xml", "<export><table", ""},
        {"empty", "", ""},
        {"no header", Document({Table("dk_faktury_pr", {Position("A", "1", "1")})}),
         "Wczytany plik nie jest paragonem"},
        {"header in capitals", Document({Table("DK_FAKTURY", {Row({{"id", "1"}})}),
                                         Table("dk_faktury_pr", {Position("A", "1", "1")})}),
         "Wczytany plik nie jest paragonem"},
        {"no positions", Document({Table("dk_faktury", {Row({{"id", "1"}})})}), "Wczytany plik nie jest paragonem"},
        {"positions without rows", Document({Table("dk_faktury", {Row({{"id", "1"}})}), Table("dk_faktury_pr", {})}),
         "Wczytany plik nie jest paragonem"},
        {"positions first", Document({Table("dk_faktury_pr", {Position("A", "1", "1")}),
                                      Table("dk_faktury", {Row({{"id", "1"}})})}),
         "Wczytany plik nie jest paragonem"},
    };
    for (const Case &c : cases) {
        // Every case runs on the same fiscalizer, so the checks after the loop cover all of them
        // together.
        const TReceiptResult r = Print(c.xml);
        EXPECT_FALSE(r.Printed) << c.what;
        EXPECT_FALSE(r.Error.isEmpty()) << c.what;
        EXPECT_TRUE(r.Error.startsWith(c.errorStart)) << c.what << ": " << r.Error.toStdString();
        EXPECT_EQ(r.PrinterMsg, "") << c.what;
    }
    // Not a single byte reached the simulator, and the fiscalizer never connected.
    EXPECT_TRUE(Sim->AllBytesIn().isEmpty());
    EXPECT_FALSE(FSL.Connected());
}

TEST_F(ReceiptDocumentTest, BadPositionsAreRefusedBeforeAnythingIsPrinted)
{
    // Each document has a good first line and one bad value; the error names
    // the row and the field, the document's id goes back with it, and the
    // printer gets no document at all.
    const QString good = Position("Chleb", "1", "4.50");
    struct Case {
        QString position;
        QString error;
    } cases[] = {
        {Position("Woda", "abc", "2"), "Pozycja 2 (Woda), pole sztuk: \"abc\" nie jest liczbą"},
        {Position("Woda", "", "2"), "Pozycja 2 (Woda), pole sztuk: brak ilości"},
        {Position("Woda", "0", "2"), "Pozycja 2 (Woda), pole sztuk: ilość musi być większa od zera (jest \"0\")"},
        {Position("Woda", "-1", "2"), "Pozycja 2 (Woda), pole sztuk: ilość musi być większa od zera (jest \"-1\")"},
        {Position("Woda", "1e30", "2"),
         "Pozycja 2 (Woda), pole sztuk: ilość \"1e30\" jest większa niż przyjmuje drukarka (999999,999)"},
        {Position("Woda", "0,3755", "2"),
         "Pozycja 2 (Woda), pole sztuk: ilość może mieć najwyżej trzy miejsca po przecinku (jest \"0,3755\")"},
        {Position("Woda", "1", "abc"), "Pozycja 2 (Woda), pole s_cena_brutto: \"abc\" nie jest liczbą"},
        {Position("Woda", "1", "-2"), "Pozycja 2 (Woda), pole s_cena_brutto: cena nie może być ujemna (jest \"-2\")"},
        {Position("Woda", "1", "1e30"),
         "Pozycja 2 (Woda), pole s_cena_brutto: cena \"1e30\" jest większa niż przyjmuje drukarka (9999999,99)"},
        {Position("Woda", "1000", "10000"),
         "Pozycja 2 (Woda): wartość pozycji 10000000,00 jest większa niż przyjmuje drukarka (9999999,99)"},
        {Position("Woda", "1", "2", "abc"),
         "Pozycja 2 (Woda), pole stawka_vat: \"abc\" nie jest stawką VAT (liczba albo \"zw\")"},
        {Position("Woda", "1", "2", "-8"),
         "Pozycja 2 (Woda), pole stawka_vat: \"-8\" nie jest stawką VAT (liczba albo \"zw\")"},
        // Only the printer knows its rates: these are found after connecting.
        {Position("Woda", "1", "2", "7"), "Pozycja 2 (Woda), pole stawka_vat: drukarka nie ma stawki 7.00 %"},
    };
    for (const Case &c : cases) {
        // The header's id 31 comes back as DocumentID even though nothing is printed.
        const TReceiptResult r = Print(Sale({{"id", "31"}, {"nrdok", "PA/31"}}, {good, c.position}));
        EXPECT_FALSE(r.Printed) << c.error.toStdString();
        EXPECT_EQ(r.Error, c.error);
        EXPECT_EQ(r.DocumentID, "31");
        EXPECT_EQ(r.PrinterMsg, "");
    }
    // Totals: nothing to pay, or more than a receipt takes.
    const struct {
        QStringList positions;
        QString error;
    } totals[] = {
        {{Position("Gratis", "1", "0"), Position("Próbka", "0.001", "0.01")},
         "Suma dokumentu wynosi 0,00: drukarka nie wydrukuje dokumentu bez wartości"},
        {{Position("A", "1", "6000000"), Position("B", "1", "4000000")},
         "Suma dokumentu 10000000,00 jest większa niż przyjmuje drukarka (9999999,99)"},
    };
    for (const auto &t : totals) {
        // A header with only an id is enough to reach the total checks.
        const TReceiptResult r = Print(Sale({{"id", "32"}}, t.positions));
        EXPECT_FALSE(r.Printed);
        EXPECT_EQ(r.Error, t.error);
        EXPECT_EQ(r.DocumentID, "32");
    }
    // The rate case connects, so some bytes may have gone out. The check is therefore that neither
    // a receipt nor a line was begun, not that the link stayed silent.
    const QByteArray sent = Sim->AllBytesIn();
    EXPECT_FALSE(sent.contains("$h")) << sent.constData();   // no receipt begun
    EXPECT_FALSE(sent.contains("$l")) << sent.constData();   // no line sent
    EXPECT_TRUE(Sim->Documents().isEmpty());
}

TEST_F(ReceiptDocumentTest, WhatThePrinterWouldRefuseIsRefusedBeforeItIsSent)
{
    // A document the printing cannot pay as one sale, or a line the printer
    // gets without a name: refused with the row and the field before the
    // printer is even connected.
    const QString header = Table("dk_faktury", {Row({{"id", "60"}, {"nrdok", "PA/60"}})});
    struct Case {
        const char *what;
        QString xml;
        QString error;
    } cases[] = {
        {"two position tables",
         Document({header, Table("dk_faktury_pr", {Position("Chleb", "1", "4.50"), Position("Mleko", "1", "3")}),
                   Table("dk_faktury_pr", {Position("Kawa", "1", "20")})}),
         "Pozycja 3 (Kawa), tabela dk_faktury_pr: druga tabela pozycji (dokument sprzedaży ma jedną tabelę "
         "dk_faktury_pr)"},
        {"a second header after the positions",
         Document({header, Table("dk_faktury_pr", {Position("Chleb", "1", "4.50")}),
                   Table("dk_faktury", {Row({{"nrdok", "PA/61"}})})}),
         QString::fromUtf8("Nagłówek, tabela dk_faktury: druga tabela nagłówka (dokument sprzedaży ma jedną tabelę "
                           "dk_faktury)")},
        {"no name", Sale({{"id", "60"}}, {Position("Chleb", "1", "4.50"), Position("", "1", "2")}),
         "Pozycja 2, pole nazwa: brak nazwy towaru"},
        {"a blank name", Sale({{"id", "60"}}, {Position(" \t ", "1", "2")}), "Pozycja 1, pole nazwa: brak nazwy towaru"},
        {"nothing left of the name once cleaned", Sale({{"id", "60"}}, {Position("Chleb", "1", "4.50"),
                                                                       Position("*** + ***", "1", "2")}),
         QString::fromUtf8("Pozycja 2 (*** + ***), pole nazwa: nazwa \"*** + ***\" nie ma żadnego znaku, który "
                           "drukarka drukuje (litery, cyfry, spacja, \"-\", \".\", \"_\")")},
    };
    for (const Case &c : cases) {
        const TReceiptResult r = Print(c.xml);
        EXPECT_FALSE(r.Printed) << c.what;
        EXPECT_EQ(r.Error, c.error) << c.what;
        EXPECT_EQ(r.DocumentID, "60") << c.what;
        EXPECT_EQ(r.PrinterMsg, "") << c.what;
    }
    EXPECT_TRUE(Sim->AllBytesIn().isEmpty()) << Sim->AllBytesIn().constData();
    EXPECT_FALSE(FSL.Connected());

    // The printer's line width cuts the name before it is cleaned of blanks:
    // known only once the printer is there, still before the receipt begins.
    FSL.SetRowSize(5);
    // With a width of 5, the name is cut to "*" and four spaces. Dropping the "*" and trimming
    // then leaves nothing.
    const TReceiptResult r = Print(Sale({{"id", "62"}}, {Position("*     Chleb", "1", "4.50")}));
    EXPECT_FALSE(r.Printed);
    EXPECT_EQ(r.Error, QString::fromUtf8("Pozycja 1 (*     Chleb), pole nazwa: nazwa przycięta do szerokości "
                                         "wiersza drukarki (5 znaków) jest pusta"));
    EXPECT_EQ(r.DocumentID, "62");
    const QByteArray sent = Sim->AllBytesIn();
    EXPECT_FALSE(sent.contains("$h")) << sent.constData();
    EXPECT_FALSE(sent.contains("$l")) << sent.constData();
    EXPECT_TRUE(Sim->Documents().isEmpty());
}

TEST_F(ReceiptDocumentTest, NumbersArePrintedAsTheyWereChecked)
{
    // An export that ends a value with a line break: checked as 4.50, so
    // printed as 4.50, not as a product given away.
    const TReceiptResult r = Print(Sale({{"id", "63"}}, {Position("Chleb", "2\n", "4.50\n", " 8 ")}));
    ASSERT_TRUE(r.Printed) << r.Error.toStdString();
    const QJsonArray lines = LastDocument()["lines"].toArray();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["qty"].toDouble(), 2.0);
    EXPECT_EQ(lines[0]["price"], "4.50");
    EXPECT_EQ(lines[0]["value"], "9.00");
    // The trimmed rate " 8 " maps to letter B, and 2 × 4.50 = 9.00.
    EXPECT_EQ(lines[0]["letter"], "B");
    EXPECT_EQ(LastDocument()["payments"].toArray().at(0)["value"], "9.00");
}

TEST_F(ReceiptDocumentTest, ExemptRateIsRefusedByAPrinterWithoutOne)
{
    // Restarts the simulator with a rate table that has no exempt slot. The first simulator, from
    // SetUp, is destroyed.
    StartSim({"--rates", "23,8,5,0,--,--,--"});
    const TReceiptResult r = Print(Sale({{"id", "40"}}, {Position("Książka", "1", "30", "zw")}));
    EXPECT_FALSE(r.Printed);
    EXPECT_EQ(r.Error, QString::fromUtf8("Pozycja 1 (Książka), pole stawka_vat: drukarka nie ma stawki zwolnionej (zw)"));
    EXPECT_EQ(r.DocumentID, "40");
    EXPECT_TRUE(Sim->Documents().isEmpty());
}

TEST_F(ReceiptDocumentTest, DocumentFileIsReadInTheEncodingItDeclares)
{
    // "Żółw ślimak": the same in ISO-8859-2 and Windows-1250 but for the "ś".
    const QByteArray iso = "\xAF\xF3\xB3w \xB6limak";
    const QByteArray win = "\xAF\xF3\xB3w \x9Climak";
    // The name bytes go in as they are, with no escaping or conversion, so the document really is
    // in the declared encoding.
    auto file = [](const char *encoding, const QByteArray &name) {
        return QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n<export>"
               "<table name=\"dk_faktury\"><row><field name=\"id\">50</field></row></table>"
               "<table name=\"dk_faktury_pr\"><row><field name=\"nazwa\">" + name +
               "</field><field name=\"sztuk\">1</field><field name=\"s_cena_brutto\">5</field></row></table>"
               "</export>";
    };
    // One document, with default options and no progress callback, is reused for every print
    // below.
    TReceiptDocument doc(FSL, {});
    for (const auto &[bytes, what] : {std::pair{file("ISO-8859-2", iso), "ISO-8859-2"},
                                      std::pair{file("windows-1250", win), "Windows-1250"},
                                      std::pair{file("UTF-8", QString::fromUtf8("Żółw ślimak").toUtf8()), "UTF-8"}}) {
        const TReceiptResult r = doc.PrintBytes(bytes);
        ASSERT_TRUE(r.Printed) << what << ": " << r.Error.toStdString();
        // Every encoding must decode to the same name, which the printer gets with the diacritics
        // removed.
        EXPECT_EQ(LastDocument()["lines"].toArray().at(0)["name"], "Zolw slimak") << what;
    }
    // Bytes that are not what the document says are refused, not printed
    // with letters missing.
    const TReceiptResult r = doc.PrintBytes(file("UTF-8", iso));
    EXPECT_FALSE(r.Printed);
    EXPECT_TRUE(r.Error.startsWith(QString::fromUtf8("Dokument sprzedaży nie jest zapisany w UTF-8"))) << r.Error.toStdString();
    // Only the three good files produced documents; the refused one added none.
    EXPECT_EQ(Sim->Documents().size(), 3);
}

TEST_F(ReceiptDocumentTest, OversizedDocumentIsRefusedBeforeParsing)
{
    TReceiptDocument doc(FSL, {});
    QString text = TReceiptDocument::TestDocument();
    // Adding MaxSaleDocumentSize spaces puts the text over the limit whatever the test document's
    // length. The spaces are one byte each in UTF-8, so the byte form is over it too.
    text += QString(MaxSaleDocumentSize, QLatin1Char(' '));
    const TReceiptResult fromText = doc.Print(text);
    EXPECT_FALSE(fromText.Printed);
    EXPECT_EQ(fromText.Error, QString::fromUtf8("Dokument sprzedaży jest za duży (najwyżej 16 MB)"));
    const TReceiptResult fromFile = doc.PrintBytes(text.toUtf8());
    EXPECT_FALSE(fromFile.Printed);
    EXPECT_EQ(fromFile.Error, QString::fromUtf8("Dokument sprzedaży jest za duży (najwyżej 16 MB)"));
    EXPECT_TRUE(Sim->AllBytesIn().isEmpty());
    EXPECT_FALSE(FSL.Connected());
}

TEST_F(ReceiptDocumentTest, BadInvoiceDateStopsBeforeTheInvoiceIsOpened)
{
    // The date cannot be read, so printing stops before the invoice begins.
    const TReceiptResult r = Print(Sale({{"id", "4"}, {"id_dt", "0"}, {"id_dl", "1"}, {"termin_p_data", "wkrótce"}},
                                        {Position("A", "1", "1")}));
    EXPECT_FALSE(r.Printed);
    EXPECT_EQ(r.DocumentID, "4");
    EXPECT_EQ(r.Error, QString::fromUtf8("Niepoprawna data 'wkrótce' (oczekiwana np. 2021-09-21)"));
    EXPECT_FALSE(Sim->AllBytesIn().contains("$h"));
    EXPECT_TRUE(Sim->Documents().isEmpty());
}

TEST_F(ReceiptDocumentTest, PrinterErrorAbandonsTheDocumentWithItsMessage)
{
    // The second product line is refused by the printer.
    StartSim({"--fail", "2:\\$l:5"});
    const TReceiptResult r = Print(Sale({{"id", "12"}, {"nrdok", "PA/12"}},
                                        {Position("A", "1", "1"), Position("B", "1", "2")}));
    EXPECT_FALSE(r.Printed);
    EXPECT_EQ(r.DocumentID, "12");
    EXPECT_FALSE(r.Error.isEmpty());
    // No printer message comes back for an abandoned document.
    EXPECT_EQ(r.PrinterMsg, "");
    EXPECT_TRUE(Sim->Documents().isEmpty());
    // The drawer does not open when the document fails.
    EXPECT_TRUE(Events("drawer opened").isEmpty());
}

TEST_F(ReceiptDocumentTest, AutoDisconnectConnectsFirstAndDisconnectsAfter)
{
    TReceiptOptions options;
    options.AutoDisconnect = true;
    // These count how often each callback runs during one print.
    int ensured = 0, disconnected = 0;
    TReceiptDocument doc(
        FSL, options, {}, [&] { ++ensured, FSL.Connect(); }, [&] { ++disconnected, FSL.Disconnect(); });
    const TReceiptResult r = doc.Print(Sale({{"id_dt", "0"}, {"id_dl", "1"}, {"nrdok", "FV/1"}},
                                            {Position("A", "1", "1")}));
    ASSERT_TRUE(r.Printed) << r.Error.toStdString();
    // Each callback runs exactly once for the print.
    EXPECT_EQ(ensured, 1);
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(FSL.Connected());
    EXPECT_TRUE(Eventually([this] { return Events("drawer opened").size() == 1; }));
}

TEST_F(ReceiptDocumentTest, NoPrinterMeansAnErrorNotAnEmptySuccess)
{
    // Stopping the simulator leaves the fiscalizer with nothing to connect to.
    Sim->Stop();
    const TReceiptResult r = Print(TReceiptDocument::TestDocument());
    EXPECT_FALSE(r.Printed);
    EXPECT_EQ(r.Error, QString::fromUtf8("Brak połączonej drukarki"));
    EXPECT_EQ(r.PrinterMsg, "");
    // DocumentID comes from the parsed document, so it is set even when no printer answers.
    EXPECT_EQ(r.DocumentID, "1");   // the cloud learns which document failed
}

} // namespace
