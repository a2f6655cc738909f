/*
 * Reads the local API's bearer token from the "api-token" file in a folder, or makes one and
 * writes it there. ApiTokenWellFormed decides whether the file's text is kept. Text that fails it
 * is deleted and replaced by a new token from the system random source. On Unix, a kept file
 * readable by others is narrowed to owner read and write. Any failure comes back as an empty Token
 * with a Polish Error.
 */
#include "api/ApiToken.h"

#include "api/ApiProtocol.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace velmora {

namespace {

constexpr int kTokenBytes = 32;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

bool ApiTokenWellFormed(const QByteArray &Text)
{
    // 32 random bytes in base64url without padding give ceil(256 / 6) = 43 characters, so shorter
    // text (empty included) cannot be a token. Longer text passes as long as every character is in
    // the base64url alphabet.
    if (Text.size() < 43)
        return false;
    for (char c : Text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

TApiToken LoadApiToken(const QString &Dir)
{
    TApiToken t;
    const QString path = QDir(Dir).filePath(QLatin1String(kApiTokenFile));
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            t.Error = QStringLiteral("Nie można odczytać klucza lokalnego API z pliku %1: %2").arg(path, file.errorString());
            return t;
        }
        // At most 1024 bytes are read. Trimming removes the '\n' written after the token below,
        // which would otherwise fail the alphabet check.
        const QByteArray text = file.read(1024).trimmed();
        file.close();
        if (ApiTokenWellFormed(text)) {
            t.Token = text;
#ifndef Q_OS_WIN
            // Anyone else who can read the file can print on this till.
            if (file.permissions() & ~(kOwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) {
                // Any bit beyond the owner's or current user's read and write, such as group or
                // other read, leads here; the file is then set to owner read and write only.
                if (file.setPermissions(kOwnerOnly))
                    t.Note = QStringLiteral("Plik %1 był dostępny dla innych użytkowników; teraz czyta go tylko właściciel")
                                 .arg(path);
                else
                    t.Note = QStringLiteral("Plik %1 jest dostępny dla innych użytkowników i nie można tego zmienić").arg(path);
            }
#endif
            return t;
        }
        // Not a token of ours (emptied, cut off): a new one replaces it.
        if (!QFile::remove(path)) {
            t.Error = QStringLiteral("Nie można zastąpić pliku %1: %2").arg(path, file.errorString());
            return t;
        }
    }
    // generate() fills whole quint32 words (32 bytes are 8 of them), so kTokenBytes must stay a
    // multiple of 4.
    QByteArray random(kTokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(random.data()),
                                         reinterpret_cast<quint32 *>(random.data() + random.size()));
    const QByteArray token = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // On a first start the data folder may not exist yet; if it cannot be made, the open below
    // fails and reports it.
    QDir().mkpath(Dir);
    // Created owner-only: there is no moment in which another user could open it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly) || file.write(token + '\n') != token.size() + 1 ||
        !file.flush()) {
        t.Error = QStringLiteral("Nie można zapisać klucza lokalnego API w pliku %1: %2").arg(path, file.errorString());
        file.close();
        // A file with a partial token is removed so that the next start makes a new one.
        QFile::remove(path);
        return t;
    }
    file.close();
    t.Token = token;
    t.Note = QStringLiteral("Utworzono klucz lokalnego API w pliku %1").arg(path);
    return t;
}

} // namespace velmora
