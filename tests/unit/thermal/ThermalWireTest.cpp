// The pure parts of the Thermal wire: check values, reply cutting, the error
// catalogue, reply fields and the receipt close command.
#include "drivers/ThermalWire.h"
#include "fiscal/Reports.h"
#include "support/CodePage.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmora;

namespace {

// Builds a QByteArray from a C string, stopping at its first zero byte.
QByteArray Bytes(const char *s)
{
    return QByteArray(s);
}

} // namespace

TEST(ThermalCheckValue, ThermalAndEmarForms)
{
    struct Case {
        QByteArray data;
        const char *thermal;
        const char *emar;
    };
    // "Lą": 0xFF ^ 'L' ^ 0xB9 = 0x0A; "Ly": 0xFF ^ 0x4C ^ 0x79 = 0xCA.
    const Case cases[] = {
        {Bytes("#r"), "AE", "AE"},
        {Bytes("0$e"), "8E", "8E"},
        {Bytes("abc"), "9F", "9F"},
        {Bytes(""), "FF", "FF"},
        {ToWin1250(QStringLiteral("Lą")), "0A", "A"},
        {QByteArray("\xFF", 1), "00", "0"},
    };
    // The value is 0xFF XORed with every byte; for abc that is 0xFF ^ 0x61 ^ 0x62 ^ 0x63 = 0x9F,
    // and empty data gives FF. ThermalChecksum always gives two hex digits. EmarChecksum drops a
    // leading zero, so 0A becomes A and 00 becomes 0.
    for (const Case &c : cases) {
        EXPECT_EQ(ThermalChecksum(c.data), QByteArray(c.thermal)) << c.data.toHex().constData();
        EXPECT_EQ(EmarChecksum(c.data), QByteArray(c.emar)) << c.data.toHex().constData();
    }
}

TEST(ThermalFrame, FramesAndCutsReplies)
{
    // Only ESC P and ESC backslash are added around the text, so the check value must already be
    // part of it.
    EXPECT_EQ(ThermalFrame("#rAE"), QByteArray("\x1BP#rAE\x1B\\"));

    struct Case {
        QByteArray reply;
        const char *prefix;
        const char *data;
    };
    const Case cases[] = {
        {QByteArray("\x1BP10#X12;34\x1B\\"), "10", "X12;34"},
        {QByteArray("\x1BP1#X5\x1B\\"), "1", "5"},
        {QByteArray("\x1BP25#X0\x1B\\"), "25", "X0"},
        {QByteArray("\x1BPnohash\x1B\\"), "", "ash"},
    };
    // prefix is overwritten, not appended to, with the text between ESC P and #. With prefix 1 the
    // letter after # is dropped from the data; with 10 or 25 it stays. Without a #, prefix is
    // empty.
    for (const Case &c : cases) {
        QString prefix = QStringLiteral("stale");
        EXPECT_EQ(ThermalCutReply(c.reply, prefix), QByteArray(c.data));
        EXPECT_EQ(prefix, QString::fromLatin1(c.prefix));
    }
    // A time-out leaves a partial reply: cut the same way, never past its ends.
    QString prefix;
    // A reply that is cut short, or empty, gives empty data.
    EXPECT_EQ(ThermalCutReply(QByteArray("\x1BP1"), prefix), QByteArray());
    EXPECT_EQ(ThermalCutReply(QByteArray(), prefix), QByteArray());
}

TEST(ThermalFrame, ReplyCompleteOnlyWithBothEnds)
{
    const QByteArray whole("\x1BP1#X5\x1B\\");
    // A reply is complete only when it starts with ESC P and ends with ESC backslash. A leading x
    // makes it incomplete, which is why noise is dropped first with ThermalSkipNoise.
    EXPECT_TRUE(ThermalReplyComplete(whole));
    // Joined piece by piece it becomes complete only with the last byte.
    for (int cut = 0; cut < whole.size(); ++cut)
        EXPECT_FALSE(ThermalReplyComplete(whole.left(cut))) << cut;
    EXPECT_FALSE(ThermalReplyComplete(QByteArray("x\x1BP1#X5\x1B\\")));
    // Noise in front of a frame is skipped, so the frame can complete.
    EXPECT_EQ(ThermalSkipNoise(QByteArray("ab\x1BP1#X5\x1B\\")), whole);
    // Data with no ESC P in it is returned unchanged.
    EXPECT_EQ(ThermalSkipNoise(QByteArray("ab")), QByteArray("ab"));
}

