/*
 * Tests the text helpers. These cover splitting into records and lists, float parsing with either
 * decimal mark, and ASCII-only versus Unicode case comparison. Also covered are cutting, padding,
 * replacement by flag letters, Polish letter case, and saving text files with CR LF line ends.
 * Several tests are tables checked in a loop, with the input added to each failure message. The
 * lines helper reduces a TStringListRecord to its values, so a whole split can be compared at
 * once.
 */
#include "support/Text.h"
#include "SupportTestUtil.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Only the values are compared here; the table loop checks the names separately, by count.
QStringList lines(const TStringListRecord &r)
{
    return r.FValues;
}

} // namespace

TEST(SplitToRecord, Table)
{
    struct Case { QString text; QString delim; bool keepEmpty; QStringList out; };
    // Parts are trimmed. A leading delimiter is skipped. Empty text, or a lone delimiter, gives no
    // values even with keepEmpty. A two-character delimiter splits only on the whole delimiter,
    // which leaves b|c together. An empty delimiter returns the text unsplit.
    const Case cases[] = {
        {"COM1", ";", false, {"COM1"}},
        {"192.168.1.50:9100", ":", false, {"192.168.1.50", "9100"}},
        {" a ; b ;;c", ";", true, {"a", "b", "", "c"}},
        {" a ; b ;;c", ";", false, {"a", "b", ";c"}},   // an empty part ends the split
        {"", ";", true, {}},
        {";", ";", true, {}},
        {";a", ";", false, {"a"}},
        {"\"x\";y", ";", false, {"\"x\"", "y"}},         // quotes survive unchanged
        {"a||b|c", "||", false, {"a", "b|c"}},
        {"\tx\r\n;y", ";", false, {"x", "y"}},           // control characters are stripped
        {"a;b", "", false, {"a;b"}},
    };
    for (const Case &c : cases) {
        const TStringListRecord r = SplitToRecord(c.text, c.delim, c.keepEmpty);
        EXPECT_EQ(lines(r), c.out) << qPrintable(c.text) << " at " << qPrintable(c.delim);
        // Every value has a name slot, left empty when the part has no =, so the two lists always
        // have the same length.
        EXPECT_EQ(r.FNames.size(), r.FValues.size());
    }
}

TEST(SplitToRecord, PartsWithEqualsAreNamed)
{
    TStringListRecord r;
    r.Add(QStringLiteral("old"));
    // This overload fills an existing record, so after the call Count is 3 and old is gone.
    SplitToRecord(QStringLiteral("a=1;b=2;c"), QStringLiteral(";"), false, r);   // the record is cleared first
    ASSERT_EQ(r.Count(), 3);
    EXPECT_EQ(r.Names(0), "a");
    EXPECT_EQ(r.Values("a"), "1");
    // Values finds names without regard to case, so B finds b. The part c has no =, so its name is
    // empty.
    EXPECT_EQ(r.Values("B"), "2");
    EXPECT_EQ(r.Names(2), "");
    // A quoted name is found by its real text.
    const TStringListRecord q = SplitToRecord(QStringLiteral("\"k\"=v"), QStringLiteral(";"));
    EXPECT_EQ(q.Values(QStringLiteral("\"k\"")), "v");
}

TEST(SplitToList, KeepsEmptiesAndDuplicates)
{
    // SplitToList keeps empty parts and repeated parts, in order.
    EXPECT_EQ(SplitToList("a;;b;a", ";"), (QStringList{"a", "", "b", "a"}));
    // Without duplicates a repeated part is skipped (any case); the last part is always added.
    EXPECT_EQ(SplitToListEx("a;A;b;x", ";", true, false), (QStringList{"a", "b", "x"}));
    // Here the repeat is the last part, so all three parts stay.
    EXPECT_EQ(SplitToListEx("a;b;a", ";", true, false), (QStringList{"a", "b", "a"}));
    EXPECT_EQ(SplitToListEx("\"q\";r", ";", false, true), (QStringList{"\"q\"", "r"}));
}

