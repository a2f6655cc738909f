// Templates: the bytes parsed as a string (as the receipt document and the
// Novitus replies are), and as the main template file of a folder that holds
// a base to inherit from and a file of named blocks to include, so the
// include, inherit, merge and rename rules all run on them.
#include "FuzzSupport.h"

#include "support/XML.h"

#include <QDir>

using namespace velmora;

namespace {

QString TemplateFolder()
{
    static const QString dir = [] {
        const QString d = fuzz::ScratchDir() + QStringLiteral("/templates");
        QDir().mkpath(d);
        fuzz::WriteFile(d + QStringLiteral("/base.xml"),
                        "<form name=\"base\" caption=\"Base\"><edit name=\"a\" type=\"editbox\" value=\"1\"/>"
                        "<group name=\"g\"><item name=\"x\">X</item></group><inherited/></form>");
        fuzz::WriteFile(d + QStringLiteral("/blocks.xml"),
                        "<content><include name=\"row\"><cell name=\"c\" title=\":title:\"/></include>"
                        "<include name=\"text\">plain text</include><extra name=\"e\"/></content>");
        fuzz::WriteFile(d + QStringLiteral("/part.xml"), "<part name=\"p\" merge=\"true\"><leaf/></part>");
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size > 256 * 1024)
        return -1;
    const QByteArray bytes = fuzz::Bytes(Data, Size);
    try {
        TXML::CreateFromString(QString::fromUtf8(bytes))->Xml(true);
    } catch (const EXMLDOMException &) {
    }
    // Names of files to include or inherit stay inside the template folder.
    if (bytes.contains(".."))
        return 0;
    const QString main = TemplateFolder() + QStringLiteral("/main.xml");
    if (!fuzz::WriteFile(main, bytes))
        fuzz::Fail("scratch file", main);
    try {
        if (const TXMLDocumentPtr doc = TXML::Create(main, true, true))
            doc->Xml(false);
    } catch (const EXMLDOMException &) {
    }
    return 0;
}