TEST(ThermalErrors, CatalogueHasItsCodes)
{
    std::set<int> expected;
    auto range = [&](int a, int b) {
        for (int i = a; i <= b; ++i)
            expected.insert(i);
    };
    range(1, 9); range(11, 14); range(16, 51); range(82, 83); range(90, 99);
    for (int c : {254, 500, 502, 503, 1000, 1037, 1046, 1054, 1070, 1073, 1075, 1076, 1078, 1079, 1083,
                  1085, 1086, 9999})
        expected.insert(c);
    range(1002, 1019); range(1021, 1034); range(1088, 1120);
    // The expected set is checked for 144 codes first, so a slip in the ranges fails here and not
    // in the set comparison.
    ASSERT_EQ(expected.size(), 144u);

    std::set<int> actual;
    for (const auto &[code, text] : ThermalErrorTexts()) {
        actual.insert(code);
        // Every text starts with its code in parentheses and a space, followed by at least four
        // more characters.
        EXPECT_TRUE(text.startsWith(QStringLiteral("(%1) ").arg(code))) << text.toStdString();
        EXPECT_GT(text.size(), QStringLiteral("(%1) ").arg(code).size() + 3) << code;
    }
    EXPECT_EQ(actual, expected);

    const std::pair<int, const char *> quoted[] = {
        {1, "(1) Nie zainicjowany zegar RTC"},
        {2, "(2) Błąd bajtu kontrolnego"},
        {8, "(8) Błąd operacji – Należy wykonać raport dobowy (niezerowe totalizery !)"},
        {18, "(18) Błędne oznaczenie stawki PTU (lub brak),  próba sprzedaży w stawce nieaktywnej lub próba "
             "sprzedaży towaru zablokowanego. Prawdopdobnie produkt był już wcześniej drukowany w innej stawce PTU."},
        {21, "(21) Sekwencja odebrana przez drukarkę przy wyłączonym trybie transakcji,"},
        {24, "(24) Przepełnienie bufora drukarki"},
        {25, "(25) Błędny kod terminala/ kasjera (zła długość lub format) lub błędna treść dodatkowych linii"},
        {95, "(95) Próba ponownego rozpoczęcia transakcji (drukarka w trybie transakcji)"},
        {99, "(99) Niedozwolony rozkaz"},
        {254, "(254) Rozkaz nie został rozpoznany"},
        {1006, "(1006) Drukarka nie jest w trybie fiskalnym"},
        {1007, "(1007) Nie zaprogramowane stawki PTU"},
        {1026, "(1026) Przepełnienie bufora transmisji"},
        {1037, "(1037) Brak papieru"},
        {1085, "(1085) Niezgodność daty/czasu z ostatnim zapisem w PF"},
        {1098, "(1098) Brak/błędny numer NIP nabywcy"},
        {1116, "(1116) Wykonaj zaległy raport dobowy"},
        {9999, "(9999) Błąd krytyczny"},
    };
    // at() throws std::out_of_range for a missing code, which gtest reports as a failure of this
    // test.
    for (const auto &[code, text] : quoted)
        EXPECT_EQ(ThermalErrorTexts().at(code), QString::fromUtf8(text));
}

