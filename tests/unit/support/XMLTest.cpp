/*
 * Tests TXML and its pugixml-based helpers: parsing from a string, the error report built from a
 * parse failure, and behaviour on cut, malformed, random and deeply nested input. Also tested are
 * empty documents, attribute readers with defaults, node selection by path and attribute, and
 * XMLErrorText and XMLErrorReport when there is no parse error. A parse failure arrives as
 * EXMLDOMException, whose what() holds the report, so several tests compare that text field by
 * field.
 */
#include "support/XML.h"
#include "SupportTestUtil.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(XMLFromString, ParsesAndDropsWhitespaceOnlyText)
{
    const auto doc = TXML::CreateFromString(QStringLiteral(
        "<?xml version=\"1.0\"?>\n<r>\n  <a x=\"1\">  keep  me </a>\n  <b><![CDATA[ c ]]></b><!-- note -->\n</r>"));
    const pugi::xml_node r = doc->DocumentElement();
    ASSERT_EQ(XMLName(r), "r");
    EXPECT_FALSE(doc->HasParseError);
    int kids = 0;
    // Any text child adds 100, so a surviving whitespace node would push the sum far past 3.
    for (const pugi::xml_node &c : r.children())
        kids += c.type() == pugi::node_pcdata ? 100 : 1;
    EXPECT_EQ(kids, 3);   // a, b and the comment; no whitespace text nodes
    EXPECT_EQ(XMLText(r.child("a")), "  keep  me ");
    // XMLText joins all text below the node in document order, CDATA included, with inner spaces
    // kept: "  keep  me " followed by " c ".
    EXPECT_EQ(XMLText(r), "  keep  me  c ");
    // Non-ASCII text comes back as UTF-8 bytes in pugixml's char strings.
    EXPECT_EQ(TXML::CreateFromString(QStringLiteral("<p>zażółć</p>"))->DocumentElement().child_value(),
              std::string("zażółć"));
}

TEST(XMLFromString, SyntaxErrorGivesTheReport)
{
    try {
        TXML::CreateFromString(QStringLiteral("<r>\n  <ab x=\"1\">żź</b>\n</r>"));
        FAIL() << "no exception";
    } catch (const EXMLDOMException &e) {
        const QString text = QString::fromUtf8(e.what());
        // Positions count characters from 1, not UTF-8 bytes. The b of </b> is the 17th character
        // of the second line, although ż and ź take two bytes each. ErrorCode is pugixml's status
        // number.
        const QString expected = QStringLiteral(
            "\r\n"
            "Filename:  \t\r\n"
            "ErrorCode: \t%1\r\n"
            "FilePos:   \t%2\r\n"
            "Line:      \t2\r\n"
            "LinePos:   \t%3\r\n"
            "Reason:   \tStart-end tags mismatch\r\n"
            "SrcText:   \t  <ab x=\"1\">żź</b>\r\n"
            "SrcTextPos:\t%3\r\n")
                                     .arg(int(pugi::status_end_element_mismatch))
                                     .arg(4 + 17)   // "<r>\n", then the name of the bad end tag
                                     .arg(17);
        EXPECT_EQ(text, expected);
    }
}

TEST(XMLFromString, MalformedAndRandomInputNeverCrashes)
{
    const QString good = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet><info a=\"1&amp;2\" b='x'>tekst ż</info>"
        "<![CDATA[<raw>]]><!-- c --><e/></packet>");
    // Every prefix of a valid document, from empty to whole, must either give a non-null document
    // or throw with the report. No other outcome passes.
    for (qsizetype n = 0; n <= good.size(); ++n) {
        try {
            const auto doc = TXML::CreateFromString(good.left(n));
            ASSERT_TRUE(doc);
        } catch (const EXMLDOMException &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("\r\nFilename:")) << n;
        }
    }
    const QString bad[] = {"", "<", "<a", "</a>", "<a></b>", "<a x=1/>", "&", "<?xml", "<!DOCTYPE",
                           "<a><![CDATA[x</a>", "<a><!-- x</a>", QString(QChar(0xFFFF))};
    for (const QString &b : bad)
        EXPECT_THROW(TXML::CreateFromString(b), EXMLDOMException) << qPrintable(b);
    // 500 random byte strings of 1 to 119 bytes are parsed, every other one after <a>. Only
    // EXMLDOMException is caught, so any other exception fails the test.
    for (int i = 0; i < 500; ++i) {
        const QByteArray junk = test::randomBytes(QRandomGenerator::global()->bounded(1, 120));
        try {
            TXML::CreateFromString(QString::fromLatin1(i % 2 ? "<a>" + junk : junk));
        } catch (const EXMLDOMException &) {
        }
    }
    // Deep nesting is read and its text collected without recursion.
    const QString deep = QString("<a>").repeated(20000) + "x" + QString("</a>").repeated(20000);
    EXPECT_EQ(XMLText(TXML::CreateFromString(deep)->DocumentElement()), "x");
}

