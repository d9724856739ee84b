#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

// MD5 of a byte stream fed piece by piece, from OpenSSL's EVP interface.
// Archives check audio against it, so it must be the digest md5sum gives.
class TMd5 {
public:
    TMd5();
    ~TMd5();
    TMd5(const TMd5&) = delete;
    TMd5& operator=(const TMd5&) = delete;

    void Update(const uint8_t* Data, size_t Count);
    // The digest of everything fed so far, as 32 lower-case hex digits; the
    // sum goes on from there. Empty if OpenSSL failed.
    std::string Hex() const;
    uint64_t Bytes() const { return FBytes; }

private:
    void Begin();
    struct TFree {
        void operator()(evp_md_ctx_st* Ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, TFree> FCtx;
    uint64_t FBytes = 0;
    bool FFailed = false;
};

// Bytes as lower-case hex digits, as digests are written.
std::string HexOf(const uint8_t* Bytes, size_t Count);
