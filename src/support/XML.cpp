/*
 * Loads XML templates and provides helpers that read and edit pugixml nodes. TXML::Create resolves
 * a path to a plain .xml or encrypted .mtl file, converts its bytes to UTF-8 and parses them. For
 * an .xml file without a final attribute, when merging is asked for, it walks the tree with
 * processNode to expand include elements and inherited attributes; each of these loads another
 * file through Create again. Every failure is thrown as EXMLDOMException, which Create turns into
 * the formatted report of XMLErrorText. gTemplateStamp collects the newest modification time since
 * the last root load, gLoading stacks the files being loaded, and gDepth bounds the recursion of
 * the merge rules.
 */
#include "support/XML.h"
#include "support/Crypt.h"
#include "support/StringList.h"
#include "support/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <sstream>
#include <vector>

namespace velmora {

namespace {

// Whitespace-only text nodes are dropped, all other text is kept as it is
// (pugixml's default); declarations and comments are kept.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;
// Cap on a plain .xml file read by OpenTemplate; a larger file yields no bytes, so Create returns
// nullptr for it.
constexpr qint64 kMaxTemplateSize = 64 * 1024 * 1024;
// Number of characters of the failing line kept in SrcText when that line is longer than this.
constexpr int kMaxExcerpt = 200;
// Templates nest a few levels; the rules below recurse once per level, so a
// file nested deeper than this is refused before it can exhaust the stack.
constexpr int kMaxTemplateDepth = 256;

// Newest modification time among the files read. Create with Root resets it to the root file's
// time, and every included or inherited file only raises it. Unlike the two guards below it is
// process-wide, not per thread.
TDateTime gTemplateStamp = 0;
// Canonical paths of the files whose Create is still running, innermost last; LoadingGuard pushes
// and pops them.
thread_local QStringList gLoading;   // templates being loaded, to stop a file including itself

std::string u8(const QString &s)
{
    // toStdString yields UTF-8, which is the encoding pugixml is given everywhere in this file.
    return s.toStdString();
}

QString qs(const pugi::char_t *s)
{
    return QString::fromUtf8(s);
}

// Extension of the last '/'-separated component, including the dot and in its original case:
// "a.d/x.XML" gives ".XML", and "a.d/x" gives an empty string.
QString extOf(const QString &path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

// Everything through the last '/', or an empty string when there is none, so the result can be
// prefixed directly to a relative name.
QString folderOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

TDateTime fileStamp(const QString &path)
{
    return ToTDateTime(QFileInfo(path).lastModified());
}

void raiseStamp(const QString &path)
{
    gTemplateStamp = std::max(gTemplateStamp, fileStamp(path));
}

// Every template error goes through this one exception type, so Create's single catch sees all of
// them.
[[noreturn]] void raise(const QString &message)
{
    throw EXMLDOMException(message.toStdString());
}

// Nodes that carry no template content; the merge and include loops pass over them.
bool skipped(const pugi::xml_node &n)
{
    switch (n.type()) {
    case pugi::node_document:
    case pugi::node_comment:
    case pugi::node_declaration:
    case pugi::node_pi:
    case pugi::node_doctype:
    case pugi::node_null:
        return true;
    default:
        return false;
    }
}

// Files come as UTF-8 (with or without BOM), UTF-16 with a BOM, or with a
// declared Windows-1250 / Latin-1 encoding; the parser always gets UTF-8.
QByteArray toUtf8Source(const QByteArray &raw)
{
    // A UTF-8 BOM is only cut off, because the rest is already what the parser wants.
    if (raw.startsWith("\xEF\xBB\xBF"))
        return raw.mid(3);
    // UTF-16 is rebuilt two bytes at a time in the order the BOM gives; "FF FE 41 00" decodes to
    // 'A'. A trailing odd byte is ignored.
    if (raw.startsWith("\xFF\xFE") || raw.startsWith("\xFE\xFF")) {
        const bool le = raw.at(0) == '\xFF';
        QString text;
        text.reserve((raw.size() - 2) / 2);
        for (qsizetype i = 2; i + 1 < raw.size(); i += 2) {
            const auto a = static_cast<unsigned char>(raw.at(i));
            const auto b = static_cast<unsigned char>(raw.at(i + 1));
            text.append(QChar(char16_t(le ? (a | (b << 8)) : ((a << 8) | b))));
        }
        return text.toUtf8();
    }
    // The declared encoding is looked for only when the file starts exactly with "<?xml" and its
    // "?>" lies within the first 512 bytes. Any other declared name, such as utf-8, falls through
    // unchanged.
    if (raw.startsWith("<?xml")) {
        static const QRegularExpression enc(QStringLiteral("encoding\\s*=\\s*[\"']([^\"']+)[\"']"),
                                            QRegularExpression::CaseInsensitiveOption);
        const qsizetype end = raw.indexOf("?>");
        if (end > 0 && end < 512) {
            const auto m = enc.match(QString::fromLatin1(raw.left(end)));
            if (m.hasMatch()) {
                const QString name = m.captured(1).toLower();
                if (name == QLatin1String("windows-1250") || name == QLatin1String("cp1250"))
                    return FromWin1250(raw).toUtf8();
                if (name == QLatin1String("iso-8859-1") || name == QLatin1String("latin1"))
                    return QString::fromLatin1(raw).toUtf8();
            }
        }
    }
    // Anything not recognised above is passed on as if it were UTF-8.
    return raw;
}

// On failure, fills the error fields. Line counts newlines before the offset; FilePos and LinePos
// count UTF-16 characters from 1. Example: for "<a>\n<b x>" failing at byte 7, Line is 2, LinePos
// is 4 and FilePos is 8.
void parseInto(TXMLDocument &d, const QByteArray &utf8)
{
    const pugi::xml_parse_result r =
        d.Doc.load_buffer(utf8.constData(), size_t(utf8.size()), kParseOptions, pugi::encoding_utf8);
    if (r)
        return;
    d.HasParseError = true;
    d.ErrorCode = int(r.status);
    d.Reason = QString::fromUtf8(r.description());
    // The offset is clamped to the buffer so the slicing below never reaches outside it.
    const qsizetype offset = std::clamp<qsizetype>(qsizetype(r.offset), 0, utf8.size());
    const qsizetype lineStart = offset == 0 ? 0 : utf8.lastIndexOf('\n', offset - 1) + 1;
    qsizetype lineEnd = utf8.indexOf('\n', offset);
    if (lineEnd < 0)
        lineEnd = utf8.size();
    d.Line = int(std::count(utf8.constData(), utf8.constData() + offset, '\n')) + 1;
    d.FilePos = QString::fromUtf8(utf8.left(offset)).size() + 1;
    d.LinePos = int(QString::fromUtf8(utf8.mid(lineStart, offset - lineStart)).size()) + 1;
    QString src = QString::fromUtf8(utf8.mid(lineStart, lineEnd - lineStart));
    if (src.endsWith(QLatin1Char('\r')))
        src.chop(1);
    int pos = d.LinePos;
    // Example: with a 1000-character line and LinePos 600, the excerpt starts at index 499, keeps
    // 200 characters, and SrcTextPos becomes 101.
    if (src.size() > kMaxExcerpt) {   // a one-line reply can be long: show the part around the error
        const int from = std::max(0, pos - 1 - kMaxExcerpt / 2);
        src = src.mid(from, kMaxExcerpt);
        pos -= from;
    }
    d.SrcText = src;
    d.SrcTextPos = pos;
}

// ---- template processing -------------------------------------------------

// Counts the levels the template rules are inside; throws past kMaxTemplateDepth.
thread_local int gDepth = 0;
// Created first in processNode and mergeNode. The constructor throws before incrementing, and a
// throwing constructor runs no destructor, so the count stays balanced either way.
struct DepthGuard {
    DepthGuard()
    {
        if (gDepth >= kMaxTemplateDepth)
            raise(QStringLiteral("Template nested deeper than %1 levels").arg(kMaxTemplateDepth));
        ++gDepth;
    }
    ~DepthGuard() { --gDepth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

struct Loader {
    // Relative include and inherited names are joined to this folder, which is the folder of the
    // file passed to Create.
    QString folder;   // base folder of relative names, with its trailing '/'
    QString file;     // the file being loaded
};

// Changes to a parent that must wait until the scan of its children ends,
// so no node is freed while the scan still holds it.
struct Pending {
    // Children marked inherited="drop". processChildren removes them after the scan; at the top
    // level, Create removes the whole root instead.
    std::vector<pugi::xml_node> drop;
    // Set when an included file yields a text node. processChildren then replaces the parent's
    // whole content with text.
    bool textSet = false;
    QString text;
};

// processChildren and processNode call each other, one level per element.
void processNode(pugi::xml_node E, const Loader &L, Pending &atParent);

// The name check uses TextEquals, so only A-Z case is ignored.
bool isInclude(const pugi::xml_node &n)
{
    return n.type() == pugi::node_element && TextEquals(XMLName(n), QStringLiteral("include"));
}

// <include name="x"> with elements inside (or nothing) defines a named block
// of a <content> file; it names no file.
bool isBlockDefinition(const pugi::xml_node &n)
{
    // An include with a name attribute names a file only when it also holds non-blank text and no
    // element. <include name="b">x.xml</include> loads block b from x.xml.
    if (XMLAttrDef(n, QStringLiteral("name")).isEmpty())
        return false;
    for (const pugi::xml_node &c : n.children())
        if (c.type() == pugi::node_element)
            return true;
    return TrimText(XMLText(n)).isEmpty();
}

void removeIncludes(pugi::xml_node E)
{
    // Only the root <content> element keeps its block definitions, so that other files can still
    // select them by name later.
    const bool keepBlocks = E.parent().type() == pugi::node_document
                            && TextEquals(XMLName(E), QStringLiteral("content"));
    std::vector<pugi::xml_node> gone;
    for (const pugi::xml_node &c : E.children())
        if (isInclude(c) && !(keepBlocks && isBlockDefinition(c)))
            gone.push_back(c);
    for (const pugi::xml_node &c : gone)
        E.remove_child(c);
}

// The target's own value wins unless the source value uses '+'. For a target class="b", source
// "+c" gives "b c", source "a+" gives "a b", and a plain source "x" leaves "b". A missing or empty
// target value simply takes the source value.
void mergeAttributes(pugi::xml_node T, const pugi::xml_node &S)
{
    for (const pugi::xml_attribute &A : S.attributes()) {
        const QString name = qs(A.name());
        const QString t = XMLAttrDef(T, name);
        const QString s = TrimText(qs(A.value()));
        QString value;
        if (t.isEmpty())
            value = qs(A.value());
        else if (s.startsWith(QLatin1Char('+')))
            value = t + QLatin1Char(' ') + TrimText(s.mid(1));
        else if (s.isEmpty() || s.indexOf(QLatin1Char('+')) == s.size() - 1)
            value = s.left(s.size() - 1) + QLatin1Char(' ') + t;
        else
            continue;
        XMLSetAttr(T, name, value);
    }
}

// Each attribute of the include becomes a parameter. Every ":name:" in T's attribute values is
// replaced by that attribute's value, with case ignored; size="10" turns width=":size:" into "10".
// mergeNode calls this at every level, so descendants are covered too.
void applyParams(pugi::xml_node T, const TStringListRecord &params)
{
    if (params.Count() == 0)
        return;
    for (pugi::xml_attribute a : T.attributes()) {
        QString v = qs(a.value());
        const QString before = v;
        for (int i = 0; i < params.Count(); ++i) {
            const QString name = params.Names(i);
            v = TextReplace(v, QLatin1Char(':') + name + QLatin1Char(':'), params.Values(name));
        }
        if (v != before)
            a.set_value(u8(v).c_str());
    }
}

// Only the element name or the text value is copied; attributes and children come from the
// mergeNode call that follows.
pugi::xml_node newNodeLike(pugi::xml_node parent, const pugi::xml_node &like, const pugi::xml_node &before)
{
    pugi::xml_node n = before ? parent.insert_child_before(like.type(), before) : parent.append_child(like.type());
    if (like.type() == pugi::node_element)
        n.set_name(like.name());
    else if (like.type() == pugi::node_pcdata || like.type() == pugi::node_cdata)
        n.set_value(like.value());
    return n;
}

// Merges source S into target T recursively. A target marked inherited="false" or "f" keeps its
// own content and only loses that attribute.
void mergeNode(pugi::xml_node T, const pugi::xml_node &S, const TStringListRecord &params)
{
    const DepthGuard depth;
    pugi::xml_attribute inh = T.attribute("inherited");
    if (inh && (TextEquals(qs(inh.value()), QStringLiteral("false")) || TextEquals(qs(inh.value()), QStringLiteral("f")))) {
        T.remove_attribute(inh);
        return;
    }
    mergeAttributes(T, S);
    applyParams(T, params);
    pugi::xml_node marker;
    for (const pugi::xml_node &C : S.children()) {
        if (skipped(C))
            continue;
        pugi::xml_node match;
        const QString cname = XMLName(C);
        // A source child with a non-empty name attribute is merged into T's child of the same
        // element name and name, unless its merge attribute is set to something other than "true".
        if (!TrimText(cname).isEmpty() && C.attribute("name")) {
            const QString v = XMLAttrDef(C, QStringLiteral("name"));
            if (!v.isEmpty() && TextEquals(TrimText(XMLAttrDef(C, QStringLiteral("merge"), QStringLiteral("true"))),
                                           QStringLiteral("true")))
                match = XMLSelectNode(T, cname, QStringLiteral("name"), v);
        }
        const QString typeT = TrimText(XMLAttrDef(T, QStringLiteral("type")));
        const QString typeC = TrimText(XMLAttrDef(C, QStringLiteral("type")));
        // The type compared here is T's own type, not that of the matched child. An editbox source
        // child under a differently typed parent always gets a new node.
        if (!TextEquals(typeT, typeC) && TextEquals(typeC, QStringLiteral("editbox")))
            match = pugi::xml_node();
        // An unmatched child is appended, then moved before T's first <inherited> element when
        // there is one. That marker decides where inherited children land among T's own children.
        if (!match) {
            match = newNodeLike(T, C, pugi::xml_node());
            marker = XMLSelectNode(T, QStringLiteral("inherited"));
            if (marker && marker != match)
                T.insert_move_before(match, marker);
        }
        mergeNode(match, C, params);
        // After each merge, only the first CDATA child of the merged node is removed.
        for (const pugi::xml_node &c : match.children()) {
            if (c.type() == pugi::node_cdata) {
                match.remove_child(c);
                break;
            }
        }
    }
    // The marker is removed only when it was looked up, which happens whenever a new child was
    // placed.
    if (marker)
        T.remove_child(marker);
}

// The include's text is a path relative to the loader folder. Its last component may be a wildcard
// mask, and each matching file is loaded with merging in name order. Text nodes from a file feed
// atParent; elements are copied before E and merged with the include's attributes as parameters. E
// itself is removed later by removeIncludes.
void processInclude(pugi::xml_node E, const Loader &L, Pending &atParent)
{
    const QString written = TrimText(XMLText(E));
    QString pattern = written;
    pattern.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString notFound = QStringLiteral("Included file not found: ") + written;

    const QDir dir(L.folder + folderOf(pattern));
    const QString mask = pattern.mid(pattern.lastIndexOf(QLatin1Char('/')) + 1);
    // A missing folder, a mask of nothing, or a mask matching no file all fail the whole template.
    if (mask.isEmpty() || !dir.exists())
        raise(notFound);
    // Windows matches masks without regard to case; the names are sorted.
    const QStringList files = dir.entryList(QStringList{mask}, QDir::Files | QDir::Hidden, QDir::Name);
    if (files.isEmpty())
        raise(notFound);

    for (const QString &file : files) {
        const QString P = ResolveTemplatePath(dir.path() + QLatin1Char('/') + file);
        if (!isFile(P))
            raise(notFound);
        const TXMLDocumentPtr D = TXML::Create(P, false, true);
        if (!D || !D->DocumentElement())
            raise(notFound);   // found but unreadable or empty: the template cannot be complete
        raiseStamp(P);
        pugi::xml_node parent = E.parent();
        if (!parent)
            continue;

        const pugi::xml_node root = D->DocumentElement();
        const bool content = TextEquals(XMLName(root), QStringLiteral("content"));
        const QString block = XMLAttrDef(E, QStringLiteral("name"));
        pugi::xml_node start;
        // With a block name, only the children of the matching named include in a <content> root
        // are copied. A missing block copies nothing and raises no error.
        if (!block.isEmpty() && content) {
            const pugi::xml_node def = XMLSelectNode(root, QStringLiteral("include"), QStringLiteral("name"), block);
            start = def ? def.first_child() : pugi::xml_node();
        } else if (content) {
            start = root.first_child();
        } else {
            start = root;
        }

        TStringListRecord params;
        for (const pugi::xml_attribute &a : E.attributes())
            params.SetValues(qs(a.name()), qs(a.value()));

        for (pugi::xml_node n = start; n; n = n.next_sibling()) {
            if (skipped(n) || isInclude(n))   // leftover includes of a content file are block definitions
                continue;
            // The first text replaces the include's written path inside the parent's full text.
            // <label>Size: <include>unit.xml</include></label> with unit.xml holding
            // <content>mm</content> becomes "Size: mm". Later texts build on that result.
            if (n.type() == pugi::node_pcdata) {
                const QString base = atParent.textSet ? atParent.text : XMLText(parent);
                atParent.text = TextReplace(base, written, qs(n.value()));
                atParent.textSet = true;
                continue;
            }
            pugi::xml_node copy = newNodeLike(parent, n, E);
            mergeNode(copy, n, params);
        }
    }
}

void processChildren(pugi::xml_node E, const Loader &L)
{
    // Element children are collected first, because includes insert and drop siblings while the
    // loop runs. Nodes inserted here have already been merged and are not visited again.
    std::vector<pugi::xml_node> kids;
    for (const pugi::xml_node &c : E.children())
        if (c.type() == pugi::node_element)
            kids.push_back(c);
    Pending p;
    for (const pugi::xml_node &c : kids) {
        if (p.textSet)
            break;   // the whole content becomes one text: the rest goes anyway
        processNode(c, L, p);
    }
    // Text from an include replaces every child of E, including children never processed.
    if (p.textSet) {
        while (pugi::xml_node c = E.first_child())
            E.remove_child(c);
        E.append_child(pugi::node_pcdata).set_value(u8(p.text).c_str());
        return;
    }
    // Dropped children and include elements are removed only after the scan, as Pending explains.
    for (const pugi::xml_node &d : p.drop)
        E.remove_child(d);
    removeIncludes(E);
}

void processNode(pugi::xml_node E, const Loader &L, Pending &atParent)
{
    const DepthGuard depth;
    // A block definition is left in place, to be kept or removed by removeIncludes.
    if (isInclude(E)) {
        if (!isBlockDefinition(E))
            processInclude(E, L, atParent);
    } else if (pugi::xml_attribute inh = E.attribute("inherited")) {
        const QString v = TrimText(qs(inh.value()));
        // "false" and "drop" both return before the children and newname are handled, so such an
        // element keeps its content unprocessed.
        if (TextEquals(v, QStringLiteral("false")) || TextEquals(v, QStringLiteral("f"))) {
            E.remove_attribute(inh);
            return;
        }
        if (TextEquals(v, QStringLiteral("drop")) || TextEquals(v, QStringLiteral("d"))) {
            atParent.drop.push_back(E);
            return;
        }
        // The parent file is loaded with merging and resolved against its own folder. Its own
        // includes and inheritance are therefore expanded before its root is merged into E.
        const QString P = ResolveTemplatePath(L.folder + v);
        const QString notFound = QStringLiteral("Inherited file not found: ") + v + QStringLiteral(" at path: ")
                                 + (P.isEmpty() ? L.file : P);
        if (!isFile(P))
            raise(notFound);
        const TXMLDocumentPtr D = TXML::Create(P, false, true);
        if (!D || !D->DocumentElement())
            raise(notFound);
        raiseStamp(P);
        mergeNode(E, D->DocumentElement(), TStringListRecord());
        E.remove_attribute("inherited");
    }
    if (E.first_child())
        processChildren(E, L);
    // newname takes effect only after merging, so name matching during the merge used the old
    // name.
    if (pugi::xml_attribute nn = E.attribute("newname")) {
        XMLSetAttr(E, QStringLiteral("name"), TrimText(qs(nn.value())));
        E.remove_attribute(nn);
    }
}

struct LoadingGuard {
    // Paths are compared in canonical form, so different spellings of one file are still caught.
    // The constructor throws before appending, which keeps the stack balanced.
    explicit LoadingGuard(const QString &path) : key(QFileInfo(path).canonicalFilePath())
    {
        if (gLoading.contains(key))
            raise(QStringLiteral("Template includes itself: ") + path);
        gLoading.append(key);
    }
    ~LoadingGuard() { gLoading.removeLast(); }
    QString key;
};

// Collects the serialised document in memory for Xml.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
};

} // namespace

// ---- documents ---------------------------------------------------------------

QString TXMLDocument::Xml(bool indent) const
{
    StringWriter w;
    // Indented output uses two spaces per level.
    unsigned flags = indent ? pugi::format_indent : pugi::format_raw;
    bool hasDeclaration = false;
    for (const pugi::xml_node &c : Doc.children())
        hasDeclaration = hasDeclaration || c.type() == pugi::node_declaration;
    // pugixml writes a declaration by default; this writes one only when the document holds one.
    if (!hasDeclaration)
        flags |= pugi::format_no_declaration;
    Doc.save(w, "  ", flags, pugi::encoding_utf8);
    return QString::fromStdString(w.out);
}

TXMLDocumentPtr TXML::CreateEmpty(const QString &DocumentElement)
{
    auto doc = std::make_shared<TXMLDocument>();
    // An empty name gives a document with no nodes at all; otherwise it gets a UTF-8 declaration
    // and an empty root element.
    if (!DocumentElement.isEmpty()) {
        pugi::xml_node decl = doc->Doc.append_child(pugi::node_declaration);
        decl.append_attribute("version").set_value("1.0");
        decl.append_attribute("encoding").set_value("UTF-8");
        doc->Doc.append_child(u8(DocumentElement).c_str());
    }
    return doc;
}

// Throws the formatted report with an empty file name when the text does not parse. No encoding
// detection is done, since the text is already Unicode.
TXMLDocumentPtr TXML::CreateFromString(const QString &Code)
{
    auto doc = CreateEmpty();
    parseInto(*doc, Code.toUtf8());
    if (doc->HasParseError)
        XMLErrorReport(doc.get(), QString(), QString());
    return doc;
}

TXMLDocumentPtr TXML::Create(const QString &Path, bool Root, bool Merge)
{
    // An unresolvable path, an unreadable or empty file yields nullptr rather than an exception.
    const QString R = ResolveTemplatePath(Path);
    if (R.isEmpty())
        return nullptr;
    if (Root)
        gTemplateStamp = fileStamp(R);
    LoadingGuard guard(R);
    const std::optional<QByteArray> bytes = OpenTemplate(R);
    if (!bytes || bytes->isEmpty())
        return nullptr;

    auto doc = CreateEmpty();
    try {
        // URL is set before any rule runs, so error reports and later callers see the resolved
        // path.
        parseInto(*doc, toUtf8Source(*bytes));
        doc->URL = R;
        // A parse error goes through the catch below, which throws the formatted report naming
        // this file.
        if (doc->HasParseError)
            raise(doc->SrcText);
        pugi::xml_node root = doc->DocumentElement();
        // Only .xml files, in any case, are processed; .mtl files and roots marked final are
        // returned as parsed.
        if (Merge && TextEquals(extOf(R), QStringLiteral(".xml")) && root && !root.attribute("final")) {
            QString base = Path;
            base.replace(QLatin1Char('\\'), QLatin1Char('/'));
            Pending top;
            processNode(root, Loader{folderOf(base), R}, top);
            // A non-empty drop list here means the root itself was marked inherited="drop". The
            // document is then left without a root, which makes includers and inheritors fail with
            // "not found".
            if (!top.drop.empty())
                doc->Doc.remove_child(root);
            root = doc->DocumentElement();
            if (Root && root) {
                // final stops a later Create from processing this result again. version holds the
                // collected stamp in the form yy.MM.dd.hhmm.
                XMLSetAttr(root, QStringLiteral("final"), QStringLiteral("true"));
                XMLSetAttr(root, QStringLiteral("version"),
                           FromTDateTime(gTemplateStamp).toString(QStringLiteral("yy.MM.dd.hhmm")));
            }
        }
    } catch (const EXMLDOMException &e) {
        // XMLErrorReport always throws, so Create returns a document only when no error occurred.
        // A nested Create's report arrives here as the message and gets wrapped again.
        XMLErrorReport(doc.get(), R, QString::fromUtf8(e.what()));
    }
    return doc;
}

TDateTime TemplateStamp()
{
    return gTemplateStamp;
}

// ---- helpers -------------------------------------------------------------------

QString XMLName(const pugi::xml_node &Node)
{
    return qs(Node.name());
}

QString XMLText(const pugi::xml_node &Node)
{
    // Iterative: a reply from a printer may nest deeper than the stack allows.
    QString out;
    if (Node.type() == pugi::node_pcdata || Node.type() == pugi::node_cdata)
        return qs(Node.value());
    // Depth-first walk in document order that concatenates every text and CDATA value below Node.
    // The inner loop climbs back up until it finds a node with a next sibling, and stops at Node.
    pugi::xml_node n = Node.first_child();
    while (n) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            out += qs(n.value());
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != Node && !n.next_sibling())
            n = n.parent();
        if (!n || n == Node)
            break;
        n = n.next_sibling();
    }
    return out;
}

QString XMLAttrDef(const pugi::xml_node &Node, const QString &Name, const QString &Default)
{
    const pugi::xml_attribute a = Node.attribute(u8(Name).c_str());
    return a ? qs(a.value()) : Default;
}

double XMLAttrFloat(const pugi::xml_node &Node, const QString &Name, double Default)
{
    const pugi::xml_attribute a = Node.attribute(u8(Name).c_str());
    return a ? ParseFloatDef(qs(a.value()), Default) : Default;
}

int XMLAttrInt(const pugi::xml_node &Node, const QString &Name, int Default)
{
    const pugi::xml_attribute a = Node.attribute(u8(Name).c_str());
    if (!a)
        return Default;
    bool ok = false;
    // Only a plain decimal integer is accepted once trimmed; "12.5" or "0x10" give Default.
    const int v = qs(a.value()).trimmed().toInt(&ok, 10);
    return ok ? v : Default;
}

bool XMLDeleteAttr(pugi::xml_node Node, const QString &Name)
{
    // Reports success whether or not the attribute existed.
    Node.remove_attribute(u8(Name).c_str());
    return true;
}

void XMLSetAttr(pugi::xml_node Node, const QString &Name, const QString &Value)
{
    const std::string n = u8(Name);
    // The first attribute of that name is overwritten; a new one is appended only when none
    // exists.
    pugi::xml_attribute a = Node.attribute(n.c_str());
    if (!a)
        a = Node.append_attribute(n.c_str());
    a.set_value(u8(Value).c_str());
}

pugi::xml_node XMLSelectNode(const pugi::xml_node &Node, const QString &Path, const QString &AttrName,
                             const QString &AttrValue)
{
    // The result is the first match in document order, relative to Node. A malformed expression
    // gives a null node, whether pugixml signals it with an empty query or an exception.
    if (!Node || Path.isEmpty())
        return {};
    try {
        // With both filter arguments, "button", "name", "ok" becomes "button[@name=$v]" with v
        // bound to "ok". Unlike the name checks elsewhere, that comparison is case-sensitive. An
        // empty value drops the filter entirely.
        if (!AttrName.isEmpty() && !AttrValue.isEmpty()) {
            // The value goes in as a variable, so quotes in it cannot change the expression.
            pugi::xpath_variable_set vars;
            vars.set("v", u8(AttrValue).c_str());
            const std::string q = u8(Path) + "[@" + u8(AttrName) + "=$v]";
            const pugi::xpath_query query(q.c_str(), &vars);
            if (!query)
                return {};
            return Node.select_node(query).node();
        }
        const pugi::xpath_query query(u8(Path).c_str());
        if (!query)
            return {};
        return Node.select_node(query).node();
    } catch (...) {
        return {};
    }
}

// ---- template files ----------------------------------------------------------

QString ResolveTemplatePath(const QString &Path)
{
    // "forms\\main" becomes "forms/main.xml" if that file exists, else "forms/main.mtl" if that
    // exists, else an empty string.
    if (TrimText(Path).isEmpty())
        return {};
    QString p = Path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (extOf(p).isEmpty())
        p += QLatin1String(".xml");
    if (!isFile(p)) {
        QString m = p;
        // Every ".xml" in the path is replaced, whatever its case.
        m.replace(QLatin1String(".xml"), QLatin1String(".mtl"), Qt::CaseInsensitive);
        return isFile(m) ? m : QString();
    }
    return TrimText(p);
}

std::optional<QByteArray> OpenTemplate(const QString &Path)
{
    QString p = Path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An existing file with any extension other than ".xml" falls through to the .mtl check below.
    // A missing one is resolved first.
    if (isFile(p)) {
        if (extOf(p) == QLatin1String(".xml")) {   // exact case: ".XML" is not read
            QFile f(p);
            if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxTemplateSize)
                return std::nullopt;
            QByteArray data = f.readAll();
            if (f.error() != QFileDevice::NoError)
                return std::nullopt;
            return data;
        }
    } else {
        p = ResolveTemplatePath(p);
        if (!isFile(p))
            return std::nullopt;
    }
    if (!TextEquals(extOf(p), QStringLiteral(".mtl")))
        return std::nullopt;
    // Only .mtl files, in any case, are decrypted; every other extension yields no bytes.
    return DecryptFile(p, TemplatePassword());
}

