/*
 * Checks the conversions between QString and the Windows-1250 code page, and the ASCII folding
 * beside them. The Polish letters and typographic signs must give exact bytes, and all 256 bytes
 * must survive the round trip unchanged. Characters that the target cannot hold must fall back to
 * a best-fit letter or to '?'. ToWin1250 and FromWin1250 are tested as a pair, while ToAscii is
 * checked against a table of inputs and over every Latin letter of two Unicode blocks.
 */
#include "support/CodePage.h"

#include "SupportTestUtil.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(Win1250, PolishLettersHaveTheirBytes)
{
    // The expected bytes follow the letters one for one, and the space between the lower and upper
    // case halves stays a space.
    EXPECT_EQ(ToWin1250(QStringLiteral("ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ")),
              QByteArray("\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF \xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF"));
    EXPECT_EQ(ToWin1250(QStringLiteral("€ „x” – ×")), QByteArray("\x80 \x84x\x94 \x96 \xD7"));
}

TEST(Win1250, EveryByteSurvivesTheRoundTrip)
{
    // Appending every value from 0 to 255 makes the input cover the whole code page. A byte that
    // decodes to nothing, or to the same character as another byte, breaks the size check or the
    // round trip.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = FromWin1250(all);
    // One QChar per byte: no byte may be dropped or decode to two code units.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(text.at(0xB3), QChar(u'ł'));
    EXPECT_EQ(ToWin1250(text), all);
}

TEST(Win1250, CharactersOutsideTheCodePageFallBack)
{
    // Not in 1250: best-fit letter when there is one, else '?'; one per code point.
    EXPECT_EQ(ToWin1250(QStringLiteral("ãñ→日😀")), QByteArray("an???"));
}

TEST(ToAscii, BestFitTable)
{
    struct Case { QString in; QString out; };
    // Signs with no ASCII letter, such as '×', '€', '©', '½' and '¿', become '?'. Tab, CR and LF
    // pass through unchanged, and a no-break space becomes a plain space.
    const Case cases[] = {
        {QStringLiteral("Zażółć gęślą jaźń"), QStringLiteral("Zazolc gesla jazn")},
        {QStringLiteral("ZAŻÓŁĆ GĘŚLĄ JAŹŃ"), QStringLiteral("ZAZOLC GESLA JAZN")},
        {QStringLiteral("Ærøskøbing Straße"), QStringLiteral("Aroskobing Strase")},
        {QStringLiteral("Œuvre ĳ ſ Đ Ħ ı"), QStringLiteral("Ouvre i s D H i")},
        {QStringLiteral("„Cytat” – ‘x’"), QStringLiteral("\"Cytat\" - 'x'")},
        {QStringLiteral("5×3 € © ½ ¿"), QStringLiteral("5?3 ? ? ? ?")},
        {QStringLiteral("日本 😀"), QStringLiteral("?? ?")},
        {QStringLiteral("tab\there\r\n"), QStringLiteral("tab\there\r\n")},
        {QStringLiteral("a\u00A0b"), QStringLiteral("a b")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ToAscii(c.in), c.out) << qPrintable(c.in);
    EXPECT_EQ(ToAsciiBytes(QStringLiteral("Łódź")), QByteArray("Lodz"));
}

TEST(ToAscii, EveryLatinLetterBecomesALetter)
{
    // Latin-1 Supplement and Latin Extended-A letters; thorn has no base letter.
    for (char16_t c = 0xC0; c < 0x180; ++c) {
        const QChar ch(c);
        // Non-letters in the range are skipped, as are the two thorns. Each letter that is left
        // must give exactly one ASCII letter of the same case.
        if (!ch.isLetter() || c == 0xDE || c == 0xFE)
            continue;
        const QString out = ToAscii(QString(ch));
        ASSERT_EQ(out.size(), 1);
        EXPECT_TRUE(out.at(0).isLetter() && out.at(0).unicode() < 0x80)
            << "U+" << std::hex << int(c) << " -> " << qPrintable(out);
        EXPECT_EQ(out.at(0).isUpper(), ch.isUpper()) << "U+" << std::hex << int(c);
    }
}
