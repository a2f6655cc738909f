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

// The keys Save() writes.
const char *const kKeys[] = {"authkey", "port", "ip", "protocol", "barcode", "autostart",
                             "autodisconnect", "symbol", "linewidth", "tab"};

} // namespace

TSettingsFile::TSettingsFile(QString Path) : FPath(std::move(Path)), FLines(TIStringList::Create()) {}

void TSettingsFile::Load()
{
    if (QFileInfo::exists(FPath))
        LoadSettingsFile(*FLines, FPath);
    Remember();
}

void TSettingsFile::Remember()
{
    FKnown.clear();
    for (const char *key : kKeys)
        FKnown.insert(QString::fromLatin1(key), Value(key));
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
    // None: the key is left as it is.
    const QList<QPair<const char *, std::optional<QString>>> values = {
        {"authkey", Values.AuthKey},
        {"port", Values.Port},
        {"ip", Values.Port.isEmpty() ? Values.Ip : QString()},
        {"protocol", Values.Protocol},
        {"barcode", BoolText(Values.Barcode)},
        {"autostart", BoolText(Values.Autostart)},
        {"autodisconnect", BoolText(Values.AutoDisconnect)},
        {"symbol", BoolText(Values.Symbol)},
        {"linewidth", QString::number(Values.LineWidth)},
        {"tab", QString::number(Values.Tab)},
    };
    // The file as it is now, so that keys added while the program runs stay;
    // a file gone meanwhile is written again from the lines the program holds.
    const IStringListPtr lines = TIStringList::Create();
    if (!QFileInfo::exists(FPath) || !LoadSettingsFile(*lines, FPath))
        for (int i = 0; i < FLines->Count(); ++i)
            lines->Add(FLines->Items(i));
    for (const auto &[key, value] : values) {
        const QString name = QString::fromLatin1(key);
        const QString known = FKnown.value(name);
        // A value changed on the file and not here stays as the file has it.
        if (value && (*value != known || lines->Values(name) == known))
            lines->SetValues(name, *value);
    }
    SaveSettingsFile(*lines, FPath);
    FLines = lines;
    for (const auto &[key, value] : values)
        if (value)
            FKnown.insert(QString::fromLatin1(key), *value);
}

} // namespace velmora
