// The pure parts of the Posnet wire: check value, command ending, reply
// reading, amounts, completeness of a reply, safe field values, catalogue.
#include "drivers/PosnetPrinter.h"
#include "drivers/PosnetWire.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The field separator of the Posnet wire.
const QString TAB = QStringLiteral("\t");

QString Frame(const QString &text)
{
    // Wraps the text in the frame's STX and ETX characters, as a printer reply arrives.
    return QChar(0x02) + text + QChar(0x03);
}

} // namespace

TEST(PosnetWire, ChecksumIsCrc16XmodemInFourUpperHexDigits)
{
    // "123456789" gives 31C3, the known CRC-16/XMODEM check value; empty text gives "0000".
    EXPECT_EQ(PosnetChecksum("123456789"), "31C3");
    EXPECT_EQ(PosnetChecksum(""), "0000");
    EXPECT_EQ(PosnetChecksum("sid\t"), "8A94");
    EXPECT_EQ(PosnetChecksum("trinit\t"), "911D");
    // A leading zero stays: four digits whatever the value.
    TvlPosnetPrinter printer;
    EXPECT_EQ(printer.Checksum("123456789"), QByteArray("31C3"));
}

TEST(PosnetWire, AppendChecksumEndsTheCommandWithOneTab)
{
    // A missing tab is added before '#' and the CRC. The CRC covers the tab too: 8A94 is the
    // checksum of "sid\t" tested above.
    EXPECT_EQ(TvlPosnetPrinter::AppendChecksum("sid"), "sid\t#8A94");
    EXPECT_EQ(TvlPosnetPrinter::AppendChecksum("trinit"), "trinit\t#911D");
    // An existing trailing tab is not doubled.
    EXPECT_EQ(TvlPosnetPrinter::AppendChecksum("trinit\t"), "trinit\t#911D");
    // The CRC is taken over the Windows-1250 bytes of the text.
    const QString polish = QStringLiteral("dsptxtline\tid0\tno0\tlnŻółć");
    EXPECT_EQ(TvlPosnetPrinter::AppendChecksum(polish),
              polish + TAB + '#' + PosnetChecksum(QByteArray("dsptxtline\tid0\tno0\tln\xAF\xF3\xB3\xE6\t")));
}

