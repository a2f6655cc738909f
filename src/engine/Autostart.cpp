#include "engine/Autostart.h"

#include "support/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtGlobal>

namespace velmora {

namespace {

// One argument of an Exec line: quoted, with the characters the
// Desktop Entry rules reserve inside quotes escaped, and "%" doubled
// so that it is not read as a field code. The file format then doubles
// every backslash once more.
QString ExecArgument(const QString &Argument)
{
    QString quoted;
    for (const QChar c : Argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

} // namespace

QString AutostartEntryPath()
{
#ifdef Q_OS_WIN
    return {};
#else
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base-directory rules ignore a relative value.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir(config).filePath(QStringLiteral("autostart/quillmark.desktop"));
#endif
}

QString AutostartEntry(const QString &Program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillmark\n"
                          "Comment=Drukowanie paragonów fiskalnych\n"
                          "Exec=%1\n"
                          "Icon=quillmark\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(ExecArgument(QDir::toNativeSeparators(Program)));
}

void SetAutostart(bool On, const QString &Program)
{
    const QString path = AutostartEntryPath();
    if (path.isEmpty())
        return;
    if (!On) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw EFileError((QStringLiteral("Nie można usunąć pliku ") + path).toStdString());
        return;
    }
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    const QByteArray text = AutostartEntry(Program).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw EFileError(
            (QStringLiteral("Nie można zapisać pliku ") + path + QStringLiteral(": ") + file.errorString()).toStdString());
}

} // namespace velmora
