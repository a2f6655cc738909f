/*
 * Turns a failed permission check on the printer's serial device or on config.ini into Polish
 * advice that names the group to join and the usermod command. Each public function first checks
 * the file with stat and access, and returns empty when it is missing or usable. Only then are the
 * account name and the file's granting group looked up. JoinCommand supplies the command sentence
 * both messages end with.
 */
#include "engine/AccessAdvice.h"

#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// The reentrant lookups: the engine's thread and the window's may ask at once.
QString AccountName()
{
    passwd entry{};
    passwd *found = nullptr;
    // The lookup fails when the entry does not fit this buffer, and any failure falls back to the
    // numeric effective user ID.
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(::geteuid());
}

// The group of the file when it grants the access Needed (S_IRGRP,
// S_IWGRP), and is no administrator's group; empty otherwise.
QString GrantingGroup(const struct stat &Info, mode_t Needed)
{
    // Both requested bits must be set in the group permissions; a file whose group ID is 0 never
    // yields a group, so no advice says to join that group.
    if ((Info.st_mode & Needed) != Needed || Info.st_gid == 0)
        return {};
    group entry{};
    group *found = nullptr;
    char buffer[16384];
    if (::getgrgid_r(Info.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return {};
}

QString JoinCommand(const QString &Group, const QString &Account)
{
    return QStringLiteral("Administrator dodaje je poleceniem „sudo usermod -aG %1 %2”; potem trzeba się "
                          "wylogować i zalogować ponownie.")
        .arg(Group, Account);
}

} // namespace

QString SerialPortAdvice(const QString &Port)
{
    const QString name = Port.trimmed();
    // A name that contains ':' is taken as a network address and gets no advice.
    if (name.isEmpty() || name.contains(QLatin1Char(':')))
        return {};
    // A bare name such as "ttyUSB0" is looked up as "/dev/ttyUSB0".
    const QString path = name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // No advice when stat fails because the device is missing, or when access grants both read and
    // write.
    if (::stat(native.constData(), &info) != 0 || ::access(native.constData(), R_OK | W_OK) == 0)
        return {};
    const QString account = AccountName();
    const QString group = GrantingGroup(info, S_IRGRP | S_IWGRP);
    // Without a granting group, the text falls back to naming the Debian serial group.
    if (group.isEmpty())
        return QStringLiteral("Brak uprawnień do portu %1: konto „%2” nie może go otworzyć. Administrator musi "
                              "nadać mu dostęp do tego urządzenia (na Debianie porty szeregowe należą do grupy "
                              "„dialout”: „sudo usermod -aG dialout %2”, potem trzeba się wylogować i zalogować "
                              "ponownie).")
            .arg(path, account);
    return QStringLiteral("Brak uprawnień do portu %1: konto „%2” nie należy do grupy „%3”, do której należy to "
                          "urządzenie. ")
               .arg(path, account, group) +
           JoinCommand(group, account);
}

QString ConfigFileAdvice(const QString &Path)
{
    if (Path.isEmpty())
        return {};
    const QByteArray native = QFile::encodeName(Path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || ::access(native.constData(), R_OK) == 0)
        return {};
    const QString account = AccountName();
    const QString text = QStringLiteral("Nie można odczytać pliku %1 (brak uprawnień), a bez niego program nie "
                                        "połączy się z chmurą. ")
                             .arg(Path);
    const QString group = GrantingGroup(info, S_IRGRP);
    // When the file's own group may read it, joining that group is enough.
    if (!group.isEmpty())
        return text + QStringLiteral("Konto „%1” musi należeć do grupy „%2”. ").arg(account, group) +
               JoinCommand(group, account);
    // Otherwise the advice is to give the file to kConfigGroup with mode 640 and to join that
    // group.
    const QString ours = QString::fromLatin1(kConfigGroup);
    return text + QStringLiteral("Plik powinien należeć do grupy „%1” z prawem odczytu (chown root:%1, chmod 640), "
                                 "a konto „%2” – do grupy „%1”. ")
                      .arg(ours, account) +
           JoinCommand(ours, account);
}

} // namespace velmora
