/*
 * Chooses and checks the folder Quillmark writes to. ChooseDataFolder tries the program folder,
 * then the folder from UserDataFolder, testing each with FolderWritable, and copies the files
 * CarriedOverFiles names into a newly used user folder. Description turns the choice into a log
 * line. PrintRefusal uses CannotAppend to turn a journal that cannot be appended to into the
 * message that stops printing.
 */
#include "engine/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace velmora {

namespace {

QString WithSlash(const QString &Dir)
{
    // An empty path stays empty, so a missing user folder is not turned into "/".
    if (Dir.isEmpty() || Dir.endsWith(QLatin1Char('/')))
        return Dir;
    return Dir + QLatin1Char('/');
}

QString Shown(const QString &Dir)
{
    // Paths in messages use the platform's separators, backslashes on Windows.
    return QDir::toNativeSeparators(Dir);
}

} // namespace

QString TDataFolder::Description() const
{
    switch (Kind) {
    case TDataFolderKind::dkProgram:
        return {};
    case TDataFolderKind::dkUser:
        return QStringLiteral("Folder programu %1 jest tylko do odczytu – ustawienia, dziennik wydrukowanych "
                              "dokumentów i logi błędów są zapisywane w folderze %2")
            .arg(Shown(ProgramDir), Shown(Path));
    case TDataFolderKind::dkNone:
        break;
    }
    // Reached for dkNone; a missing user folder is shown as "(brak)".
    return QStringLiteral("Nie można zapisywać plików ani w folderze programu %1, ani w folderze danych "
                          "użytkownika %2 – ustawienia i logi błędów nie zostaną zapisane, a dokumenty "
                          "sprzedaży nie będą drukowane")
        .arg(Shown(ProgramDir), UserDir.isEmpty() ? QStringLiteral("(brak)") : Shown(UserDir));
}

QStringList CarriedOverFiles()
{
    return {QStringLiteral("settings.ini"), QStringLiteral("printed.jsonl")};
}

QString UserDataFolder()
{
#ifdef Q_OS_WIN
    const QString base = qEnvironmentVariable("APPDATA");
#else
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME falls back to $HOME/.local/share when HOME is absolute; otherwise
    // base ends up empty and no folder is named.
    if (QDir::isRelativePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        base = QDir::isRelativePath(home) ? QString() : home + QStringLiteral("/.local/share");
    }
#endif
    if (base.isEmpty())
        return {};
    // cleanPath folds doubled slashes: a HOME of "/home/u/" gives
    // "/home/u/.local/share/Quillmark/".
    return WithSlash(QDir::cleanPath(QDir::fromNativeSeparators(base) + QStringLiteral("/Quillmark")));
}

bool FolderWritable(const QString &Dir)
{
    // mkpath creates missing parents, so a user folder that does not exist yet is made here. A
    // folder that cannot be created counts as not writable.
    if (Dir.isEmpty() || !QDir().mkpath(Dir))
        return false;
    // QTemporaryFile replaces the XXXXXX part with a unique name, so the probe does not collide
    // with an existing file.
    QTemporaryFile probe(QDir(Dir).filePath(QStringLiteral(".quillmark-XXXXXX")));
    return probe.open();   // removed again when probe goes
}

TDataFolder ChooseDataFolder(const QString &ProgramDir, const QString &UserDir)
{
    TDataFolder d;
    d.ProgramDir = WithSlash(ProgramDir);
    d.UserDir = WithSlash(UserDir);
    // Path starts as the program folder, so dkNone still names it.
    d.Path = d.ProgramDir;
    if (FolderWritable(d.ProgramDir)) {
        d.Kind = TDataFolderKind::dkProgram;
        return d;
    }
    // A user folder equal to the program folder would only repeat the test that failed, so it
    // counts as none.
    if (d.UserDir.isEmpty() || d.UserDir == d.ProgramDir || !FolderWritable(d.UserDir)) {
        d.Kind = TDataFolderKind::dkNone;
        return d;
    }
    d.Kind = TDataFolderKind::dkUser;
    d.Path = d.UserDir;
    // Files already in the user folder are never overwritten; only missing ones are copied.
    for (const QString &name : CarriedOverFiles()) {
        const QString from = d.ProgramDir + name;
        const QString to = d.UserDir + name;
        // A failed copy leaves the defaults, as a missing file would.
        // The copy must stay writable, whatever the installed file's mode.
        if (QFileInfo(from).isFile() && !QFileInfo::exists(to) && QFile::copy(from, to))
            QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    }
    return d;
}

QString CannotAppend(const QString &Path)
{
    // Whether the file existed is noted before opening, because opening in append mode creates it.
    const bool existed = QFileInfo::exists(Path);
    QFile f(Path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append))
        return f.errorString();
    f.close();
    // A file created only by this probe is removed again, so the check leaves no empty journal
    // behind.
    if (!existed)
        f.remove();
    return {};
}

QString PrintRefusal(const QString &JournalPath)
{
    const QString why = CannotAppend(JournalPath);
    if (why.isEmpty())
        return {};
    return QStringLiteral("Wydruk wstrzymany: nie można zapisać dziennika wydrukowanych dokumentów %1: %2. "
                          "Bez tego zapisu dokument wydany ponownie przez chmurę zostałby wydrukowany drugi raz. "
                          "Należy nadać prawo zapisu do folderu programu lub do folderu danych użytkownika.")
        .arg(Shown(JournalPath), why);
}

} // namespace velmora