TEST(ThermalErrors, MessageFollowsTheLookedUpSet)
{
    // The message is the code, a colon, a space and a text. ThermalErrorMessage answers from its
    // own set of codes, so being listed in ThermalErrorTexts is not enough. Codes outside its set,
    // negative ones included, get the fixed fallback text.
    const std::pair<int, const char *> cases[] = {
        {1037, "1037: (1037) Brak papieru"},
        {8, "8: (8) Błąd operacji – Należy wykonać raport dobowy (niezerowe totalizery !)"},
        {10, "10: "},                               // looked up, no text
        {1020, "1020: "},
        {254, "254: Niewykryty kod błędu."},        // text, but not looked up
        {9999, "9999: Niewykryty kod błędu."},
        {-1, "-1: Niewykryty kod błędu."},
        {100, "100: Niewykryty kod błędu."},
        {501, "501: Niewykryty kod błędu."},
        {1120, "1120: (1120) Zaległa wysyłka danych do repozytorium"},
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(ThermalErrorMessage(code), QString::fromUtf8(text));
}

TEST(ThermalErrors, CodeIsTheFirstSemicolonField)
{
    // The code is the number before the first ;, or the whole text when there is none. If that
    // part is not a plain number, as in 0/23.00/08.00 where / follows the 0, the result is -1.
    EXPECT_EQ(ThermalParseErrorCode(QStringLiteral("0;0;0;0/23.00/")), 0);
    EXPECT_EQ(ThermalParseErrorCode(QStringLiteral("1037;1;2/")), 1037);
    EXPECT_EQ(ThermalParseErrorCode(QStringLiteral("17")), 17);
    EXPECT_EQ(ThermalParseErrorCode(QStringLiteral("abc;0")), -1);
    EXPECT_EQ(ThermalParseErrorCode(QStringLiteral("0/23.00/08.00")), -1);
}

TEST(ThermalSafeText, DropsWhatCouldBreakAFrame)
{
    // ESC, CR, LF and tab are removed. The backslash stays, since without ESC before it, it cannot
    // end a frame.
    EXPECT_EQ(ThermalSafeText(QStringLiteral("123\x1B\\45\r\n6\t7")), QStringLiteral("123\\4567"));
    // Only the ˙ sign goes; the space before it stays.
    EXPECT_EQ(ThermalSafeText(QStringLiteral("Dziękujemy ˙za zakupy")), QStringLiteral("Dziękujemy za zakupy"));
    // Nothing below 32 survives into the Windows-1250 bytes either.
    const QByteArray bytes = ToWin1250(ThermalSafeText(QString::fromLatin1("\x01\x1B" "P#v\x1B\\\x1F")));
    for (char c : bytes)
        EXPECT_GE(quint8(c), 0x20);
}

TEST(ThermalReplyFields, TaxRatesAreNormalised)
{
    // The rates are the seven fields after the first /. Leading zeros go but one digit stays
    // before the dot, so 08.00 becomes 8.00 and 00.00 becomes 0.00. Fields after the seventh are
    // ignored.
    EXPECT_EQ(ThermalParseTaxRates(QStringLiteral("0;0;0;0/23.00/08.00/05.00/00.00/100.00/101.00/101.00/1/2/")),
              (QStringList{"23.00", "8.00", "5.00", "0.00", "100.00", "101.00", "101.00"}));
    // No '.' gets ".00"; "0.00" keeps its zero; missing fields count as empty.
    EXPECT_EQ(ThermalParseTaxRates(QStringLiteral("x/5/0.00/07.5//")),
              (QStringList{"5.00", "0.00", "7.5", ".00", ".00", ".00", ".00"}));
}

TEST(ThermalReplyFields, CashIsField16)
{
    QString reply = QStringLiteral("0;0/1");
    for (int i = 2; i <= 15; ++i)
        reply += '/' + QString::number(i);
    // Fields count after the status part 0;0. Fields 1 to 15 are present, so the sixteenth, cash,
    // is missing and there is no value.
    EXPECT_FALSE(ThermalCashField(reply).has_value());      // 15 fields
    EXPECT_EQ(ThermalCashField(reply + QStringLiteral("/123.45/")), QStringLiteral("123.45"));
    // The field comes back as text with its comma. ThermalParseAmount accepts either mark and
    // throws EFiscalError on text or empty input.
    EXPECT_EQ(ThermalCashField(reply + QStringLiteral("/7,5")), QStringLiteral("7,5"));

    EXPECT_DOUBLE_EQ(ThermalParseAmount(QStringLiteral("123.45")), 123.45);
    EXPECT_DOUBLE_EQ(ThermalParseAmount(QStringLiteral("7,5")), 7.5);
    EXPECT_THROW(ThermalParseAmount(QStringLiteral("abc")), EFiscalError);
    EXPECT_THROW(ThermalParseAmount(QString()), EFiscalError);
}

TEST(ThermalReplyFields, ReceiptNumberAndTransactionState)
{
    // A full reply gives the seventh field after the status part, 42. Replies that are too short
    // give an empty string. A reply starting with X takes the number from the part before the
    // first /, so X123 gives 123.
    EXPECT_EQ(ThermalReceiptId(QStringLiteral("0;0;3;0;7/0/1/50.00/0/0/0/42/")), QStringLiteral("42"));
    EXPECT_EQ(ThermalReceiptId(QStringLiteral("0;0;3;0;7/0/1/")), QString());
    EXPECT_EQ(ThermalReceiptId(QStringLiteral("0;0;3")), QString());
    EXPECT_EQ(ThermalReceiptId(QStringLiteral("X123/9/")), QStringLiteral("123"));

    // True needs a 1 in the field after S100 and a # after the fields. Missing either one gives
    // false, and so does an empty reply.
    EXPECT_TRUE(ThermalInTransaction(QStringLiteral("S100;1;3;#")));
    EXPECT_FALSE(ThermalInTransaction(QStringLiteral("S100;0;0;#")));
    EXPECT_FALSE(ThermalInTransaction(QStringLiteral("S100;1;3")));   // no '#'
    EXPECT_FALSE(ThermalInTransaction(QStringLiteral("S100#")));
    EXPECT_FALSE(ThermalInTransaction(QString()));
}

TEST(ThermalReplyFields, DailyRecord)
{
    const QStringList rates{"23.00", "8.00", "5.00", "0.00", "100.00", "101.00", "101.00"};
    // The first six ; fields give the date and time, 2024-03-01 21:15:30, and then receipt count
    // 12 and cancelled count 2. 1050 is the cancelled value in hundredths, 10.50. The / fields are
    // sales in rate order.
    const auto r = ThermalParseDailyRecord(
        QStringLiteral("X2024;03;01;21;15;30;12;2;5;1050/100.00/54.00/0.00/0.00/7.00/0.00/0.00/"), rates);
    ASSERT_TRUE(r);
    EXPECT_EQ(FromTDateTime(r->Date()), QDateTime(QDate(2024, 3, 1), QTime(21, 15, 30)));
    EXPECT_EQ(r->ReportDateFrom(), r->Date());
    EXPECT_EQ(r->ReportDateTo(), r->Date());
    EXPECT_EQ(r->ReceiptCount(), 12);
    EXPECT_EQ(r->CanceledRecepitCount(), 2);
    EXPECT_EQ(r->CanceledRecepitValue(), Currency::FromDouble(10.50));
    ASSERT_EQ(r->Totalizers().Count(), 7);
    EXPECT_EQ(r->Totalizers().Items(0)->Name(), QStringLiteral("A"));
    EXPECT_EQ(r->Totalizers().Items(0)->Rate(), 23.0);
    EXPECT_EQ(r->Totalizers().Items(0)->ReceiptTax(), Currency::FromDouble(23.0));
    // Each tax is the sale times its rate: 100.00 × 23% = 23.00 and 54.00 × 8% = 4.32. The totals
    // add up all letters: sale 100 + 54 + 7 = 161.00, tax 27.32.
    EXPECT_EQ(r->Totalizers().Items(1)->ReceiptTax(), Currency::FromDouble(4.32));
    // The tax-free letter reports its sale without tax.
    EXPECT_EQ(r->Totalizers().Items(4)->Rate(), 0.0);
    EXPECT_EQ(r->Totalizers().Items(4)->ReceiptSale(), Currency::FromDouble(7.0));
    EXPECT_EQ(r->ReceiptSale(), Currency::FromDouble(161.0));
    EXPECT_EQ(r->ReceiptTax(), Currency::FromDouble(27.32));

    // Garbage gives an empty record, not a crash.
    const auto bad = ThermalParseDailyRecord(QStringLiteral("nonsense"), {});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->ReceiptCount(), 0);
    // Even from garbage all seven totalizers exist, so callers may index them without checking the
    // count.
    EXPECT_EQ(bad->Totalizers().Count(), 7);
}

