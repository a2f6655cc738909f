/*
 * Moves the settings lines between an IStringList and a Windows-1250 file; loading splits on any
 * line break, and saving creates the folder first and then writes the list's text.
 */
#include "app/SettingsFile.h"

#include "support/CodePage.h"
#include "support/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QRegularExpression>

namespace velmora {

bool LoadSettingsFile(IStringList &List, const QString &Path)
{
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = FromWin1250(f.readAll()).split(lineBreak);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();   // the break after the last line opens no new one
    // List is cleared only once the file has opened, so a failed open keeps its lines.
    List.Clear();
    for (const QString &line : lines)
        List.Add(line);
    return true;
}

void SaveSettingsFile(const IStringList &List, const QString &Path)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    SaveTextFile(List.Text(), Path, TTextEncoding::Win1250);
}

} // namespace velmora
