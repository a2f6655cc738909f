#include "support/Crypt.h"
#include "support/BuildConfig.h"

#include <QCryptographicHash>
#include <QFile>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <memory>
#include <stdexcept>
#include <zlib.h>

namespace velmora {

namespace {

// 7-bit ASCII per UTF-16 unit, '?' for everything else: the bytes the
// printers and the cloud sign.
QByteArray ascii7(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    return out;
}

constexpr int kKeySize = 16;      // AES-128
constexpr int kMacKeySize = 32;   // HMAC-SHA256
constexpr int kMacSize = 32;
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;   // templates are small; refuse anything huge

int headerSize()
{
    return int(MtlMagic().size()) + MtlSaltSize + MtlIvSize;
}

struct Keys {
    unsigned char enc[kKeySize];
    unsigned char mac[kMacKeySize];
    ~Keys() { OPENSSL_cleanse(this, sizeof(*this)); }
};

bool deriveKeys(const QByteArray &password, const unsigned char *salt, Keys &keys)
{
    unsigned char out[kKeySize + kMacKeySize];
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), salt, MtlSaltSize,
                                     MtlIterations, EVP_sha256(), int(sizeof(out)), out);
    if (ok == 1) {
        memcpy(keys.enc, out, kKeySize);
        memcpy(keys.mac, out + kKeySize, kMacKeySize);
    }
    OPENSSL_cleanse(out, sizeof(out));
    return ok == 1;
}

bool hmac(const Keys &keys, const QByteArray &data, unsigned char *mac)
{
    unsigned int len = 0;
    return HMAC(EVP_sha256(), keys.mac, kMacKeySize,
                reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()), mac, &len)
           && len == kMacSize;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

QString CRC32Hex(const QString &Text)
{
    const QByteArray bytes = ascii7(Text);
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
    if (RAND_bytes(salt, MtlSaltSize) != 1 || RAND_bytes(iv, MtlIvSize) != 1)
        throw std::runtime_error("EncryptData: no random bytes");
    out.append(reinterpret_cast<const char *>(salt), MtlSaltSize);
    out.append(reinterpret_cast<const char *>(iv), MtlIvSize);

    Keys keys;
    if (!deriveKeys(Password, salt, keys))
        throw std::runtime_error("EncryptData: key derivation failed");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keys.enc, iv) != 1)
        throw std::runtime_error("EncryptData: cipher setup failed");
    QByteArray cipher(Plain.size() + 16, Qt::Uninitialized);
    int len1 = 0;
    int len2 = 0;
    auto *dst = reinterpret_cast<unsigned char *>(cipher.data());
    if (EVP_EncryptUpdate(ctx.get(), dst, &len1, reinterpret_cast<const unsigned char *>(Plain.constData()),
                          int(Plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), dst + len1, &len2) != 1)
        throw std::runtime_error("EncryptData: encryption failed");
    cipher.resize(len1 + len2);
    out.append(cipher);

    unsigned char mac[kMacSize];
    if (!hmac(keys, out, mac))
        throw std::runtime_error("EncryptData: MAC failed");
    out.append(reinterpret_cast<const char *>(mac), kMacSize);
    return out;
}

std::optional<QByteArray> DecryptData(const QByteArray &Data, const QByteArray &Password)
{
    const int head = headerSize();
    const qsizetype cipherSize = Data.size() - head - kMacSize;
    if (cipherSize < 16 || cipherSize % 16 != 0 || !Data.startsWith(MtlMagic()))
        return std::nullopt;
    const auto *base = reinterpret_cast<const unsigned char *>(Data.constData());
    const unsigned char *salt = base + MtlMagic().size();
    const unsigned char *iv = salt + MtlSaltSize;

    Keys keys;
    if (!deriveKeys(Password, salt, keys))
        return std::nullopt;
    unsigned char mac[kMacSize];
    if (!hmac(keys, Data.left(Data.size() - kMacSize), mac)
        || CRYPTO_memcmp(mac, base + Data.size() - kMacSize, kMacSize) != 0)
        return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keys.enc, iv) != 1)
        return std::nullopt;
    QByteArray plain(cipherSize + 16, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(plain.data());
    int len1 = 0;
    int len2 = 0;
    if (EVP_DecryptUpdate(ctx.get(), dst, &len1, base + head, int(cipherSize)) != 1
        || EVP_DecryptFinal_ex(ctx.get(), dst + len1, &len2) != 1)
        return std::nullopt;
    plain.resize(len1 + len2);
    return plain;
}

std::optional<QByteArray> DecryptFile(const QString &Path, const QByteArray &Password)
{
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileSize)
        return std::nullopt;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return DecryptData(data, Password);
}

QByteArray TemplatePassword()
{
    return BuildConfigValue(QStringLiteral("templatepassword")).toUtf8();
}

} // namespace velmora
