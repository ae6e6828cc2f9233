/*
 * Replaces IPv4 and Ethernet addresses with keyed pseudonyms, AES-128 for the first and
 * HMAC-SHA-256 for the second. The IPv4 side sets up its cipher and pad once in the constructor;
 * after that, a lookup that misses the map builds 32 blocks, enciphers them in one call and turns
 * the result into a mask of bits to flip. The Ethernet side keeps only the key and a map, and
 * hashes an address when it is first met. Failures of libcrypto leave as exceptions.
 */
#include "capture/uPseudonyms.h"

#include <cstring>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdexcept>
#include <string>

namespace vastrel {

namespace {

constexpr std::size_t blockSize = 16;
constexpr int addressBits = 32;

[[noreturn]] void cryptoFailed(const char* what) {
    const unsigned long code = ERR_get_error();
    const char* const reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    throw std::runtime_error(std::string(what) + ": " +
                             (reason != nullptr ? reason : "libcrypto gave no reason"));
}

} // namespace

void cAddressPseudonyms::cCipherFree::operator()(evp_cipher_ctx_st* context) const {
    EVP_CIPHER_CTX_free(context);
}

cAddressPseudonyms::cAddressPseudonyms(const cPseudonymKey& key) : m_cipher(EVP_CIPHER_CTX_new()) {
    if (!m_cipher)
        cryptoFailed("cannot make an AES-128 context");
    // ECB: each block of a call is enciphered on its own, so one call does all 32 of an address.
    if (EVP_EncryptInit_ex(m_cipher.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_cipher.get(), 0) != 1)
        cryptoFailed("cannot set up AES-128");
    // With padding off, whole blocks in give whole blocks out at once, so no final call is needed
    // and the context serves every later address.
    int written = 0;
    if (EVP_EncryptUpdate(m_cipher.get(), m_pad.data(), &written, key.data() + blockSize,
                          static_cast<int>(blockSize)) != 1 ||
        written != static_cast<int>(blockSize))
        cryptoFailed("AES-128 failed");
}

cAddressPseudonyms::~cAddressPseudonyms() = default;

ipv4 cAddressPseudonyms::pseudonym(ipv4 address) {
    const auto [slot, added] = m_known.try_emplace(address, 0);
    if (added)
        slot->second = compute(address);
    return slot->second;
}

// Must not touch m_known: the caller holds an iterator into it, which an insertion could
// invalidate.
ipv4 cAddressPseudonyms::compute(ipv4 address) const {
    // Block i: the address's first i bits, then the pad's from bit i on. Only the first four
    // bytes differ from the pad.
    std::uint8_t blocks[addressBits * blockSize];
    const ipv4 padHead =
        ipv4{m_pad[0]} << 24 | ipv4{m_pad[1]} << 16 | ipv4{m_pad[2]} << 8 | m_pad[3];
    for (int i = 0; i < addressBits; ++i) {
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0. For i = 8 the
        // mask is 0xFF000000: one byte of the address, the rest from the pad.
        const ipv4 fromAddress = i == 0 ? 0 : ~ipv4{0} << (addressBits - i);
        const ipv4 head = (address & fromAddress) | (padHead & ~fromAddress);
        std::uint8_t* const block = blocks + i * blockSize;
        block[0] = static_cast<std::uint8_t>(head >> 24);
        block[1] = static_cast<std::uint8_t>(head >> 16);
        block[2] = static_cast<std::uint8_t>(head >> 8);
        block[3] = static_cast<std::uint8_t>(head);
        std::memcpy(block + 4, m_pad.data() + 4, blockSize - 4);
    }
    std::uint8_t out[sizeof blocks];
    int written = 0;
    if (EVP_EncryptUpdate(m_cipher.get(), out, &written, blocks, static_cast<int>(sizeof blocks)) !=
            1 ||
        written != static_cast<int>(sizeof blocks))
        cryptoFailed("AES-128 failed");
    // Block i decides the flip of bit i, counted from the top, and depends only on the bits before
    // it. Addresses with the same first k bits therefore get the same first k + 1 flips, so their
    // pseudonyms part exactly where they do.
    ipv4 flips = 0;
    for (int i = 0; i < addressBits; ++i)
        flips |= ipv4{static_cast<std::uint8_t>(out[i * blockSize] >> 7)} << (addressBits - 1 - i);
    return address ^ flips;
}

macAddress cMacPseudonyms::pseudonym(const macAddress& address) {
    if (isBroadcastMac(address))
        return address;
    std::uint64_t id = 0;
    for (const std::uint8_t byte : address)
        id = id << 8 | byte;
    const auto [slot, added] = m_known.try_emplace(id);
    if (!added)
        return slot->second;
    // The label keeps these digests apart from any other use of the key.
    std::uint8_t message[] = {'E', 't', 'h', 'e', 'r', 'n', 'e', 't', 0, 0, 0, 0, 0, 0};
    std::memcpy(message + 8, address.data(), address.size());
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), m_key.data(), static_cast<int>(m_key.size()), message, sizeof message,
             digest, &length) == nullptr) {
        // Otherwise the next call would find the unfilled entry and return it as the pseudonym.
        m_known.erase(slot);
        cryptoFailed("HMAC-SHA-256 failed");
    }
    macAddress& made = slot->second;
    // A digest starting 0xB5 gives 0xB6 for a unicast original and 0xB7 for a group one.
    std::memcpy(made.data(), digest, made.size());
    // Locally administered (bit 1 of the first byte); unicast or group as the original.
    made[0] = static_cast<std::uint8_t>((made[0] & 0xFC) | 0x02 | (address[0] & 0x01));
    return made;
}

} // namespace vastrel
