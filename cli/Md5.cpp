/*
 * Feeds bytes into an OpenSSL MD5 context that is made lazily on the first non-empty Update, and
 * reads the digest from a copy so that feeding can go on; HexOf writes any digest as hex.
 */
#include "Md5.h"

#include <openssl/evp.h>

void TMd5::TFree::operator()(evp_md_ctx_st* Ctx) const {
    EVP_MD_CTX_free(Ctx);
}

// OpenSSL reads its configuration when first used: a sum nobody feeds
// costs nothing.
TMd5::TMd5() = default;

void TMd5::Begin() {
    FCtx.reset(EVP_MD_CTX_new());
    FFailed = !FCtx || EVP_DigestInit_ex(FCtx.get(), EVP_md5(), nullptr) != 1;
}

TMd5::~TMd5() = default;

void TMd5::Update(const uint8_t* Data, size_t Count) {
    if (Count == 0)
        return;
    FBytes += Count;
    // The context is made once and never again after a failure; FBytes still counts bytes fed
    // after a failure.
    if (!FCtx && !FFailed)
        Begin();
    if (!FFailed)
        FFailed = EVP_DigestUpdate(FCtx.get(), Data, Count) != 1;
}

std::string TMd5::Hex() const {
    if (FFailed)
        return {};
    // Finishing consumes a context, so a copy is finished.
    std::unique_ptr<evp_md_ctx_st, TFree> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // With nothing fed yet there is no context, so a fresh one is finished, giving the MD5 of
    // empty input.
    if (!copy ||
        (FCtx ? EVP_MD_CTX_copy_ex(copy.get(), FCtx.get())
              : EVP_DigestInit_ex(copy.get(), EVP_md5(), nullptr)) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &size) != 1)
        return {};
    return HexOf(digest, size);
}

std::string HexOf(const uint8_t* Bytes, size_t Count) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < Count; ++i) {
        // High nibble first: byte 0xA5 becomes "a5".
        hex += Digits[Bytes[i] >> 4];
        hex += Digits[Bytes[i] & 15];
    }
    return hex;
}
