// The pure parts of the Novitus XML channel: check value, packet, wire bytes,
// tag and completeness test, error catalogue, escaping and reply reading.
#include "drivers/NovitusXMLPrinter.h"
#include "drivers/NovitusXMLWire.h"
#include "fiscal/FiscalTypes.h"
#include "support/Text.h"

#include <gtest/gtest.h>
#include <zlib.h>

// Readable texts in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
// The same QString printer as the other tests, placed where GoogleTest looks it up.
QT_END_NAMESPACE

using namespace velmora;

namespace {

// An independent reference built on zlib's crc32, written as eight upper-case hex digits with
// leading zeros kept by rightJustified.
QByteArray ZlibCrc(const QByteArray &bytes)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QByteArray::number(qulonglong(crc), 16).toUpper().rightJustified(8, '0');
}

} // namespace

TEST(NovitusXMLChecksum, StandardCheckValueAndNonAsciiAsQuestionMark)
{
    // "123456789" gives CBF43926, the well-known CRC-32 check value; empty text gives eight zeros.
    EXPECT_EQ(NovitusXMLChecksum("123456789"), QByteArray("CBF43926"));
    EXPECT_EQ(NovitusXMLChecksum(""), QByteArray("00000000"));
    // Leading zeros are kept: 8 digits always.
    for (const char *text : {"<dle/>", "<enq/>", "a", "<info action=\"transaction\"/>"})
        EXPECT_EQ(NovitusXMLChecksum(text), ZlibCrc(text)) << text;
    // A Windows-1250 letter counts as '?'.
    EXPECT_EQ(NovitusXMLChecksum("\xB9le"), ZlibCrc("?le"));
    // The printer's Checksum method gives the same result as the free function.
    TvlNovitusXMLPrinter printer;
    EXPECT_EQ(printer.Checksum("123456789"), QByteArray("CBF43926"));
}

TEST(NovitusXMLPacket, PiecesInOrder)
{
    EXPECT_EQ(NovitusXMLPacket("<dle/>", "0A1B2C3D"), QStringLiteral("<packet crc=\"0A1B2C3D\"><dle/></packet>"));
    // With an empty check value the crc attribute is left out, not written empty.
    EXPECT_EQ(NovitusXMLPacket("<dle/>", ""), QStringLiteral("<packet><dle/></packet>"));
}

TEST(NovitusXMLPacket, WireBytesAnsiOnSerialQuestionMarksOverTcp)
{
    const QString packet = QStringLiteral("<packet crc=\"X\"><item name=\"Żółw ą\"/></packet>");
    // Serial keeps the letters as single ANSI bytes.
    EXPECT_EQ(NovitusXMLWireBytes(packet, false), QByteArray("<packet crc=\"X\"><item name=\"\xAF\xF3\xB3w \xB9\"/></packet>"));
    // Over TCP each non-ASCII letter becomes one '?'.
    EXPECT_EQ(NovitusXMLWireBytes(packet, true), QByteArray("<packet crc=\"X\"><item name=\"???w ?\"/></packet>"));
}

