/*
 * Produces the check values the printers and the cloud use, and encrypts and decrypts template
 * files. Both directions derive an AES key and a MAC key from the password with PBKDF2 over the
 * file's salt. Decryption verifies the MAC over header and ciphertext before decrypting anything.
 * Derived keys live in a Keys object that is wiped when it goes out of scope.
 */
#include "support/Crypt.h"
#include "support/BuildConfig.h"

#include "support/CryptPrimitives.h"

#include <QCryptographicHash>
#include <QFile>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

namespace velmora {

namespace {

// 7-bit ASCII per UTF-16 unit, '?' for everything else: the bytes the
// printers and the cloud sign.
QByteArray ascii7(const QString &text)
{
    // There is no best-fit folding here: each non-ASCII UTF-16 unit becomes one '?', so a
    // surrogate pair gives two.
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    return out;
}

constexpr int kKeySize = 16;      // AES-128
constexpr int kMacKeySize = 32;   // HMAC-SHA256
constexpr int kMacSize = crypt::kSha256Size;
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;   // templates are small; refuse anything huge

int headerSize()
{
    // That is 5 + 16 + 16 = 37 bytes before the ciphertext.
    return int(MtlMagic().size()) + MtlSaltSize + MtlIvSize;
}

struct Keys {
    unsigned char enc[kKeySize];
    unsigned char mac[kMacKeySize];
    // The keys are wiped on destruction, so they are cleared even when a throw leaves EncryptData
    // early.
    ~Keys() { crypt::Cleanse(this, sizeof(*this)); }
};

bool deriveKeys(const QByteArray &password, const unsigned char *salt, Keys &keys)
{
    // The 48 derived bytes split into the first 16 for the AES key and the next 32 for the MAC
    // key. The buffer is wiped whether or not derivation succeeded.
    unsigned char out[kKeySize + kMacKeySize];
    const bool ok = crypt::Pbkdf2Sha256(password, salt, MtlSaltSize, MtlIterations, out, sizeof(out));
    if (ok) {
        memcpy(keys.enc, out, kKeySize);
        memcpy(keys.mac, out + kKeySize, kMacKeySize);
    }
    crypt::Cleanse(out, sizeof(out));
    return ok;
}

bool hmac(const Keys &keys, const QByteArray &data, unsigned char *mac)
{
    return crypt::HmacSha256(keys.mac, kMacKeySize, data, mac);
}

} // namespace

QString CRC32Hex(const QString &Text)
{
    const QByteArray bytes = ascii7(Text);
    // crc32 with a null buffer returns the starting value. The result is masked to 32 bits because
    // uLong may be wider, and padded to 8 hex digits.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(qulonglong(crc & 0xFFFFFFFFu), 8, 16, QLatin1Char('0')).toUpper();
}

QString MD5Hex(const QString &Text)
{
    return QString::fromLatin1(QCryptographicHash::hash(ascii7(Text), QCryptographicHash::Md5).toHex());
}

QByteArray MtlMagic()
{
    return QByteArray("QMTL\x01", 5);
}

// Layout: magic | salt | IV | AES-128-CBC ciphertext (PKCS#7) | HMAC-SHA256
// over everything before it. The MAC makes a wrong password or a damaged
// file fail for sure instead of passing the padding check by chance.
QByteArray EncryptData(const QByteArray &Plain, const QByteArray &Password)
{
    if (Password.isEmpty())
        throw std::invalid_argument("EncryptData: empty password");
    QByteArray out = MtlMagic();
    unsigned char salt[MtlSaltSize];
    unsigned char iv[MtlIvSize];
    // A fresh salt and IV on each call make the same plain text and password give different
    // output.
    if (!crypt::RandomBytes(salt, MtlSaltSize) || !crypt::RandomBytes(iv, MtlIvSize))
        throw std::runtime_error("EncryptData: no random bytes");
    out.append(reinterpret_cast<const char *>(salt), MtlSaltSize);
    out.append(reinterpret_cast<const char *>(iv), MtlIvSize);

    Keys keys;
    if (!deriveKeys(Password, salt, keys))
        throw std::runtime_error("EncryptData: key derivation failed");
    const std::optional<QByteArray> cipher = crypt::Aes128Cbc(true, keys.enc, iv, Plain);
    if (!cipher)
        throw std::runtime_error("EncryptData: encryption failed");
    out.append(*cipher);

    unsigned char mac[kMacSize];
    // At this point out holds magic, salt, IV and ciphertext, which is exactly what the MAC must
    // cover.
    if (!hmac(keys, out, mac))
        throw std::runtime_error("EncryptData: MAC failed");
    out.append(reinterpret_cast<const char *>(mac), kMacSize);
    return out;
}

std::optional<QByteArray> DecryptData(const QByteArray &Data, const QByteArray &Password)
{
    const int head = headerSize();
    const qsizetype cipherSize = Data.size() - head - kMacSize;
    // CBC with padding always yields whole blocks and at least one. So the smallest accepted input
    // is 37 + 16 + 32 = 85 bytes.
    if (cipherSize < 16 || cipherSize % 16 != 0 || !Data.startsWith(MtlMagic()))
        return std::nullopt;
    const auto *base = reinterpret_cast<const unsigned char *>(Data.constData());
    const unsigned char *salt = base + MtlMagic().size();
    const unsigned char *iv = salt + MtlSaltSize;

    Keys keys;
    if (!deriveKeys(Password, salt, keys))
        return std::nullopt;
    unsigned char mac[kMacSize];
    // The MAC is checked in constant time before anything is decrypted, so a wrong password fails
    // here.
    if (!hmac(keys, Data.left(Data.size() - kMacSize), mac)
        || !crypt::EqualConstantTime(mac, base + Data.size() - kMacSize, kMacSize))
        return std::nullopt;

    // A bad padding after a matching MAC also gives none, through Aes128Cbc.
    return crypt::Aes128Cbc(false, keys.enc, iv, Data.mid(head, cipherSize));
}

std::optional<QByteArray> DecryptFile(const QString &Path, const QByteArray &Password)
{
    QFile f(Path);
    // The size is checked before reading, so a file over 64 MiB is refused without being loaded.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileSize)
        return std::nullopt;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return DecryptData(data, Password);
}

QByteArray TemplatePassword()
{
    // The key is looked up ignoring case and returned as UTF-8. It is empty when unset, and
    // EncryptData throws on an empty password.
    return BuildConfigValue(QStringLiteral("templatepassword")).toUtf8();
}

} // namespace velmora
