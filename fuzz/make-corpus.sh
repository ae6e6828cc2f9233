#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/: packets of each kind the
# decoder meets, small captures in the formats the loader reads, and real dissector lines.
# Needs python3, tshark and editcap. The fuzzers grow their own corpus elsewhere (fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=fuzz/corpus
rm -rf "$corpus"
mkdir -p "$corpus/fuzz_packet" "$corpus/fuzz_capture" "$corpus/fuzz_summaries" "$corpus/fuzz_rewriter"

python3 - "$corpus" samples/sample.pcap <<'PYTHON'
import struct, sys

corpus, sample = sys.argv[1], sys.argv[2]

def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF

def ip(text):
    return bytes(int(x) for x in text.split("."))

DST = bytes.fromhex("001122334455")
SRC = bytes.fromhex("0066778899aa")

def eth(payload, ethtype=0x0800, dst=DST, src=SRC):
    return dst + src + struct.pack("!H", ethtype) + payload

def ipv4(src, dst, proto, payload, options=b"", total=None):
    ihl = 5 + len(options) // 4
    length = 20 + len(options) + len(payload) if total is None else total
    hdr = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, 0, length, 0x1234, 0x4000, 64, proto, 0,
                      ip(src), ip(dst)) + options
    hdr = hdr[:10] + struct.pack("!H", csum(hdr)) + hdr[12:]
    return hdr + payload

def tcp(sport, dport, data=b""):
    return struct.pack("!HHIIBBHHH", sport, dport, 1000, 2000, 5 << 4, 0x18, 64240, 0xBEEF, 0) + data

def udp(sport, dport, data=b""):
    return struct.pack("!HHHH", sport, dport, 8 + len(data), 0xCAFE) + data

def pad(frame):
    return frame + b"\0" * max(0, 60 - len(frame))

A, B, C, D = "192.168.1.10", "10.0.0.5", "172.16.0.1", "172.16.0.2"
packets = {
    "tcp": eth(ipv4(A, B, 6, tcp(51514, 80, b"GET / HTTP/1.1\r\n\r\n"))),
    "tcp-syn-padded": pad(eth(ipv4(A, B, 6, tcp(51514, 80)))),
    "tcp-trailer": eth(ipv4(A, B, 6, tcp(51514, 80, b"abc"))) + b"\xde\xad\xbe\xef",
    "udp-dns": eth(ipv4(A, B, 17, udp(53000, 53, bytes.fromhex("1a2b01000001000000000000")
                                        + b"\x07example\x03com\x00\x00\x01\x00\x01"))),
    "udp-short-padded": pad(eth(ipv4(A, B, 17, udp(123, 123, b"ntp!")))),
    "icmp-echo": eth(ipv4(A, B, 1, struct.pack("!BBHHH", 8, 0, 0x1234, 1, 1) + bytes(range(48, 84)))),
    "ipv4-options": eth(ipv4(A, B, 6, tcp(1024, 443, b"hello"), options=b"\x94\x04\x00\x00\x01\x01\x01\x00")),
    "total-length-0": eth(ipv4(A, B, 6, tcp(40000, 445, b"x" * 200), total=0)),
    "total-length-39": pad(eth(ipv4(A, B, 6, tcp(1, 2)[:19], total=39))),
    "total-length-65535": pad(eth(ipv4(A, B, 6, tcp(3, 4), total=65535))),
    "to-zero-address": eth(ipv4(A, "0.0.0.0", 17, udp(68, 67, b"\x01\x01\x06\x00"))),
    "multicast": eth(ipv4(A, "224.0.0.251", 17, udp(5353, 5353, b"\0" * 12)), dst=bytes.fromhex("01005e0000fb")),
    "broadcast-mac": pad(eth(ipv4(A, "192.168.1.255", 17, udp(137, 137)), dst=b"\xff" * 6)),
    "arp": pad(eth(struct.pack("!HHBBH", 1, 0x0800, 6, 4, 1) + SRC + ip(A) + b"\0" * 6 + ip("192.168.1.1"),
                   ethtype=0x0806, dst=b"\xff" * 6)),
    "ipv6": eth(struct.pack("!IHBB", 0x60000000, 8, 17, 64) + bytes(15) + b"\x01" + bytes(15) + b"\x02"
                + udp(546, 547), ethtype=0x86DD),
    "vlan": eth(struct.pack("!HH", 10, 0x0800) + ipv4(A, B, 6, tcp(5, 6)), ethtype=0x8100),
    "short-30": eth(ipv4(A, B, 6, tcp(7, 8)))[:30],
    "short-54": eth(ipv4(A, B, 6, tcp(7, 8, b"cut off")))[:54],
}
for name, data in packets.items():
    with open(f"{corpus}/fuzz_packet/{name}", "wb") as out:
        out.write(data)

