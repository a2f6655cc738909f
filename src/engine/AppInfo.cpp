/*
 * Reads the program's identity fields from main.xml, or main.mtl when only that exists, through
 * the TXML loader. It also builds the window caption, falling back to the build's name and version
 * for empty fields.
 */
#include "engine/AppInfo.h"

#include "support/XML.h"

#include <QDir>
#include <QFileInfo>

#include "QuillmarkVersion.h"

namespace velmora {

namespace {

QString ChildText(const pugi::xml_node &root, const char *name)
{
    // A missing element gives an empty string.
    const pugi::xml_node child = root.child(name);
    return child ? XMLText(child) : QString();
}

int ChildInt(const pugi::xml_node &root, const char *name)
{
    bool ok = false;
    const int v = ChildText(root, name).toInt(&ok);
    // A missing or non-numeric element gives 0.
    return ok ? v : 0;
}

} // namespace

QString TAPPINFO::Caption() const
{
    // What main.xml does not give comes from the build: the program's name
    // and its version (never the empty " 0 v").
    const QString title = FTITLE.isEmpty() ? QStringLiteral("Quillmark") : FTITLE;
    const QString version = FVERSION.isEmpty() ? QStringLiteral(QM_VERSION) : FVERSION;
    if (FTITLE.isEmpty() && FSERIES == 0)
        return title + QStringLiteral(" v") + version;
    // Example: title "Kasa", series 2, version "1.3" gives "Kasa 2 v1.3". An empty title with
    // series 3 gives "Quillmark 3 v" plus the build version.
    return title + QLatin1Char(' ') + QString::number(FSERIES) + QStringLiteral(" v") + version;
}

bool TAPPINFO::Load(const QString &Dir)
{
    const QString path = QDir(Dir).filePath(QStringLiteral("main.xml"));
    // The .mtl path is the .xml path with its last three characters replaced.
    QString mtl = path;
    mtl.chop(3);
    mtl += QStringLiteral("mtl");
    if (!QFileInfo::exists(path) && !QFileInfo::exists(mtl))
        return false;
    // The loader is always given the .xml path, even when only the .mtl file exists.
    const TXMLDocumentPtr doc = TXML::Create(path, true, true);
    if (!doc)
        return false;
    const pugi::xml_node root = doc->DocumentElement();
    SetID(ChildInt(root, "id"));
    SetTITLE(ChildText(root, "title"));
    SetSERIES(ChildInt(root, "series"));
    SetNAME(ChildText(root, "name"));
    SetICON(ChildInt(root, "icon"));
    SetVERSION(ChildText(root, "version"));
    SetKIND(ChildText(root, "type"));
    return true;
}

} // namespace velmora
