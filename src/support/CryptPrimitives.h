// The few primitives the encrypted templates need, from the platform's own
// crypto library: OpenSSL on Unix (Crypt_unix.cpp), CNG on Windows
// (Crypt_win.cpp). Crypt.cpp holds the file layout on top of them, so a file
// written on one platform reads on the other.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <optional>

namespace velmora::crypt {

inline constexpr int kSha256Size = 32;

// Cryptographically strong random bytes; false when the system has none.
bool RandomBytes(unsigned char *Out, std::size_t Size);
// PBKDF2-HMAC-SHA256.
bool Pbkdf2Sha256(const QByteArray &Password, const unsigned char *Salt, std::size_t SaltSize, int Iterations,
                  unsigned char *Out, std::size_t OutSize);
// HMAC-SHA256 of Data under Key into Mac (kSha256Size bytes).
bool HmacSha256(const unsigned char *Key, std::size_t KeySize, const QByteArray &Data, unsigned char *Mac);
// AES-128-CBC with PKCS#7 padding; none on any failure (a bad padding included).
std::optional<QByteArray> Aes128Cbc(bool Encrypt, const unsigned char *Key, const unsigned char *Iv,
                                    const QByteArray &Input);
// Compares in time that does not depend on where the bytes differ.
bool EqualConstantTime(const unsigned char *A, const unsigned char *B, std::size_t Size);
// Wipes key material so the compiler cannot drop the store.
void Cleanse(void *Data, std::size_t Size);

} // namespace velmora::crypt
