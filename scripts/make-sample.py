#!/usr/bin/env python3
"""Writes samples/sample.pcap: a small office capture made up from scratch (a dozen hosts doing
DNS, HTTP, ICMP and NTP, plus ARP, a broadcast and multicast that Vastrel leaves out)."""
import struct, sys

def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF

def ip(text):
    return bytes(int(x) for x in text.split("."))

MAC = {}
def mac(host):
    if host not in MAC:
        MAC[host] = bytes([0x02, 0x00, 0x5E, 0x10, 0x00, len(MAC) + 1])
    return MAC[host]

GATEWAY = "192.168.1.1"
def hop(src, dst):
    # Hosts outside the office are reached through the gateway's MAC.
    local = lambda h: h.startswith("192.168.1.")
    return (mac(dst if local(dst) else GATEWAY), mac(src if local(src) else GATEWAY))

ident = [0x1000]
def ipv4(src, dst, proto, payload, ttl=64):
    ident[0] += 1
    hdr = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident[0], 0x4000, ttl, proto, 0, ip(src), ip(dst))
    hdr = hdr[:10] + struct.pack("!H", csum(hdr)) + hdr[12:]
    d, s = hop(src, dst)
    frame = d + s + b"\x08\x00" + hdr + payload
    return frame + b"\0" * max(0, 60 - len(frame))

def pseudo(src, dst, proto, seg):
    return ip(src) + ip(dst) + struct.pack("!BBH", 0, proto, len(seg))

def udp(src, sport, dst, dport, data):
    seg = struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
    c = csum(pseudo(src, dst, 17, seg) + seg) or 0xFFFF
    return ipv4(src, dst, 17, seg[:6] + struct.pack("!H", c) + seg[8:])

def tcp(src, sport, dst, dport, seq, ack, flags, data=b""):
    seg = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 64240, 0, 0) + data
    c = csum(pseudo(src, dst, 6, seg) + seg)
    return ipv4(src, dst, 6, seg[:16] + struct.pack("!H", c) + seg[18:])

def icmp(src, dst, kind, ident_, seq):
    body = struct.pack("!BBHHH", kind, 0, 0, ident_, seq) + bytes(range(32))
    body = body[:2] + struct.pack("!H", csum(body)) + body[4:]
    return ipv4(src, dst, 1, body)

def dns_query(qid, name, answer=None):
    q = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0" + struct.pack("!HH", 1, 1)
    if answer is None:
        return struct.pack("!HHHHHH", qid, 0x0100, 1, 0, 0, 0) + q
    return struct.pack("!HHHHHH", qid, 0x8180, 1, 1, 0, 0) + q + struct.pack("!HHHIH", 0xC00C, 1, 1, 300, 4) + ip(answer)

def arp(src, dst):
    body = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 1) + mac(src) + ip(src) + b"\0" * 6 + ip(dst)
    frame = b"\xff" * 6 + mac(src) + b"\x08\x06" + body
    return frame + b"\0" * (60 - len(frame))

def http(client, cport, server, isn, name):
    c, s = isn, 0x5EED0000
    req = ("GET / HTTP/1.1\r\nHost: %s\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n" % name).encode()
    body = b"<html><body>Vastrel sample page</body></html>\n"
    resp = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(body) + body
    return [
        tcp(client, cport, server, 80, c, 0, 0x02),
        tcp(server, 80, client, cport, s, c + 1, 0x12),
        tcp(client, cport, server, 80, c + 1, s + 1, 0x10),
        tcp(client, cport, server, 80, c + 1, s + 1, 0x18, req),
        tcp(server, 80, client, cport, s + 1, c + 1 + len(req), 0x18, resp),
        tcp(client, cport, server, 80, c + 1 + len(req), s + 1 + len(resp), 0x11),
        tcp(server, 80, client, cport, s + 1 + len(resp), c + 2 + len(req), 0x11),
        tcp(client, cport, server, 80, c + 2 + len(req), s + 2 + len(resp), 0x10),
    ]

ALICE, BOB, CAROL, DNS, WEB, NTP = "192.168.1.10", "192.168.1.11", "192.168.1.12", "192.168.1.1", "93.184.216.34", "162.159.200.1"
packets = [arp(ALICE, GATEWAY)]
packets += [udp(ALICE, 53001, DNS, 53, dns_query(0x1a2b, "example.com")),
            udp(DNS, 53, ALICE, 53001, dns_query(0x1a2b, "example.com", WEB))]
packets += http(ALICE, 51514, WEB, 0x11000000, "example.com")
packets += [icmp(BOB, WEB, 8, 0x77, n) for n in (1,)] + [icmp(WEB, BOB, 0, 0x77, 1)]
packets += [icmp(BOB, WEB, 8, 0x77, 2), icmp(WEB, BOB, 0, 0x77, 2)]
packets += [udp(CAROL, 123, NTP, 123, b"\x23" + b"\0" * 47), udp(NTP, 123, CAROL, 123, b"\x24\x02" + b"\0" * 46)]
packets.append(b"\xff" * 6 + mac(BOB) + b"\x08\x00" + ipv4(BOB, "192.168.1.255", 17, struct.pack("!HHHH", 137, 137, 8, 0))[14:])
packets += [udp(BOB, 53002, DNS, 53, dns_query(0x3c4d, "vastrel.test")),
            udp(DNS, 53, BOB, 53002, dns_query(0x3c4d, "vastrel.test", "192.168.1.20"))]
packets += http(BOB, 40022, "192.168.1.20", 0x22000000, "vastrel.test")
packets += http(CAROL, 44100, WEB, 0x33000000, "example.com")
# Multicast service discovery, left out like the broadcast.
packets.append(udp(CAROL, 5353, "224.0.0.251", 5353, dns_query(0, "_ipp._tcp.local")))
DAVE, ERIN, FRANK, GRACE = "192.168.1.13", "192.168.1.14", "192.168.1.15", "192.168.1.16"
FILES, PRINTER, MAIL = "192.168.1.30", "192.168.1.40", "198.51.100.25"
for n, (client, port) in enumerate(((DAVE, 50100), (ERIN, 50200), (FRANK, 50300))):
    name = "files.vastrel.test"
    packets += [udp(client, port, DNS, 53, dns_query(0x5000 + n, name)),
                udp(DNS, 53, client, port, dns_query(0x5000 + n, name, FILES))]
    packets += http(client, port + 1, FILES, 0x44000000 + n * 0x1000, name)
packets += [icmp(GRACE, PRINTER, 8, 0x99, n) for n in (1, 2, 3)] + [icmp(PRINTER, GRACE, 0, 0x99, 1)]
packets += http(GRACE, 45000, MAIL, 0x55000000, "mail.example.net")
packets.append(arp(ERIN, FILES))

out = bytearray(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
t = 1765900800.0
for i, p in enumerate(packets):
    t += 0.0137 + (i % 5) * 0.0021
    sec, usec = int(t), int(round((t - int(t)) * 1e6)) % 1000000
    out += struct.pack("<IIII", sec, usec, len(p), len(p)) + p
open(sys.argv[1] if len(sys.argv) > 1 else "samples/sample.pcap", "wb").write(out)
