// The template crypto over OpenSSL 3.
#include "support/CryptPrimitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <memory>

namespace velmora::crypt {

bool RandomBytes(unsigned char *Out, std::size_t Size)
{
    // RAND_bytes returns 1 only on success. Size is narrowed to int.
    return RAND_bytes(Out, int(Size)) == 1;
}

bool Pbkdf2Sha256(const QByteArray &Password, const unsigned char *Salt, std::size_t SaltSize, int Iterations,
                  unsigned char *Out, std::size_t OutSize)
{
    // PKCS5_PBKDF2_HMAC returns 1 on success, having filled all OutSize bytes of Out.
    return PKCS5_PBKDF2_HMAC(Password.constData(), int(Password.size()), Salt, int(SaltSize), Iterations,
                             EVP_sha256(), int(OutSize), Out) == 1;
}

bool HmacSha256(const unsigned char *Key, std::size_t KeySize, const QByteArray &Data, unsigned char *Mac)
{
    unsigned int len = 0;
    // Success also requires that HMAC reports exactly 32 bytes written.
    return HMAC(EVP_sha256(), Key, int(KeySize), reinterpret_cast<const unsigned char *>(Data.constData()),
                size_t(Data.size()), Mac, &len)
           && len == kSha256Size;
}

std::optional<QByteArray> Aes128Cbc(bool Encrypt, const unsigned char *Key, const unsigned char *Iv,
                                    const QByteArray &Input)
{
    using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
    // The unique_ptr frees the context on every return path.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, Key, Iv, Encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // One extra block leaves room for the padding that encryption adds. For example, 30 input
    // bytes produce 32, and decryption never produces more than its input.
    QByteArray out(Input.size() + 16, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int len1 = 0;
    int len2 = 0;
    if (EVP_CipherUpdate(ctx.get(), dst, &len1, reinterpret_cast<const unsigned char *>(Input.constData()),
                         int(Input.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), dst + len1, &len2) != 1)
        return std::nullopt;
    // The buffer shrinks to the bytes actually written.
    out.resize(len1 + len2);
    return out;
}

bool EqualConstantTime(const unsigned char *A, const unsigned char *B, std::size_t Size)
{
    // CRYPTO_memcmp returns 0 only for equal bytes, and its timing does not depend on where they
    // differ.
    return CRYPTO_memcmp(A, B, Size) == 0;
}

void Cleanse(void *Data, std::size_t Size)
{
    // OPENSSL_cleanse overwrites the bytes in a way the compiler may not optimise away.
    OPENSSL_cleanse(Data, Size);
}

} // namespace velmora::crypt
