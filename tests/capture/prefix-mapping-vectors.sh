#!/usr/bin/env bash
# Works out the prefix-preserving pseudonyms of a few addresses with the openssl command line
# alone, one AES-128 block per bit, so that the expected values of test_uPseudonyms.cpp do not
# come from the code they check:
#   pad       = AES(key[0..15], key[16..31])
#   block i   = the address's first i bits, then the pad's bits from bit i on (128 bits)
#   output[i] = address[i] XOR the most significant bit of AES(key[0..15], block i)
# Usage: tests/capture/prefix-mapping-vectors.sh KEY ADDRESS...   (KEY: 64 hexadecimal digits)
set -euo pipefail

key=$1
shift
aesKey=${key:0:32}

# One block: 32 hexadecimal digits in, 32 out.
aes() {
    printf '%b' "$(sed 's/../\\x&/g' <<<"$1")" |
        openssl enc -aes-128-ecb -nopad -K "$aesKey" | od -An -tx1 | tr -d ' \n'
}
# Hexadecimal digits to a text of 0s and 1s, and back.
toBits() {
    local hex=$1 bits="" i
    for ((i = 0; i < ${#hex}; i++)); do
        local d=$((16#${hex:i:1}))
        bits+=$((d >> 3 & 1))$((d >> 2 & 1))$((d >> 1 & 1))$((d & 1))
    done
    printf '%s' "$bits"
}
toHex() {
    local bits=$1 hex="" i
    for ((i = 0; i < ${#bits}; i += 4)); do
        hex+=$(printf '%x' $((2#${bits:i:4})))
    done
    printf '%s' "$hex"
}

pad=$(toBits "$(aes "${key:32:32}")")
for address in "$@"; do
    IFS=. read -r a b c d <<<"$address"
    original=$(toBits "$(printf '%02x%02x%02x%02x' "$a" "$b" "$c" "$d")")
    result=""
    for ((i = 0; i < 32; i++)); do
        block=${original:0:i}${pad:i}
        first=$(aes "$(toHex "$block")")
        msb=$((16#${first:0:1} >> 3))
        result+=$((${original:i:1} ^ msb))
    done
    printf '%s -> %d.%d.%d.%d\n' "$address" $((2#${result:0:8})) $((2#${result:8:8})) \
        $((2#${result:16:8})) $((2#${result:24:8}))
done