TEST(ParseFloat, Table)
{
    struct Case { QString in; double out; };
    // Either . or , is the decimal mark. A leading sign, a leading space and an exponent are
    // allowed, and digits may be missing on either side of the mark: .5 and 5. both parse.
    const Case good[] = {
        {"12.5", 12.5}, {"12,5", 12.5}, {" -3.25", -3.25}, {"+7", 7}, {".5", 0.5}, {",5", 0.5},
        {"1e3", 1000}, {"2.5E-2", 0.025}, {"0", 0}, {"5.", 5},
    };
    for (const Case &c : good) {
        EXPECT_DOUBLE_EQ(ParseFloat(c.in), c.out) << qPrintable(c.in);
        EXPECT_DOUBLE_EQ(ParseFloatDef(c.in, -1), c.out) << qPrintable(c.in);
    }
    // Refused inputs include thousands separators, trailing text or spaces ("12 " fails while "
    // -3.25" passes), a second mark, an incomplete exponent, hexadecimal, and 1e999, which is
    // beyond the double range.
    const QString bad[] = {"1,234.5", "12 %", "", " ", "abc", "1.2.3", "12,5,0", "1e", "-", "12 ", "0x10", "1e999"};
    for (const QString &b : bad) {
        EXPECT_DOUBLE_EQ(ParseFloatDef(b, -1), -1) << qPrintable(b);
        EXPECT_THROW(ParseFloat(b), EConvertError) << qPrintable(b);
    }
    try {
        ParseFloat(QStringLiteral("12 %"));
        FAIL();
    } catch (const EConvertError &e) {
        // The message is a fixed prefix followed by the input exactly as given, with no quotes.
        EXPECT_STREQ(e.what(), "StrToFloat invalid Float value 12 %");
    }
}

TEST(TextCompare, AsciiAndUnicodeCaseRules)
{
    EXPECT_TRUE(TextEquals("", ""));
    EXPECT_TRUE(TextEquals("COM", "com"));
    EXPECT_FALSE(TextEquals(QStringLiteral("Ą"), QStringLiteral("ą")));   // only A-Z fold
    EXPECT_FALSE(TextEquals("a", ""));
    EXPECT_FALSE(TextEquals("ab", "abc"));
    // Unlike TextEquals, TextContains folds every Unicode letter. It looks for the first argument
    // in the second, so żółw is found in DUŻY ŻÓŁW.
    EXPECT_TRUE(TextContains(QStringLiteral("Ą"), QStringLiteral("ą")));
    EXPECT_TRUE(TextContains(QStringLiteral("żółw"), QStringLiteral("DUŻY ŻÓŁW")));
    // An empty needle counts as not found.
    EXPECT_FALSE(TextContains("", "abc"));
    EXPECT_TRUE(TextEqualsAny("posnet", {"thermal", "POSNET"}));
    // Returns the position of the first matching list entry, or -1 when none matches.
    EXPECT_EQ(TextIndex(QStringLiteral("ŁÓDŹ"), {"x", QStringLiteral("łódź")}), 1);
    EXPECT_EQ(TextIndex("y", {"x"}), -1);
}

TEST(TextPieces, BeforeAfterDigits)
{
    EXPECT_EQ(TextAfter("COM3", 'M'), "3");
    EXPECT_EQ(TextBefore("10.0.0.5:6001", ':'), "10.0.0.5");
    // A missing separator gives an empty result on both sides, not the whole text.
    EXPECT_EQ(TextAfter("COM3", ':'), "");
    EXPECT_EQ(TextBefore("COM3", ':'), "");
    // TextAfter returns at most 999 characters, so the 1500 x's after = give 999.
    EXPECT_EQ(TextAfter("k=" + QString(1500, 'x'), '=').size(), 999);
    // Only ASCII digits are kept; the non-ASCII digit at the end is dropped.
    EXPECT_EQ(DigitsOnly(QStringLiteral("+48 (12) 345-67 ٣")), "481234567");
    EXPECT_EQ(EnsureLastChar("C:/dir", '/'), "C:/dir/");
    // An empty string is not given the character.
    EXPECT_EQ(EnsureLastChar("", '/'), "");
    QString s = "/a/";
    // These two calls remove the / at each end, so /a/ becomes a.
    TrimLastChar(s, '/');
    TrimFirstChar(s, '/');
    EXPECT_EQ(s, "a");
    DeleteLastChar(s);
    DeleteLastChar(s);   // empty stays empty
    EXPECT_EQ(s, "");
}

