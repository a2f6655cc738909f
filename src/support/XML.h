// XML documents from template files, strings or nothing, on pugixml.
//
// Template files may include other files (<include>), inherit from a base file
// (attribute inherited=), merge same-named elements, take :param: values and
// rename elements (newname=). An encrypted ".mtl" file stands in for a missing
// ".xml" and is parsed without template processing.
#pragma once

#include "support/Numbers.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>

namespace velmora {

// Parse and template errors; what() is the UTF-8 text of XMLErrorReport.
class EXMLDOMException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A document with the parse-error record and the URL it was read from.
class TXMLDocument {
public:
    pugi::xml_document Doc;
    QString URL;
    bool HasParseError = false;
    int ErrorCode = 0;          // pugi::xml_parse_status, 0 = none
    qint64 FilePos = 0;         // byte offset of the error (1-based)
    int Line = 0;               // 1-based
    int LinePos = 0;            // 1-based, in characters
    QString Reason;             // the parser's description
    QString SrcText;            // the line where the error is
    int SrcTextPos = 0;         // LinePos within SrcText

    pugi::xml_node DocumentElement() const { return Doc.document_element(); }
    QString Xml(bool indent = false) const;   // serialised, UTF-8 declaration included when present
};
using TXMLDocumentPtr = std::shared_ptr<TXMLDocument>;

class TXML {
public:
    // A template file, processed when Merge and the file is ".xml"; a Root
    // template gets final="true" and version="yy.mm.dd.hhnn". None when the
    // file cannot be found, opened or decrypted, or is empty. Throws
    // EXMLDOMException on syntax errors and missing includes/bases.
    static TXMLDocumentPtr Create(const QString &Path, bool Root = false, bool Merge = true);
    // An empty document; with a name, an XML declaration and that element.
    static TXMLDocumentPtr CreateEmpty(const QString &DocumentElement = {});
    // Parses Code; throws EXMLDOMException (report with an empty file name).
    static TXMLDocumentPtr CreateFromString(const QString &Code);
};

// Newest modification time of the templates read for the last root template.
TDateTime TemplateStamp();

QString XMLAttrDef(const pugi::xml_node &Node, const QString &Name, const QString &Default = {});
double XMLAttrFloat(const pugi::xml_node &Node, const QString &Name, double Default);
int XMLAttrInt(const pugi::xml_node &Node, const QString &Name, int Default);
bool XMLDeleteAttr(pugi::xml_node Node, const QString &Name);
void XMLSetAttr(pugi::xml_node Node, const QString &Name, const QString &Value);
QString XMLText(const pugi::xml_node &Node);     // text content of all descendants
QString XMLName(const pugi::xml_node &Node);
// First node selected by Path relative to Node, with [@AttrName="AttrValue"]
// appended when both are given; a null node on no match or a bad expression.
pugi::xml_node XMLSelectNode(const pugi::xml_node &Node, const QString &Path,
                             const QString &AttrName = {}, const QString &AttrValue = {});

// The file to read for Path: ".xml" added when there is no extension, ".mtl"
// when the ".xml" file is missing; empty when nothing is there.
QString ResolveTemplatePath(const QString &Path);
// The bytes of a template: a ".xml" file as is, a ".mtl" file decrypted; none otherwise.
std::optional<QByteArray> OpenTemplate(const QString &Path);

// The report text: CR LF, then eight labelled lines when Document holds a
// parse error, else Message.
QString XMLErrorText(const TXMLDocument *Document, const QString &FileName, const QString &Message);
[[noreturn]] void XMLErrorReport(const TXMLDocument *Document, const QString &FileName,
                                 const QString &Message);

} // namespace velmora