# Captures: the sample, and its first packets in the other classic layouts.
with open(sample, "rb") as f:
    raw = f.read()
magic, major, minor, zone, sigfigs, snaplen, linktype = struct.unpack("<IHHiIII", raw[:24])
assert magic == 0xA1B2C3D4, "samples/sample.pcap is expected little-endian, microseconds"
records, at = [], 24
while at + 16 <= len(raw):
    sec, frac, caplen, wirelen = struct.unpack("<IIII", raw[at:at + 16])
    records.append((sec, frac, wirelen, raw[at + 16:at + 16 + caplen]))
    at += 16 + caplen

def pcap(records, endian="<", nano=False, snap=snaplen, link=linktype):
    out = struct.pack(endian + "IHHiIII", 0xA1B23C4D if nano else 0xA1B2C3D4, 2, 4, 0, 0, snap, link)
    for sec, frac, wirelen, data in records:
        out += struct.pack(endian + "IIII", sec, frac * 1000 if nano else frac, len(data),
                           wirelen or len(data)) + data
    return out

first = records[:12]

# The same packets behind the other link headers that are read: Linux cooked v1 and v2 (packet
# types cycling through to us, broadcast, multicast, to another host, sent by us), raw IP.
def cooked(data, kind):
    return struct.pack("!HHH8sH", kind, 1, 6, data[6:12] + b"\0\0", struct.unpack("!H", data[12:14])[0]) + data[14:]

def cooked2(data, kind):
    return struct.pack("!HHIHBB8s", struct.unpack("!H", data[12:14])[0], 0, 2, 1, kind, 6,
                       data[6:12] + b"\0\0") + data[14:]

def relinked(make):
    packets = [(s, f, w, d, make(d, i % 5)) for i, (s, f, w, d) in enumerate(first)]
    return [(s, f, w and w + len(new) - len(d), new) for s, f, w, d, new in packets]

captures = {
    "sample.pcap": raw,
    "first-12.pcap": pcap(first),
    "first-12-nanosecond.pcap": pcap(first, nano=True),
    "first-12-big-endian.pcap": pcap(first, endian=">"),
    "small-snaplen.pcap": pcap([(s, f, w, d[:40]) for s, f, w, d in first[:6]], snap=40),
    "header-only.pcap": pcap([]),
    # Frames to 0.0.0.0 are filed under the first connexion of their source: (A, B) for B and
    # (C, D) for C. Removing A and then 0.0.0.0 must leave no session with a freed frame.
    "zero-address-wildcard.pcap": pcap([(1700000000, i, 0, d) for i, d in enumerate([
        eth(ipv4(A, B, 6, tcp(1000, 80))), eth(ipv4(B, "0.0.0.0", 17, udp(68, 67))),
        eth(ipv4(A, "0.0.0.0", 17, udp(68, 67))), eth(ipv4(C, D, 1, b"\x08\0\0\0")),
        eth(ipv4(C, "0.0.0.0", 17, udp(68, 67))), eth(ipv4(B, A, 6, tcp(80, 1000)))])]),
    "cut-in-record-header.pcap": pcap(first[:3])[:-len(first[2][3]) - 7],
    "cut-in-record-data.pcap": pcap(first[:3])[:-5],
    "first-12-linux-cooked.pcap": pcap(relinked(cooked), link=113),
    "first-12-linux-cooked-2.pcap": pcap(relinked(cooked2), link=276),
    "first-12-raw-ip.pcap": pcap(relinked(lambda d, kind: d[14:]), link=101),
    "first-12-ipv4.pcap": pcap(relinked(lambda d, kind: d[14:]), link=228),
}
for name, data in captures.items():
    with open(f"{corpus}/fuzz_capture/{name}", "wb") as out:
        out.write(data)