TEST(NovitusXMLExchange, CommandTag)
{
    const struct {
        const char *cmd, *tag;
    } cases[] = {
        {"<info action=\"transaction\"/>", "<info "},
        {"<item    name=\"x\"></item>", "<item "},
        {"<dle/>", ""},
        {"<enq/>", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NovitusXMLCommandTag(QString::fromLatin1(c.cmd)), QString::fromLatin1(c.tag)) << c.cmd;
}

TEST(NovitusXMLExchange, CompletenessTest)
{
    const struct {
        const char *reply, *tag;
        bool complete;
    } cases[] = {
        {"<packet><info action=\"x\"/></packet>", "<info ", true},
        {"<packet><info action=\"x\"/>", "<info ", false},                  // no end yet
        {"<packet><error value=\"3\"/></packet>", "<info ", true},           // an error completes any command
        {"<packet><taxrates><x/></taxrates></packet>", "<taxrates ", false}, // the tag has its space
        {"<packet><dle online=\"yes\"/></packet>", "", false},               // empty tag: only an error completes
        {"<packet><error value=\"0\"/></packet>", "", true},
        {"<info a=\"\"/></packet>", "<info ", false},                        // tag at the first character
        {"</packet><error value=\"1\"/>", "<info ", false},                  // end at the first character
        {"<error value=\"1\"/></packet>", "", false},                        // error at the first character
        {"xx<packet><info action=\"x\"/></packet>", "<info ", true},         // noise first
        {"", "<info ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NovitusXMLReplyComplete(QString::fromLatin1(c.reply), QString::fromLatin1(c.tag)), c.complete)
            << c.reply << " / " << c.tag;
}

TEST(NovitusXMLExchange, NoiseBeforePacketRemoved)
{
    // Everything before the first "<packet" is dropped, including CR LF.
    EXPECT_EQ(NovitusXMLStripNoise("ab\r\n<packet><x/></packet>"), QStringLiteral("<packet><x/></packet>"));
    // Text after the first packet is kept as it is.
    EXPECT_EQ(NovitusXMLStripNoise("<packet><x/></packet><packet/>"), QStringLiteral("<packet><x/></packet><packet/>"));
    // Any text starting with "<packet" counts as the start, even with other attributes.
    EXPECT_EQ(NovitusXMLStripNoise("<packet a><x/>"), QStringLiteral("<packet a><x/>"));
    // With no packet start at all, the text comes back unchanged.
    EXPECT_EQ(NovitusXMLStripNoise("noise only"), QStringLiteral("noise only"));
}

TEST(NovitusXMLErrors, CatalogueHas150EntriesInItsRanges)
{
    // A map from code to text.
    const auto &texts = NovitusXMLErrorTexts();
    EXPECT_EQ(texts.size(), 150);
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        const int c = it.key();
        // Codes lie only in 1–99, 500–503, 1000–1120 or equal 9999, and every text begins with its
        // code in brackets and a space.
        EXPECT_TRUE((c >= 1 && c <= 99) || (c >= 500 && c <= 503) || (c >= 1000 && c <= 1120) || c == 9999) << c;
        EXPECT_TRUE(it.value().startsWith(QStringLiteral("(%1) ").arg(c))) << c;
    }
    for (int gap : {10, 24, 55, 59, 70, 81, 85, 89, 501, 1001, 1020})
        EXPECT_FALSE(texts.contains(gap)) << gap;
    // Texts are kept exactly, down to a trailing space.
    EXPECT_EQ(texts.value(1078), QStringLiteral("(1078) Błąd transakcji SQL "));
    EXPECT_EQ(texts.value(29), QStringLiteral("(29) Żądanie zakończenia (pozytywnego !) trybu transakcji, "
                                              "w momencie kiedy nie został on jeszcze włączony"));
    EXPECT_EQ(texts.value(33), QStringLiteral("(33) Błąd napisu <zmiana> lub <kasjer> lub <numer> lub <kaucja> "
                                              "(np. za długi lub zawierający błędne znaki)"));
}

TEST(NovitusXMLErrors, Messages)
{
    const struct {
        int code;
        const char *value, *message;
    } cases[] = {
        {1, "1", "(1) Nie zainicjowany zegar RTC"},
        {99, "99", "(99) Niedozwolony rozkaz"},
        {500, "500", "(500) ***Zły typ paragonu"},
        {1078, "1078", "(1078) Błąd transakcji SQL "},
        {1120, "1120", "(1120) Wydruk z pamięci chronionej nie jest otwarty"},
        {9999, "9999", "(9999) Błąd krytyczny"},
        {10, "010", "010"},           // in range, no entry: the text as received
        {501, "501", "501"},
        {1020, "1020", "1020"},
        {254, "254", "Rozkaz nie został rozpoznany"},
        {300, "300", "300: Niewykryty kod błędu."},
        {2000, "2000", "2000: Niewykryty kod błędu."},
        {-5, "-5", "-5: Niewykryty kod błędu."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NovitusXMLErrorMessage(c.code, QString::fromLatin1(c.value)), QString::fromUtf8(c.message)) << c.code;
}

TEST(NovitusXMLErrors, CodeFromValueText)
{
    EXPECT_EQ(NovitusXMLErrorCode("1078"), 1078);
    EXPECT_EQ(NovitusXMLErrorCode("0"), 0);
    EXPECT_EQ(NovitusXMLErrorCode(""), 0);
    EXPECT_EQ(NovitusXMLErrorCode("abc"), 0);
    // Only a whole number is read; any text that is not one, including a trailing letter, gives 0.
    EXPECT_EQ(NovitusXMLErrorCode("12x"), 0);
}

TEST(NovitusXMLSafeForm, ValuesAreEscapedOnceAndNotRescanned)
{
    // All five XML special characters are replaced.
    EXPECT_EQ(NovitusXMLEscape("a\"b<c>d&e'f"), QStringLiteral("a&quot;b&lt;c&gt;d&amp;e&apos;f"));
    // Each {name} place is filled with its escaped value in one pass. The value of n, "{s}", is
    // not expanded again, and the quotes and brackets in s cannot close the attribute or open a
    // new element.
    EXPECT_EQ(NovitusXMLCommand(QStringLiteral("<receipt systemno=\"{s}\" nip=\"{n}\"/>"),
                                {{"s", QStringLiteral("\"/><report type=\"daily\"/><x a=\"")}, {"n", QStringLiteral("{s}")}}),
              QStringLiteral("<receipt systemno=\"&quot;/&gt;&lt;report type=&quot;daily&quot;/&gt;&lt;x a=&quot;\" nip=\"{s}\"/>"));
    // Unknown places stay as they are; text around them is untouched.
    EXPECT_EQ(NovitusXMLCommand(QStringLiteral("<a  b=\"{x}\"   c=\"{y}\" />"), {{"x", QStringLiteral("1")}}),
              QStringLiteral("<a  b=\"1\"   c=\"{y}\" />"));
}

TEST(NovitusXMLReplies, BrokenReplyGivesClearError)
{
    try {
        // The opening error element is never closed, so parsing fails.
        NovitusXMLParseReply(QStringLiteral("<packet><error value=\"3\"></packet>"));
        FAIL() << "no exception";
    } catch (const EFiscalError &e) {
        // The message carries the parser's reason, the character position, and the reply text.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Odpowiedź drukarki nie jest poprawnym XML (Start-end tags mismatch, znak 28): <packet>"))) << qPrintable(e.Message());
    }
}

TEST(NovitusXMLReplies, AnswerOwnsItsDocument)
{
    // The answer is taken from a temporary reply text and used after that
    // text and every other copy of the document are gone.
    const TNovitusXMLAnswer info = NovitusXMLAnswer(
        QStringLiteral("<packet crc=\"1\"><info action=\"version\" version=\"X 1.0 online\" date=\"\"/></packet>"),
        "info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info.Attr("version"), QStringLiteral("X 1.0 online"));
    // A missing attribute gives a null QString.
    EXPECT_EQ(info.Attr("missing"), QString());
    // An attribute present with an empty value still counts as present.
    EXPECT_TRUE(info.HasAttr("date"));
    const TNovitusXMLAnswer error = NovitusXMLAnswer(QStringLiteral("<packet><info/></packet>"), "error");
    // When the named element is absent, the answer tests false and every Attr is empty.
    EXPECT_FALSE(error);
    EXPECT_EQ(error.Attr("value"), QString());
    // A malformed reply throws instead of giving an empty answer.
    EXPECT_THROW(NovitusXMLAnswer(QStringLiteral("<packet><info></packet>"), "info"), EFiscalError);
}

TEST(NovitusXMLReplies, ErrorPacketWhereverItStands)
{
    const struct {
        const char *reply;
        const char *packet;
    } cases[] = {
        {"<packet><error value=\"0\"/></packet>", "<packet><error value=\"0\"/></packet>"},
        // A late reply of a printing command in front of the answer.
        {"<packet><info number=\"7\"/></packet><packet crc=\"A\"><error value=\"3\"/></packet>",
         "<packet crc=\"A\"><error value=\"3\"/></packet>"},
        {"<packet><error value=\"3\"/>", ""},              // not whole yet
        {"<packet><info/></packet>", ""},                   // no error element
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NovitusXMLErrorPacket(QString::fromLatin1(c.reply)), QString::fromLatin1(c.packet)) << c.reply;
}

TEST(NovitusXMLReplies, PrinterDates)
{
    // The format is day-month-year with an optional hour:minute; 29 February is accepted in a leap
    // year.
    EXPECT_EQ(FromTDateTime(NovitusXMLParseDateTime("29-02-2024 14:05")),
              QDateTime(QDate(2024, 2, 29), QTime(14, 5)));
    // A date with no time gives midnight.
    EXPECT_EQ(FromTDateTime(NovitusXMLParseDateTime("01-12-2023")), QDateTime(QDate(2023, 12, 1), QTime(0, 0)));
    for (const char *bad : {"", "32-01-2024 10:00", "yesterday"})
        EXPECT_THROW(NovitusXMLParseDateTime(QString::fromLatin1(bad)), EConvertError) << bad;
}
