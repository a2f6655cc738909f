// The template crypto over Windows CNG (bcrypt.dll): no OpenSSL to ship.
#include "support/CryptPrimitives.h"

#include <windows.h>
#include <bcrypt.h>

namespace velmora::crypt {

namespace {

// Success and informational NTSTATUS codes are non-negative; warnings and errors have the sign bit
// set.
bool Ok(NTSTATUS status)
{
    return status >= 0;
}

// An algorithm provider, closed on every way out.
class TProvider {
public:
    // A failed open leaves the handle null, so a null Get() signals failure and the destructor
    // closes only a handle that was opened.
    TProvider(LPCWSTR Algorithm, ULONG Flags)
    {
        if (!Ok(BCryptOpenAlgorithmProvider(&FHandle, Algorithm, nullptr, Flags)))
            FHandle = nullptr;
    }
    ~TProvider()
    {
        if (FHandle)
            BCryptCloseAlgorithmProvider(FHandle, 0);
    }
    TProvider(const TProvider &) = delete;
    TProvider &operator=(const TProvider &) = delete;
    BCRYPT_ALG_HANDLE Get() const { return FHandle; }

private:
    BCRYPT_ALG_HANDLE FHandle = nullptr;
};

} // namespace

bool RandomBytes(unsigned char *Out, std::size_t Size)
{
    // A null algorithm handle with BCRYPT_USE_SYSTEM_PREFERRED_RNG draws from the system RNG
    // without opening a provider.
    return Ok(BCryptGenRandom(nullptr, Out, ULONG(Size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool Pbkdf2Sha256(const QByteArray &Password, const unsigned char *Salt, std::size_t SaltSize, int Iterations,
                  unsigned char *Out, std::size_t OutSize)
{
    // The HMAC flag gives BCryptDeriveKeyPBKDF2 the keyed SHA-256 it uses as its pseudo-random
    // function.
    TProvider hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (!hmac.Get())
        return false;
    auto *password = reinterpret_cast<PUCHAR>(const_cast<char *>(Password.constData()));
    return Ok(BCryptDeriveKeyPBKDF2(hmac.Get(), password, ULONG(Password.size()), const_cast<PUCHAR>(Salt),
                                    ULONG(SaltSize), ULONGLONG(Iterations), Out, ULONG(OutSize), 0));
}

bool HmacSha256(const unsigned char *Key, std::size_t KeySize, const QByteArray &Data, unsigned char *Mac)
{
    TProvider hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Giving the key to BCryptCreateHash on an HMAC provider makes the hash an HMAC; a null object
    // buffer lets CNG allocate it.
    if (!hmac.Get()
        || !Ok(BCryptCreateHash(hmac.Get(), &hash, nullptr, 0, const_cast<PUCHAR>(Key), ULONG(KeySize), 0)))
        return false;
    // Mac needs room for kSha256Size bytes; finishing is skipped when hashing fails, and the
    // handle is destroyed either way.
    const bool ok
        = Ok(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char *>(Data.constData())), ULONG(Data.size()), 0))
          && Ok(BCryptFinishHash(hash, Mac, kSha256Size, 0));
    BCryptDestroyHash(hash);
    return ok;
}

std::optional<QByteArray> Aes128Cbc(bool Encrypt, const unsigned char *Key, const unsigned char *Iv,
                                    const QByteArray &Input)
{
    TProvider aes(BCRYPT_AES_ALGORITHM, 0);
    // The mode is set on the provider before the key is generated from it, so the key uses CBC;
    // the size includes the string's terminating null.
    if (!aes.Get()
        || !Ok(BCryptSetProperty(aes.Get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_CBC)),
                                 sizeof(BCRYPT_CHAIN_MODE_CBC), 0)))
        return std::nullopt;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!Ok(BCryptGenerateSymmetricKey(aes.Get(), &key, nullptr, 0, const_cast<PUCHAR>(Key), 16, 0)))
        return std::nullopt;
    // CNG writes the last cipher block into the IV it is given.
    unsigned char iv[16];
    memcpy(iv, Iv, sizeof iv);
    auto *in = reinterpret_cast<PUCHAR>(const_cast<char *>(Input.constData()));
    // Padding adds 1 to 16 bytes on encryption, so 16 spare bytes always suffice: 20 input bytes
    // encrypt to 32.
    QByteArray out(Input.size() + 16, Qt::Uninitialized);
    ULONG written = 0;
    const NTSTATUS status
        = Encrypt ? BCryptEncrypt(key, in, ULONG(Input.size()), nullptr, iv, sizeof iv,
                                  reinterpret_cast<PUCHAR>(out.data()), ULONG(out.size()), &written, BCRYPT_BLOCK_PADDING)
                  : BCryptDecrypt(key, in, ULONG(Input.size()), nullptr, iv, sizeof iv,
                                  reinterpret_cast<PUCHAR>(out.data()), ULONG(out.size()), &written, BCRYPT_BLOCK_PADDING);
    // The key is released before the status check so a failure does not leak it.
    BCryptDestroyKey(key);
    if (!Ok(status))
        return std::nullopt;
    out.resize(written);
    return out;
}

bool EqualConstantTime(const unsigned char *A, const unsigned char *B, std::size_t Size)
{
    // All bytes are ORed into diff with no early exit, so the time depends on Size, not on where
    // the inputs differ.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < Size; ++i)
        diff = diff | (A[i] ^ B[i]);
    return diff == 0;
}

void Cleanse(void *Data, std::size_t Size)
{
    // SecureZeroMemory is not optimized away even when the memory is about to be freed.
    SecureZeroMemory(Data, Size);
}

} // namespace velmora::crypt
