#pragma once

#include "model/uAddress.h"

#include <absl/container/flat_hash_map.h>
#include <array>
#include <cstdint>
#include <memory>

// libcrypto's cipher context (EVP_CIPHER_CTX), kept out of this header.
struct evp_cipher_ctx_st;

namespace vastrel {

// The secret every pseudonym is made from, laid out as the prefix-preserving construction lays
// it out: the first 16 bytes are the AES-128 key, the last 16, encrypted with it, the pad. The
// same key gives the same pseudonyms in every file and with every tool that follows the
// construction.
using cPseudonymKey = std::array<std::uint8_t, 32>;

// The keyed, prefix-preserving mapping of IPv4 addresses of Xu, Fan, Ammar and Moon (2002) on
// AES-128: two addresses that share their first k bits have pseudonyms that share their first k
// bits and no more, and no two addresses have the same pseudonym. Each address is worked out
// once and kept. Not for several threads at once. Throws std::runtime_error with libcrypto's
// reason when the cipher fails.
class cAddressPseudonyms {
public:
    explicit cAddressPseudonyms(const cPseudonymKey& key);
    ~cAddressPseudonyms();
    cAddressPseudonyms(const cAddressPseudonyms&) = delete;
    cAddressPseudonyms& operator=(const cAddressPseudonyms&) = delete;

    ipv4 pseudonym(ipv4 address);

private:
    struct cCipherFree {
        void operator()(evp_cipher_ctx_st* context) const;
    };

    ipv4 compute(ipv4 address) const;

    std::unique_ptr<evp_cipher_ctx_st, cCipherFree> m_cipher;
    std::array<std::uint8_t, 16> m_pad{};
    absl::flat_hash_map<ipv4, ipv4> m_known;
};

// Keyed pseudonyms of Ethernet addresses: the first six bytes of an HMAC-SHA-256 of the address
// under the key, with the locally administered bit set and the group bit taken from the
// original. The broadcast address stays itself: it names no one. Each address is worked out
// once and kept. Not for several threads at once.
class cMacPseudonyms {
public:
    explicit cMacPseudonyms(const cPseudonymKey& key) : m_key(key) {}

    macAddress pseudonym(const macAddress& address);

private:
    cPseudonymKey m_key;
    absl::flat_hash_map<std::uint64_t, macAddress> m_known;
};

} // namespace vastrel