TEST(XMLFromString, LongLinesAreCutAroundTheError)
{
    // The bad end tag sits in one line after 500 copies of <a/>.
    const QString line = "<r>" + QString("<a/>").repeated(500) + "<b></c>" + QString("<a/>").repeated(500) + "</r>";
    try {
        TXML::CreateFromString(line);
        FAIL();
    } catch (const EXMLDOMException &e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.contains("LinePos:   \t2009\r\n")) << qPrintable(text);   // the name in "</c>"
        // LinePos 2009 is 3 for <r>, plus 2000 for the run of <a/>, plus 3 for <b>, plus 3 to
        // reach c. Positions count from 1, so mid(pos - 3, 4) starts at the < before the c inside
        // the cut text.
        const QString src = text.section("SrcText:   \t", 1).section("\r\n", 0, 0);
        const int pos = text.section("SrcTextPos:\t", 1).section("\r\n", 0, 0).toInt();
        EXPECT_LE(src.size(), 200);
        EXPECT_EQ(src.mid(pos - 3, 4), "</c>");
    }
}

TEST(XMLEmpty, WithAndWithoutDocumentElement)
{
    const auto named = TXML::CreateEmpty("packet");
    // With a name, the document gets the declaration and an empty root. Without one there is no
    // element, and Xml gives an empty string rather than a lone declaration.
    EXPECT_EQ(named->Xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet/>");
    EXPECT_FALSE(TXML::CreateEmpty()->DocumentElement());
    EXPECT_EQ(TXML::CreateEmpty()->Xml(), "");
}

TEST(XMLHelpers, AttributesWithDefaults)
{
    const auto doc = TXML::CreateFromString(
        R"(<r f="12,5" g="x" i="42" j="4.2" k=" 7 " e="" q='say "hi" ]'/>)");
    const pugi::xml_node r = doc->DocumentElement();
    EXPECT_EQ(XMLAttrDef(r, "g", "d"), "x");
    // An attribute that exists but is empty returns its empty value, not the default.
    EXPECT_EQ(XMLAttrDef(r, "e", "d"), "");
    EXPECT_EQ(XMLAttrDef(r, "none", "d"), "d");
    // A comma is read as the decimal mark. Text that cannot be parsed falls back to the default.
    EXPECT_DOUBLE_EQ(XMLAttrFloat(r, "f", -1), 12.5);
    EXPECT_DOUBLE_EQ(XMLAttrFloat(r, "g", -1), -1);
    EXPECT_DOUBLE_EQ(XMLAttrFloat(r, "none", -1), -1);
    EXPECT_EQ(XMLAttrInt(r, "i", -1), 42);
    // A fraction such as 4.2 is refused and gives the default, but spaces around " 7 " are
    // accepted.
    EXPECT_EQ(XMLAttrInt(r, "j", -1), -1);
    EXPECT_EQ(XMLAttrInt(r, "k", -1), 7);
    EXPECT_EQ(XMLAttrInt(r, "none", -1), -1);
    EXPECT_TRUE(XMLDeleteAttr(r, "g"));
    // Deleting an attribute that is already gone still returns true.
    EXPECT_TRUE(XMLDeleteAttr(r, "g"));
    EXPECT_EQ(XMLAttrDef(r, "g", "gone"), "gone");
}

TEST(XMLHelpers, SelectNode)
{
    const auto doc = TXML::CreateFromString(
        R"(<r><item name="a">1</item><item name='say "hi" ]'>2</item><sub><item name="a">3</item></sub></r>)");
    const pugi::xml_node r = doc->DocumentElement();
    EXPECT_EQ(XMLText(XMLSelectNode(r, "item")), "1");
    EXPECT_EQ(XMLText(XMLSelectNode(r, "item", "name", R"(say "hi" ])")), "2");   // quotes cannot break out
    EXPECT_EQ(XMLText(XMLSelectNode(r, "sub/item", "name", "a")), "3");
    // //item searches the whole document and returns the first match in document order, so the
    // top-level 1 comes before 3 inside sub.
    EXPECT_EQ(XMLText(XMLSelectNode(r, "//item", "name", "a")), "1");
    EXPECT_EQ(XMLText(XMLSelectNode(r, "item", "name", "")), "1");   // empty value: no predicate
    EXPECT_FALSE(XMLSelectNode(r, "item", "name", "zz"));
    // A malformed path, #cdata-section, an attribute name with a space, and a null start node all
    // give a null node; none of them throws.
    EXPECT_FALSE(XMLSelectNode(r, "item[[", "", ""));
    EXPECT_FALSE(XMLSelectNode(r, "#cdata-section"));
    EXPECT_FALSE(XMLSelectNode(r, "item", "bad name", "a"));
    EXPECT_FALSE(XMLSelectNode(pugi::xml_node(), "item"));
}

TEST(XMLErrorReport, WithoutParseErrorTheMessageFollows)
{
    // With no document, or one without a parse error, the text is CR LF and the message; the file
    // name is left out.
    EXPECT_EQ(XMLErrorText(nullptr, "f.xml", "Included file not found: x"), "\r\nIncluded file not found: x");
    const auto ok = TXML::CreateEmpty("r");
    // XMLErrorReport throws that same text even for a document that parsed fine.
    EXPECT_THROW(XMLErrorReport(ok.get(), "f.xml", "m"), EXMLDOMException);
    EXPECT_EQ(XMLErrorText(ok.get(), "f.xml", "m"), "\r\nm");
}
