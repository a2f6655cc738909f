#include "engine/SettingsFile.h"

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

namespace velmora {

namespace {

QString BoolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

TSettingsFile::TSettingsFile(QString Path) : FPath(std::move(Path)), FLines(TIStringList::Create()) {}

void TSettingsFile::Load()
{
    if (QFileInfo::exists(FPath))
        LoadSettingsFile(*FLines, FPath);
}

QString TSettingsFile::Value(const char *Name) const
{
    return FLines->Values(QString::fromLatin1(Name));
}

bool TSettingsFile::Flag(const char *Name) const
{
    return Value(Name) == QLatin1String("true");
}

std::optional<int> TSettingsFile::Number(const char *Name) const
{
    bool ok = false;
    const int n = Value(Name).toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

void TSettingsFile::Save(const TSettingsValues &Values)
{
    IStringList &l = *FLines;
    l.SetValues(QStringLiteral("authkey"), Values.AuthKey);
    l.SetValues(QStringLiteral("port"), Values.Port);
    l.SetValues(QStringLiteral("ip"), Values.Port.isEmpty() ? Values.Ip : QString());
    if (Values.Protocol)
        l.SetValues(QStringLiteral("protocol"), *Values.Protocol);
    l.SetValues(QStringLiteral("barcode"), BoolText(Values.Barcode));
    l.SetValues(QStringLiteral("autostart"), BoolText(Values.Autostart));
    l.SetValues(QStringLiteral("autodisconnect"), BoolText(Values.AutoDisconnect));
    l.SetValues(QStringLiteral("symbol"), BoolText(Values.Symbol));
    l.SetValues(QStringLiteral("linewidth"), QString::number(Values.LineWidth));
    l.SetValues(QStringLiteral("tab"), QString::number(Values.Tab));
    SaveSettingsFile(l, FPath);
}

} // namespace velmora
