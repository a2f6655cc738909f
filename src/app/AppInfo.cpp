/*
 * Reads the application's description from main.xml in a given folder into the TAPPINFO fields,
 * and builds the window caption from them. Load accepts the folder when either main.xml or
 * main.mtl exists there. Each field comes from a same-named child of the root element. A missing
 * text child reads as empty, and a missing or non-numeric number child reads as 0.
 */
#include "app/AppInfo.h"

#include "support/XML.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {

namespace {

QString ChildText(const pugi::xml_node &root, const char *name)
{
    const pugi::xml_node child = root.child(name);
    return child ? XMLText(child) : QString();
}

int ChildInt(const pugi::xml_node &root, const char *name)
{
    bool ok = false;
    const int v = ChildText(root, name).toInt(&ok);
    return ok ? v : 0;
}

} // namespace

QString TAPPINFO::Caption() const
{
    // Title, series and version joined, for example title "Till", series 3 and version "1.2" give
    // "Till 3 v1.2".
    return FTITLE + QLatin1Char(' ') + QString::number(FSERIES) + QStringLiteral(" v") + FVERSION;
}

bool TAPPINFO::Load(const QString &Dir)
{
    const QString path = QDir(Dir).filePath(QStringLiteral("main.xml"));
    QString mtl = path;
    // Drops "xml" from the end of ".../main.xml", so mtl becomes ".../main.mtl".
    mtl.chop(3);
    mtl += QStringLiteral("mtl");
    if (!QFileInfo::exists(path) && !QFileInfo::exists(mtl))
        return false;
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
