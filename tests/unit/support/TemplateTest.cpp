/*
 * Tests the template loader. TXML::Create reads main.xml from a per-test temporary folder, expands
 * include elements (file masks, named blocks, parameters, text content) and merges inherited base
 * templates; with Root set it also stamps final and version attributes. Each test writes its files
 * with put, may set modification times with touch, and then compares either the compact XML from
 * load or the exception text from error. Tests that use .mtl files keep a TempTemplatePassword
 * alive, so that TemplatePassword, EncryptData and OpenTemplate all use one throw-away key. The
 * last test checks that very deep input stops at a fixed nesting limit.
 */
#include "support/Crypt.h"
#include "support/XML.h"
#include "SupportTestUtil.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Each test gets its own QTemporaryDir, so files written by one test never reach another, and the
// folder is removed with the fixture.
class Templates : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }
    void put(const QString &name, const QByteArray &text) { writeFile(path(name), text); }
    // gtest fatal assertions only return from this void helper, so a failed open or time change is
    // reported but the calling test keeps running.
    void touch(const QString &name, const QDateTime &when)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    // The processed main.xml as compact text.
    QString load(bool root = false)
    {
        const TXMLDocumentPtr doc = TXML::Create(path("main.xml"), root, true);
        return doc ? doc->Xml() : QStringLiteral("<none>");
    }
    // Loads with Root and processing on. Returns the text of the first EXMLDOMException, or "<no
    // error>" on success, so a missing error still fails with a readable value. Other exception
    // types are not caught.
    QString error(const QString &name = QStringLiteral("main.xml"))
    {
        try {
            TXML::Create(path(name), true, true);
        } catch (const EXMLDOMException &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("<no error>");
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(Templates, IncludeMaskInsertsEveryMatchingFileInNameOrder)
{
    // The backslash in the mask works as a folder separator. c.txt does not match *.xml. The
    // declaration and comment of a.xml are dropped, and a comes before b although b.xml was
    // written first.
    put("main.xml", "<main><first/><include>parts\\*.xml</include><last/></main>");
    put("parts/b.xml", "<button name=\"b\"/>");
    put("parts/a.xml", "<?xml version=\"1.0\"?>\n<!-- a -->\n<button name=\"a\"/>");
    put("parts/c.txt", "<ignored/>");
    EXPECT_EQ(load(), "<main><first/><button name=\"a\"/><button name=\"b\"/><last/></main>");
    // Masks match without regard to case, as on the shops' systems.
    put("main.xml", "<main><include>parts/B.*</include></main>");
    // Only b.xml starts with B, so a.xml and c.txt are left out.
    EXPECT_EQ(load(), "<main><button name=\"b\"/></main>");
}

TEST_F(Templates, ContentChildrenWithParameters)
{
    // :TITLE: in hint takes Hello as well, so parameter names match without regard to case. The
    // content wrapper itself disappears, and its children take the place of the include.
    put("main.xml", "<main><include title=\"Hello\" extra=\"k=v\">box.xml</include></main>");
    put("box.xml",
        "<content><label caption=\":title:\" hint=\":TITLE: and :extra:\">:title: text</label><field/></content>");
    // Parameters reach attribute values only; a value with '=' is read from after it.
    EXPECT_EQ(load(), "<main><label caption=\"Hello\" hint=\"Hello and v\">:title: text</label><field/></main>");
}

TEST_F(Templates, NamedBlocksOfAContentFile)
{
    put("blocks.xml",
        "<content><include name=\"one\"><a/><b x=\":name:\"/></include>"
        "<include name=\"two\"><c/></include><plain/></content>");
    // The include's own name attribute also works as a parameter, so :name: in block one becomes
    // one. The block nine does not exist in blocks.xml; it adds nothing and raises no error.
    put("main.xml", "<main><include name=\"one\">blocks.xml</include><include>blocks.xml</include>"
                    "<include name=\"nine\">blocks.xml</include></main>");
    // A named include takes that block; a plain one takes what is outside the blocks.
    EXPECT_EQ(load(), "<main><a/><b x=\"one\"/><plain/></main>");
}

TEST_F(Templates, TextContentReplacesTheIncludeText)
{
    put("main.xml", "<main><title>Name: <include>t.xml</include></title></main>");
    put("t.xml", "<content>Quillmark</content>");
    // Content that is only text is joined to the "Name: " before it, not wrapped in an element.
    EXPECT_EQ(load(), "<main><title>Name: Quillmark</title></main>");
}

TEST_F(Templates, NestedIncludesAndStamp)
{
    put("main.xml", "<main><include>mid.xml</include></main>");
    put("mid.xml", "<content><m><include>leaf.xml</include></m></content>");
    put("leaf.xml", "<leaf/>");
    // The stamp is the newest modification time of all three files, so leaf.xml at 14:32:50 wins.
    // version is that time as yy.MM.dd.hhmm without seconds: 2024-05-17 14:32 gives 24.05.17.1432.
    touch("main.xml", QDateTime(QDate(2024, 5, 17), QTime(13, 0)));
    touch("mid.xml", QDateTime(QDate(2023, 1, 1), QTime(0, 0)));
    touch("leaf.xml", QDateTime(QDate(2024, 5, 17), QTime(14, 32, 50)));
    EXPECT_EQ(load(true), "<main final=\"true\" version=\"24.05.17.1432\"><m><leaf/></m></main>");
    // TemplateStamp returns the time found by the preceding load, seconds included.
    EXPECT_EQ(FromTDateTime(TemplateStamp()), QDateTime(QDate(2024, 5, 17), QTime(14, 32, 50)));
    // Without Root: processed, but no final/version.
    EXPECT_EQ(load(false), "<main><m><leaf/></m></main>");
}

TEST_F(Templates, FinalOrNoMergeMeansNoProcessing)
{
    put("main.xml", "<main final=\"x\"><include>missing.xml</include></main>");
    // Any final value, even x, returns the root unchanged, so the missing include raises no error.
    EXPECT_EQ(load(true), "<main final=\"x\"><include>missing.xml</include></main>");
    put("main.xml", "<main><include>missing.xml</include></main>");
    // With the third argument false, the include stays as written and no final is added, even with
    // Root on.
    EXPECT_EQ(TXML::Create(path("main.xml"), true, false)->Xml(), "<main><include>missing.xml</include></main>");
}

TEST_F(Templates, InheritMergesTheBaseTemplate)
{
    put("base.xml",
        "<form class=\"+big\" style=\"big+\" mode=\"x\" extra=\"e\">"
        "<button name=\"ok\" caption=\"OK\"/><button name=\"cancel\" caption=\"Cancel\"/>"
        "<note>from base</note><fixed name=\"f\" merge=\"no\"/></form>");
    // extra exists only on the base, so it is copied. ok matches by name and keeps the target
    // caption Yes. cancel and note have no match. The fixed element marked merge="no" is added
    // after them and is not merged with the target's fixed f.
    put("main.xml", "<main><form inherited=\"base.xml\" class=\"box\" style=\"box\" mode=\"box\">"
                    "<button name=\"ok\" caption=\"Yes\"/><fixed name=\"f\"/><inherited/><tail/></form></main>");
    // '+big' appends, 'big+' prepends, anything else keeps the target's value; base
    // elements without a match go where <inherited/> stood; merge="no" always appends.
    EXPECT_EQ(load(), "<main><form class=\"box big\" style=\"big box\" mode=\"box\" extra=\"e\">"
                      "<button name=\"ok\" caption=\"Yes\"/><fixed name=\"f\"/>"
                      "<button name=\"cancel\" caption=\"Cancel\"/><note>from base</note>"
                      "<fixed name=\"f\" merge=\"no\"/><tail/></form></main>");
}

TEST_F(Templates, InheritedFalseDropAndNewname)
{
    put("main.xml", "<main><panel inherited=\" F \"><include>missing.xml</include></panel>"
                    "<gone inherited=\"drop\"><x/></gone><also inherited=\"D\"/>"
                    "<renamed name=\"a\" newname=\" b \"/><after/></main>");
    // inherited values are trimmed and compared without case. " F " means no base and no
    // processing inside, so the include in panel stays. drop and D remove the element together
    // with its children. newname is trimmed and replaces name.
    EXPECT_EQ(load(), "<main><panel><include>missing.xml</include></panel><renamed name=\"b\"/><after/></main>");
}

TEST_F(Templates, MissingFilesNameWhatIsMissing)
{
    put("main.xml", "<main><include>parts/none.xml</include></main>");
    // The path is reported as written in the include, with one CR LF for each nesting level.
    EXPECT_EQ(error(), "\r\nIncluded file not found: parts/none.xml");
    put("main.xml", "<main><include>nofolder\\*.xml</include></main>");
    // When the folder of a mask does not exist, the mask itself is reported.
    EXPECT_EQ(error(), "\r\nIncluded file not found: nofolder\\*.xml");
    put("main.xml", "<main><include>empty.xml</include></main>");
    put("empty.xml", "");
    // An empty file counts as not found.
    EXPECT_EQ(error(), "\r\nIncluded file not found: empty.xml");

    put("main.xml", "<main><include>mid.xml</include></main>");
    put("mid.xml", "<content><include>gone.xml</include></content>");
    EXPECT_EQ(error(), "\r\n\r\nIncluded file not found: gone.xml");   // reported again by each level

    put("main.xml", "<main><form inherited=\"nobase.xml\"/></main>");
    // For inheritance, the full path of the file that holds the element is added to the message.
    EXPECT_EQ(error(), "\r\nInherited file not found: nobase.xml at path: " + path("main.xml"));

    put("main.xml", "<main><include>main.xml</include></main>");
    // A file that includes itself is reported instead of recursing. Only the fixed prefix is
    // compared.
    EXPECT_TRUE(error().startsWith("\r\nTemplate includes itself: ")) << qPrintable(error());
}

TEST_F(Templates, SyntaxErrorsNameTheFile)
{
    put("main.xml", "<main>\n  <a></b>\n</main>");
    const QString e = error();
    // Syntax errors use the XMLErrorText report with tab-separated labels. Line counts from 1, so
    // the bad end tag on the second line gives 2.
    EXPECT_TRUE(e.startsWith("\r\nFilename:  \t" + path("main.xml") + "\r\nErrorCode: \t")) << qPrintable(e);
    EXPECT_TRUE(e.contains("\r\nLine:      \t2\r\n")) << qPrintable(e);
    // The loader reports the source line as the reason.
    EXPECT_TRUE(e.contains("\r\nReason:   \t  <a></b>\r\nSrcText:   \t  <a></b>\r\n")) << qPrintable(e);

    put("main.xml", "<main><include>bad.xml</include></main>");
    put("bad.xml", "<content><x></content>");
    // In an included file the report gets the extra CR LF of its level and names bad.xml rather
    // than main.xml.
    EXPECT_TRUE(error().startsWith("\r\n\r\nFilename:  \t" + path("bad.xml") + "\r\n")) << qPrintable(error());
}

TEST_F(Templates, ResolveAndOpenFollowTheLetterCaseRules)
{
    // Stays alive for the whole test, so EncryptData and OpenTemplate below use the same key.
    TempTemplatePassword pw(randomPassword());
    put("a.xml", "<a/>");
    put("b.XML", "<b/>");
    writeFile(path("c.mtl"), EncryptData("<c/>", TemplatePassword()));
    QDir(dir.path()).mkdir("e.xml");

    struct Case { QString in; QString resolved; };
    // Blank names resolve to nothing. A bare name gains .xml, or .mtl where only the encrypted
    // file exists, so both c and c.xml give c.mtl. A folder named e.xml is not a file and gives
    // nothing.
    const Case cases[] = {
        {"", ""}, {"   ", ""}, {"a", "a.xml"}, {"a.xml", "a.xml"}, {"c.xml", "c.mtl"}, {"c", "c.mtl"},
        {"c.mtl", "c.mtl"}, {"b.XML", "b.XML"}, {"missing", ""}, {"e.xml", ""},
    };
    for (const Case &c : cases) {
        // Blank inputs are passed as they are, since joining them to the folder would make a real
        // path.
        const QString in = c.in.trimmed().isEmpty() ? c.in : path(c.in);
        EXPECT_EQ(ResolveTemplatePath(in), c.resolved.isEmpty() ? QString() : path(c.resolved)) << qPrintable(c.in);
    }
    // Backslashes in the input are accepted, and the result uses forward slashes.
    EXPECT_EQ(ResolveTemplatePath(QString(path("a.xml")).replace('/', '\\')), path("a.xml"));

    struct Open { QString in; QByteArray bytes; };
    // OpenTemplate does not add a missing extension, so a opens nothing. b.XML is not opened
    // although ResolveTemplatePath returns it. c.xml opens and decrypts c.mtl.
    const Open opens[] = {
        {"a.xml", "<a/>"}, {"a", {}}, {"b.XML", {}}, {"c.xml", "<c/>"}, {"c.mtl", "<c/>"}, {"missing.xml", {}},
        {"e.xml", {}},
    };
    for (const Open &o : opens) {
        const auto got = OpenTemplate(path(o.in));
        // An empty expectation means no value at all, not an empty array.
        EXPECT_EQ(got.has_value(), !o.bytes.isEmpty()) << qPrintable(o.in);
        if (got && !o.bytes.isEmpty())
            EXPECT_EQ(*got, o.bytes);
    }
    // For a folder, an empty file and a file ending in upper-case .XML, TXML::Create returns null
    // instead of throwing.
    EXPECT_FALSE(TXML::Create(path("e.xml")));
    put("empty.xml", "");
    EXPECT_FALSE(TXML::Create(path("empty.xml")));
    EXPECT_FALSE(TXML::Create(path("b.XML")));
}

TEST_F(Templates, EncryptedMainIsReadButNotProcessed)
{
    TempTemplatePassword pw(randomPassword());
    // The encrypted main is decrypted, but its include is left as written, even with Root and
    // processing on.
    writeFile(path("main.mtl"), EncryptData("<main><include>parts.xml</include></main>", TemplatePassword()));
    EXPECT_EQ(load(true), "<main><include>parts.xml</include></main>");

    // The second guard points BuildConfig at a new random password, so the file can no longer be
    // decrypted and load gives null instead of throwing.
    TempTemplatePassword other(randomPassword());   // the build's password differs
    EXPECT_EQ(load(true), "<none>");
    QByteArray damaged = readFile(path("main.mtl"));
    // Cutting off the last byte of the encrypted file also gives null.
    damaged.chop(1);
    writeFile(path("main.mtl"), damaged);
    EXPECT_EQ(load(true), "<none>");
}

TEST_F(Templates, NestingDeeperThanTheLimitIsRefusedWithoutExhaustingTheStack)
{
    // Gives levels opening tags followed by as many closing tags; nested(2) is <a><a></a></a>.
    const auto nested = [](int levels) {
        return QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels);
    };
    put("main.xml", "<main>" + nested(200) + "</main>");
    // 200 levels plus main stays under the 256 limit and loads.
    EXPECT_NE(load(), "<none>");

    const QString tooDeep = "\r\nTemplate nested deeper than 256 levels";
    put("main.xml", "<main>" + nested(100000) + "</main>");
    // There is one CR LF only, so the limit is reported at main.xml's own level, not once per
    // element.
    EXPECT_EQ(error(), tooDeep);
    // The same in a base that is merged in as it stands (final), and through an include.
    put("base.xml", "<form final=\"true\">" + nested(100000) + "</form>");
    put("main.xml", "<main><form inherited=\"base.xml\"/></main>");
    EXPECT_EQ(error(), tooDeep);
    put("main.xml", "<main><include>base.xml</include></main>");
    // Through an include the message gains the CR LF of the include level, so only the ending is
    // compared.
    EXPECT_TRUE(error().endsWith(tooDeep)) << qPrintable(error());
}