# Records for the rewriter: a byte for the link layer (0 Ethernet, 1 and 2 Linux cooked, 3 raw
# IP), then the record. The decoder's packets, and what only the rewriter reads into: DNS
# answers over UDP and TCP, an ICMP error quoting a datagram.
answer = (bytes.fromhex("1a2b81800001000200000001") + b"\x01a\x07example\x00\x00\x01\x00\x01"
          + b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x01\x2c\x00\x04" + ip(B)
          + b"\x01b\xc0\x0e\x00\x01\x00\x01\x00\x00\x01\x2c\x00\x04" + ip(C)
          + b"\xc0\x0e\x00\x1c\x00\x01\x00\x00\x01\x2c\x00\x10" + bytes(range(16)))
quote = ipv4(A, B, 17, udp(40000, 33434, b"probe"))
rewriter = {f"packet-{name}": b"\0" + data for name, data in packets.items()}
rewriter.update({
    "dns-udp": b"\0" + eth(ipv4(D, A, 17, udp(53, 40000, answer))),
    "dns-tcp": b"\0" + eth(ipv4(D, A, 6, tcp(53, 40001, struct.pack("!H", len(answer)) + answer))),
    "icmp-port-unreachable": b"\0" + eth(ipv4(B, A, 1, struct.pack("!BBHI", 3, 3, 0, 0) + quote)),
    "dns-udp-cooked": b"\1" + cooked(eth(ipv4(D, A, 17, udp(53, 40000, answer))), 0),
    "dns-udp-cooked-2": b"\2" + cooked2(eth(ipv4(D, A, 17, udp(53, 40000, answer))), 4),
    "dns-udp-raw": b"\3" + ipv4(D, A, 17, udp(53, 40000, answer)),
})
for name, data in rewriter.items():
    with open(f"{corpus}/fuzz_rewriter/{name}", "wb") as out:
        out.write(data)
PYTHON

# The same packets in pcapng, for the loader's own reading of the interface block.
editcap -F pcapng "$corpus/fuzz_capture/first-12.pcap" "$corpus/fuzz_capture/first-12.pcapng"
editcap -F pcapng "$corpus/fuzz_capture/first-12-nanosecond.pcap" \
    "$corpus/fuzz_capture/first-12-nanosecond.pcapng"

# Dissector lines. A seed starts with the number of frames (byte 0, modulo 8) and one byte per
# frame for the gap to the number before it (modulo 4, plus 1); the text follows.
lines=$(tshark -r samples/sample.pcap 2>/dev/null)
seed() { # name, prefix bytes in octal escapes, text
    { printf '%b' "$2"; printf '%s' "$3"; } >"$corpus/fuzz_summaries/$1"
}
seed sample-all "\007\001\000\001\001\000\002\003" "$lines"
seed sample-first-10 "\004\000\000\001\000" "$(head -n 10 <<<"$lines")"
seed sample-crlf "\003\000\000\000" "$(head -n 6 <<<"$lines" | sed 's/$/\r/')"
seed bogus "\002\000\000" "$(printf '    1   0.000000 10.0.0.1 → 10.0.0.2 TCP 60 [Bogus IP length (0)]\n    2   0.100000 10.0.0.2 → 10.0.0.1 TCP 60 80 → 1000 [ACK]\n')"
seed bad-time "\002\000\000" "$(printf '    1   abc 10.0.0.1 → 10.0.0.2 UDP 60 1 → 2 Len=4\n    2   3 10.0.0.2 → 10.0.0.1 UDP 60 2 → 1 Len=4\n')"
seed no-number "\001\000" "$(printf 'Running as user "root"\n    1   0.5 10.0.0.1 → 10.0.0.2 ICMP 98 Echo\n')"
seed out-of-order "\003\000\000\000" "$(printf '    3   0.3 a\n    1   0.1 b\n    2   0.2 c\n    3   0.3 d\n')"
seed empty "\002\000\000" ""