QString XMLErrorText(const TXMLDocument *Document, const QString &FileName, const QString &Message)
{
    QString s = QStringLiteral("\r\n");
    // Without a parse error, the report is just the message after a CR LF.
    if (!Document || !Document->HasParseError)
        return s + Message;
    const auto line = [&s](const char *label, int spaces, const QString &value) {
        s += QLatin1String(label) + QString(spaces, QLatin1Char(' ')) + QLatin1Char('\t') + value
             + QLatin1String("\r\n");
    };
    line("Filename:", 2, FileName);
    line("ErrorCode:", 1, QString::number(Document->ErrorCode));
    line("FilePos:", 3, QString::number(Document->FilePos));
    line("Line:", 6, QString::number(Document->Line));
    line("LinePos:", 3, QString::number(Document->LinePos));
    // A given message replaces the parser's own description on the Reason line.
    line("Reason:", 3, Message.isEmpty() ? Document->Reason : Message);
    line("SrcText:", 3, Document->SrcText);
    line("SrcTextPos:", 0, QString::number(Document->SrcTextPos));
    return s;
}

void XMLErrorReport(const TXMLDocument *Document, const QString &FileName, const QString &Message)
{
    // Never returns: every call throws the text that XMLErrorText builds.
    throw EXMLDOMException(XMLErrorText(Document, FileName, Message).toStdString());
}

} // namespace velmora