TEST(Padding, Table)
{
    struct Case { QString text; QString pad; int len; bool left; QString out; };
    // The text is trimmed of spaces and control characters before padding, so " 7 " counts as one
    // character and becomes 007.
    const Case cases[] = {
        {" 7 ", "0", 3, true, "007"},
        {"0.", "0", 4, false, "0.00"},
        {"12345", "0", 3, true, "12345"},       // never cut
        {"ab", "xy", 5, false, "abxyxy"},       // whole pads until the length is reached
        {"\t7\r\n", "0", 2, true, "07"},
        {"a", "", 5, true, "a"},               // nothing to pad with
        {"", "-", 2, false, "--"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.left ? PadLeftWith(c.text, c.pad, c.len) : PadRightWith(c.text, c.pad, c.len), c.out)
            << qPrintable(c.text);
    // These are the same padding functions with 0 as the pad.
    EXPECT_EQ(PadZerosLeft(" 7 ", 3), "007");
    EXPECT_EQ(PadZerosRight("0.", 4), "0.00");
}

TEST(DeleteThrough, Table)
{
    struct Case { QString text; QString sub; QString out; };
    // The text is trimmed to "key: value". The : is at position 4, counting from 1, so four
    // characters go and " value" keeps its leading space.
    const Case cases[] = {
        {"  key: value ", ":", " value"},
        {"abcXYdef", "XY", "Ydef"},   // as many characters as the position of Sub
        {"  abc ", "#", "abc"},       // stripped even when Sub is missing
        {"   ", ":", ""},
        {"a:b", "", "a:b"},
    };
    for (const Case &c : cases) {
        QString t = c.text;
        DeleteThrough(t, c.sub);
        EXPECT_EQ(t, c.out) << qPrintable(c.text);
    }
}

TEST(TextReplace, Flags)
{
    struct Case { QString flags; QString out; };
    // Empty flags mean replace all and ignore case. Any other string starts from first-only with
    // case kept, as "-" shows. The letters then turn on replace-all (ra) and ignore-case (ic), and
    // raic gives both.
    const Case cases[] = {
        {"", "x-x-x"},          // all, case ignored
        {"ra", "A-x-A"},        // all, case kept
        {"ic", "x-a-A"},        // first only, case ignored
        {"raic", "x-x-x"},
        {"-", "A-x-A"},         // first only, case kept
    };
    for (const Case &c : cases)
        EXPECT_EQ(TextReplace("A-a-A", "a", "x", c.flags), c.out) << qPrintable(c.flags);
    // An empty search text leaves the input unchanged.
    EXPECT_EQ(TextReplace("abc", "", "x"), "abc");
}

TEST(LetterCase, PolishUpperAsciiLower)
{
    // UpperTextPL raises only Polish letters; ä, ß and digits pass through.
    EXPECT_EQ(UpperTextPL(QStringLiteral("żółw ęąśźćń")), QStringLiteral("ŻÓŁW ĘĄŚŹĆŃ"));
    EXPECT_EQ(UpperTextPL(QStringLiteral("äß1")), QStringLiteral("äß1"));
    // LowerText lowers only A to Z, so Ż, Ó, Ł and Ä stay capitals.
    EXPECT_EQ(LowerText(QStringLiteral("ŻÓŁW")), QStringLiteral("ŻÓŁw"));
    EXPECT_EQ(LowerText(QStringLiteral("ABC xyz Ä")), QStringLiteral("abc xyz Ä"));
}

TEST(SaveTextFile, LinesEndWithCrLfInTheChosenEncoding)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    // The longer old content must disappear, so saving replaces the whole file.
    test::writeFile(path, "old content that is longer");

    SaveTextFileUTF8(QStringLiteral("a\r\nb\nc\rż\n"), path);
    // Each line end, whether CR LF, a lone LF or a lone CR, becomes CR LF. A final line end is not
    // doubled, and SaveTextFileUTF8 writes no byte order mark.
    EXPECT_EQ(test::readFile(path), QByteArray("a\r\nb\r\nc\r\n\xC5\xBC\r\n"));
    SaveTextFile(QStringLiteral("ż"), path, TTextEncoding::UTF8);
    // SaveTextFile with UTF8 writes a byte order mark and adds CR LF to text that has no line end.
    EXPECT_EQ(test::readFile(path), QByteArray("\xEF\xBB\xBF\xC5\xBC\r\n"));
    SaveTextFile(QStringLiteral("ż\n\n"), path, TTextEncoding::Win1250);
    // Win1250 writes one byte per character and no mark; the two LFs become two CR LF.
    EXPECT_EQ(test::readFile(path), QByteArray("\xBF\r\n\r\n"));
    SaveTextFileUTF8(QString(), path);
    // Empty text gives an empty file, with no line end added.
    EXPECT_EQ(test::readFile(path), QByteArray());

    // The missing folders are not created, and the save throws EFileError.
    EXPECT_THROW(SaveTextFileUTF8("x", dir.filePath("no/such/dir/f.txt")), EFileError);
}
