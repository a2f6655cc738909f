// Check values for the printers and the cloud, and the encrypted template files.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace velmora {

// CRC-32 (IEEE 802.3) of the text as 7-bit ASCII ('?' for anything else),
// 8 upper-case hex digits.
QString CRC32Hex(const QString &Text);
// MD5 of the text as 7-bit ASCII ('?' for anything else), 32 lower-case hex digits.
QString MD5Hex(const QString &Text);

// Encrypted file layout (.mtl):
//   "QMTL" 0x01 | salt (16) | IV (16) | AES-128-CBC ciphertext, PKCS#7 | HMAC-SHA256 (32)
// PBKDF2-HMAC-SHA256(password, salt, MtlIterations) gives 48 bytes: the
// first 16 are the AES key, the other 32 the key of the HMAC, which covers
// everything before it (so a wrong password or a damaged file always fails).
inline constexpr int MtlIterations = 100000;
inline constexpr int MtlSaltSize = 16;
inline constexpr int MtlIvSize = 16;
QByteArray MtlMagic();   // "QMTL\x01"

// Encrypts with a fresh random salt and IV. Throws std::runtime_error when
// the crypto library fails (never silently writes a bad file).
QByteArray EncryptData(const QByteArray &Plain, const QByteArray &Password);
// Decrypts data in the layout above; none on any failure (bad header, wrong
// password, damaged or truncated data).
std::optional<QByteArray> DecryptData(const QByteArray &Data, const QByteArray &Password);
// Reads and decrypts a file; none on any failure (missing file included).
std::optional<QByteArray> DecryptFile(const QString &Path, const QByteArray &Password);

// The template password: config.ini key "templatepassword" (empty when unset).
QByteArray TemplatePassword();

} // namespace velmora