TEST(PosnetWire, ReadErrorCode)
{
    const struct {
        QString reply;
        int code;
    } cases[] = {
        {"", 0},
        {Frame("trline\t#56B5"), 0},
        {Frame("ERR\tcmtrline\t?2\t#BDBB"), 2},
        {Frame("opendrwr\t?9999\t#0000"), 9999},
        {"?2008", 2008},                       // no TAB after the code: read to the end
        {Frame("trend\t?2008"), -1},           // ... which here holds the ETX
        {Frame("x\t?abc\t#0000"), -1},
        {Frame("x\t?\t#0000"), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TvlPosnetPrinter::ReadErrorCode(c.reply), c.code) << c.reply.toStdString();
}

TEST(PosnetWire, ReplyFieldByNameInLowerCase)
{
    const QString vatget = Frame("vatget\tva23,00\tvb8,00\t#635C");
    // A field is its two-letter name followed by the value; a missing name or empty reply gives
    // "".
    EXPECT_EQ(TvlPosnetPrinter::ReplyField(vatget, "vb"), "8,00");
    // The name is matched without regard to case.
    EXPECT_EQ(TvlPosnetPrinter::ReplyField(vatget, "VA"), "23,00");
    EXPECT_EQ(TvlPosnetPrinter::ReplyField(vatget, "vc"), "");
    EXPECT_EQ(TvlPosnetPrinter::ReplyField("", "va"), "");
    // The echoed command name is no field; values are trimmed of blanks and
    // control characters; the first field of a name wins.
    EXPECT_EQ(TvlPosnetPrinter::ReplyField(Frame("vatget\tvb 1 \r\tvb2\t#0000"), "vb"), "1");
    // The first field is the echoed command, so "nmfake" is skipped although it starts with "nm".
    EXPECT_EQ(TvlPosnetPrinter::ReplyField(Frame("nmfake\tnmQMSIM\t#0000"), "nm"), "QMSIM");
    // Line noise before the frame goes with the command name.
    EXPECT_EQ(TvlPosnetPrinter::ReplyField("\x11xx" + Frame("scnt\tbn7\t#0000"), "bn"), "7");
}

TEST(PosnetWire, FormatHundredths)
{
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {12.34, "1234"}, {4.5, "450"}, {0.125, "12"}, {-1.5, "-150"}, {0.29, "29"},
        {1.15, "115"},   {0, "0"},     {0.05, "5"},   {123456.78, "12345678"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TvlPosnetPrinter::FormatHundredths(c.value), c.text) << c.value;
}

TEST(PosnetWire, ReplyIsCompleteOnlyWithItsEtx)
{
    // The expected echo: STX, the command name, then a tab.
    const QByteArray prefix("\x02sid\t");
    const struct {
        QByteArray reply;
        bool complete;
    } cases[] = {
        {"\x02sid\tnmQMSIM\tvr1.0\t#6D56\x03", true},
        {"\x02sid\tnmQM", false},                          // split reply: wait for the rest
        {"\x02sid\t", false},
        {"\x02" "ERR\tcmsid\t?5\t#C665\x03", true},
        {"\x02" "ERR\tcmsid\t?", false},                      // the code has not come yet
        {"noise\x02sid\tnm\t#0000\x03", true},
        {"noise\x02sid\tnm\t#0000", false},
        {"\x02scnt\tbn1\t#0000\x03", false},               // another command's reply
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PosnetReplyComplete(c.reply, prefix), c.complete) << c.reply.toStdString();
}

TEST(PosnetWire, ValuesCannotSplitAFieldOrEndTheFrame)
{
    const QString hostile = QStringLiteral("FV\t1/2024\x02\x03\x11\r\n\x7F#ąę");
    // Tab, STX, ETX and the other control characters are removed so a value cannot split a field
    // or end the frame; '#' and Polish letters stay.
    EXPECT_EQ(PosnetValue(hostile), QStringLiteral("FV1/2024#ąę"));
    // PosnetLines keeps CR LF so multi-line text survives, but still drops the other control
    // characters.
    EXPECT_EQ(PosnetLines(hostile), QStringLiteral("FV1/2024\r\n#ąę"));
    EXPECT_EQ(PosnetValue(QStringLiteral("Chleb żytni")), QStringLiteral("Chleb żytni"));
}

TEST(PosnetWire, CatalogueHoldsTheQuotedRowsAndFollowsOneForm)
{
    const auto &texts = PosnetErrorTexts();
    // The catalogue holds 454 entries.
    EXPECT_EQ(texts.size(), 454u);
    const std::pair<int, const char *> quoted[] = {
        {1, "(1) Nierozpoznana komenda"},
        {2, "(2) Brak obowiązkowego pola"},
        {3, "(3) Błąd konwersji pola (np.: przesłana została wartość z przecinkiem w polu którego wartość "
            "przesyła się w częściach setnych np.: 12,34 zamiast 1234, lub przekroczony zakres danych)"},
        {5, "(5) Zła suma kontrolna"},
        {6, "(6) Błąd budowy ramki, brak mnemonika parametru/ Puste pole (kolejno dwa tabulatory"},
        {15, "(15) Błąd budowy ramki, brak sumy kontrolnej"},
        {382, "(382) Próba wykonania raportu zerowego"},
        {383, "(383) Brak raportu dobowego."},
        {499, "(499) Aktywny protokół Thermal. Proszę zmienić protokół."},
        {752, "(752) Protokół Thermal jest niedostępny po interfejsie TCP/IP."},
        {2000, "(2000) Błąd pola VAT ( błędny numer stawki lub nieaktywna stawka)"},
        {2004, "(2004) Brak aktywnych stawek VAT."},
        {2005, "(2005) Brak trybu transakcji."},
        {2006, "(2006) Błąd pola cena ( cena <= 0 )"},
        {2007, "(2007) Błąd pola ilość ( ilość <= 0 )"},
        {2008, "(2008) Błąd kwoty total"},
    };
    for (const auto &[code, text] : quoted)
        EXPECT_EQ(PosnetErrorText(code), QString::fromUtf8(text));
    for (int code = 50; code <= 56; ++code)
        EXPECT_EQ(PosnetErrorText(code), QStringLiteral("(%1) Błąd wykonywania operacji przez kasę.").arg(code));
    for (const auto &[code, text] : texts) {
        const QString head = QStringLiteral("(%1) ").arg(code);
        // Each text starts with "(code) " and says more than three characters after it.
        EXPECT_TRUE(text.startsWith(head) && text.size() > head.size() + 3) << text.toStdString();
    }
    EXPECT_TRUE(texts.count(4255) && texts.count(3926) && !texts.count(16) && !texts.count(2053));
}

TEST(PosnetWire, UnknownCodesAreReportedAsUndetected)
{
    // Unknown codes, 9999 among them here, are reported with the number and "Niewykryty kod
    // błędu.".
    EXPECT_EQ(PosnetErrorText(9999), QStringLiteral("9999: Niewykryty kod błędu."));
    EXPECT_EQ(PosnetErrorText(-1), QStringLiteral("-1: Niewykryty kod błędu."));
}

TEST(PosnetWire, DocumentNumberFallsBackToThePrintoutCounter)
{
    // bn is read when the flag is false and fn when it is true.
    EXPECT_EQ(PosnetDocumentNumber(Frame("scnt\tbn12\tfn3\thn40\t#0000"), false), "12");
    EXPECT_EQ(PosnetDocumentNumber(Frame("scnt\tbn12\tfn3\thn40\t#0000"), true), "3");
    // An empty or missing bn falls back to hn.
    EXPECT_EQ(PosnetDocumentNumber(Frame("scnt\tbn\tfn3\thn40\t#0000"), false), "40");
    EXPECT_EQ(PosnetDocumentNumber(Frame("scnt\tfn3\thn40\t#0000"), false), "40");
    // An empty reply gives an empty number.
    EXPECT_EQ(PosnetDocumentNumber("", false), "");
}