TEST(ThermalCommands, TablesAndVersionMarks)
{
    // Each payment and report kind maps to a fixed code string sent in commands.
    EXPECT_EQ(ThermalPaymentCode(pmCash), QStringLiteral("0"));
    EXPECT_EQ(ThermalPaymentCode(pmCredit), QStringLiteral("5"));
    EXPECT_EQ(ThermalPaymentCode(pmAccount), QStringLiteral("6"));
    EXPECT_EQ(ThermalPaymentCode(pmForeign), QStringLiteral("4"));
    EXPECT_EQ(ThermalReportCode(rkDelayedTransactions), QStringLiteral("2"));
    EXPECT_EQ(ThermalReportCode(rkCounters), QStringLiteral("30"));

    // The version is recognised from words inside the string, in any case; only the plain HS
    // string is refused.
    EXPECT_TRUE(ThermalFullPaymentVersion(QStringLiteral("Thermal FV EJ 3.01")));
    EXPECT_TRUE(ThermalFullPaymentVersion(QStringLiteral("EMAR TEMPO 2")));
    EXPECT_TRUE(ThermalFullPaymentVersion(QStringLiteral("x temo HS")));
    EXPECT_FALSE(ThermalFullPaymentVersion(QStringLiteral("Thermal HS EJ")));

    // Year, month and day are sent without leading zeros, and the year only within its century:
    // 2024 gives 24, 2009 gives 9, and March stays 3.
    EXPECT_EQ(ThermalPeriodicalReportHead(QDate(2024, 3, 1), QDate(2024, 3, 31)), QStringLiteral("24;3;1;24;3;31;0#o"));
    EXPECT_EQ(ThermalPeriodicalReportHead(QDate(2009, 1, 5), QDate(2009, 11, 30)), QStringLiteral("9;1;5;9;11;30;0#o"));
    EXPECT_EQ(ThermalPeriodicalReportHead(QDate(1999, 12, 1), QDate(1999, 12, 31)), QStringLiteral("1;12;1;1;12;31;0#o"));
}

