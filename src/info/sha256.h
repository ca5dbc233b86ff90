// SHA-256 through nettle, in steps.
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>

#include "info/facts.h"

// result() also resets the context, so a second call without an add between gives the digest of no
// bytes.
class sha256_hash {
public:
    sha256_hash() { sha256_init(&ctx_); }
    void add(const std::uint8_t* bytes, std::size_t count) { sha256_update(&ctx_, count, bytes); }
    void add(const digest& d) { add(d.data(), d.size()); }
    digest result()
    {
        digest d{};
        sha256_digest(&ctx_, d.size(), d.data());
        return d;
    }

private:
    sha256_ctx ctx_{};
};
// result() hands nettle the array's size as the length.
static_assert(SHA256_DIGEST_SIZE == sizeof(digest));