TEST(ThermalCommands, ReceiptClose)
{
    struct Case {
        const char *what;
        TThermalCloseData data;
        QString expected;
    };
    TThermalCloseData none;
    none.Checkout = 1;
    none.CashierField = QStringLiteral("Anna");
    none.DocumentTotal = 10.5;
    // ChangeTotal is written as given, so -10.50 appears unchanged as the last amount.
    none.ChangeTotal = -10.5;

    TThermalCloseData two = none;
    two.Payments = {{QStringLiteral("Karta"), pmCard, 10.0}, {QStringLiteral("Gotowka"), pmCash, 5.0}};
    two.DocumentTotal = 15.0;
    two.CashTotal = 5.0;
    two.PaymentsTotal = 15.0;
    two.ChangeTotal = 0;

    TThermalCloseData retry = two;
    retry.First = false;

    TThermalCloseData full = two;
    full.Full = true;

    TThermalCloseData change = none;
    change.Payments = {{QStringLiteral("Gotowka"), pmCash, 20.0}};
    change.CashTotal = change.PaymentsTotal = 20.0;
    change.ChangeTotal = 9.5;
    change.OutContainers = {{QStringLiteral("Skrzynka"), 2, 1.5, 0}};
    change.InContainers = {{QStringLiteral("Butelka"), 3, 0.5, 0}};

    // Each command is a ; header, then $y, then CR-separated texts: checkout, cashier, 0, payment
    // names and container numbers. The / amounts follow, starting with the total. With First false
    // or Full set, one header flag turns to 1 and the fourth amount becomes cash 5.00 or, for
    // Full, all payments 15.00. In the change case, 3.00 = 2 × 1.50 for containers going out, and
    // 1.50 = 3 × 0.50 for those coming in.
    const Case cases[] = {
        {"no payments", none, "0;3;1;0;0;0;0;0;0;0;0;$y1\rAnna\r0\r10.50/0.00/0.00/0.00/-10.50/"},
        {"card then cash", two,
         "0;3;1;0;0;0;0;0;2;0;0;1;0;$y1\rAnna\r0\rKarta\rGotowka\r15.00/0.00/0.00/0.00/10.00/5.00/0.00/"},
        {"second attempt", retry,
         "0;3;1;0;0;0;0;0;2;0;1;1;0;$y1\rAnna\r0\rKarta\rGotowka\r15.00/0.00/0.00/5.00/10.00/5.00/0.00/"},
        {"full-payment printer", full,
         "0;3;1;0;0;0;0;0;2;0;1;1;0;$y1\rAnna\r0\rKarta\rGotowka\r15.00/0.00/0.00/15.00/10.00/5.00/0.00/"},
        {"change and containers", change,
         "0;3;1;0;0;1;1;0;1;1;0;0;$y1\rAnna\r0\rGotowka\r0\r2.00\r0\r3.00\r"
         "10.50/0.00/0.00/0.00/20.00/9.50/3.00/1.50/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ThermalCloseCommand(c.data), c.expected) << c.what;
}
