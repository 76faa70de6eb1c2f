#!/usr/bin/env python3
"""Talks to rtpengine's control protocol (ng: a cookie, then a bencoded dictionary) for
internet.sh.

  relay_ng.py query
      run in the relay's namespace: for every call the relay holds, one line per stream with the
      address the relay learnt for it, the address the SDP announced and the packets it took
  relay_ng.py delay PREFIX
      one-way delay of 44-byte datagrams through the relay between the homes PREFIX-a and
      PREFIX-b (a call set up by offer and answer, as the SIP server would) and on the direct
      pair PREFIX-da / PREFIX-db; one process with a socket in each namespace, so both ends
      of a datagram read the same clock
"""
import ctypes
import os
import select
import socket
import statistics
import struct
import sys
import time

NG = ("127.0.0.1", 2223)


def bencode(v):
    if isinstance(v, dict):
        return b"d" + b"".join(bencode(k) + bencode(x) for k, x in sorted(v.items())) + b"e"
    if isinstance(v, list):
        return b"l" + b"".join(bencode(x) for x in v) + b"e"
    if isinstance(v, int):
        return b"i%de" % v
    v = v.encode() if isinstance(v, str) else v
    return str(len(v)).encode() + b":" + v


def bdecode(b, i=0):
    c = b[i:i + 1]
    if c == b"i":
        e = b.index(b"e", i)
        return int(b[i + 1:e]), e + 1
    if c in (b"l", b"d"):
        i += 1
        items = []
        while b[i:i + 1] != b"e":
            v, i = bdecode(b, i)
            items.append(v)
        if c == b"l":
            return items, i + 1
        return {items[k].decode(errors="replace"): items[k + 1] for k in range(0, len(items), 2)}, i + 1
    colon = b.index(b":", i)
    n = int(b[i:colon])
    return b[colon + 1:colon + 1 + n], colon + 1 + n


def command(sock, d):
    cookie = b"%d" % (time.monotonic_ns() & 0xFFFFFF)
    sock.sendto(cookie + b" " + bencode(d), NG)
    while True:
        data = sock.recv(1 << 20)
        if data.startswith(cookie + b" "):
            break
    reply, _ = bdecode(data, len(cookie) + 1)
    if reply.get("result") != b"ok":
        raise SystemExit("relay refused %s: %r" % (d["command"], reply))
    return reply


def addr(e):
    if not isinstance(e, dict) or "address" not in e:
        return "-"
    return "%s:%s" % (e["address"].decode(), e.get("port", 0))


def query():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    calls = command(s, {"command": "list"}).get("calls", [])
    for cid in calls:
        r = command(s, {"command": "query", "call-id": cid})
        for tag in r.get("tags", {}).values():
            for media in tag.get("medias", []):
                for st in media.get("streams", []):
                    print("relay stream: local_port=%s endpoint=%s advertised=%s packets=%d" %
                          (st.get("local port"), addr(st.get("endpoint")), addr(st.get("advertised endpoint")),
                           st.get("stats", {}).get("packets", 0)))


def delay(prefix):
    libc = ctypes.CDLL(None, use_errno=True)

    def udp(netns, a):
        fd = os.open("/run/netns/" + netns, os.O_RDONLY)
        if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), "setns")
        os.close(fd)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(a)
        return s

    def sdp(host, port):
        return ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=probe\r\nc=IN IP4 %s\r\nt=0 0\r\nm=application %d RTP/AVP 96\r\n"
                "a=rtpmap:96 sapper/11932\r\n" % (host, host, port))

    def relay_port(reply):
        return int(reply["sdp"].split(b"m=application ", 1)[1].split(b" ", 1)[0])

    ng = udp(prefix + "-s", ("127.0.0.1", 0))
    ng.settimeout(2)
    a = udp(prefix + "-a", ("192.168.1.10", 40000))
    b = udp(prefix + "-b", ("192.168.1.20", 40000))
    da = udp(prefix + "-da", ("198.51.100.1", 40000))
    db = udp(prefix + "-db", ("198.51.100.2", 40000))
    for_b = relay_port(command(ng, {"command": "offer", "call-id": "probe", "from-tag": "a",
                                    "sdp": sdp("192.168.1.10", 40000)}))
    for_a = relay_port(command(ng, {"command": "answer", "call-id": "probe", "from-tag": "a", "to-tag": "b",
                                    "sdp": sdp("192.168.1.20", 40000)}))

    def packet(seq):
        return struct.pack("!BBHII", 0x80, 0x60, seq, 0, 0x1234) + struct.pack("!Q", time.monotonic_ns()) + bytes(24)

    def one_way(src, dst, to, n=400):
        got = []
        for seq in range(n):
            src.sendto(packet(seq), to)
            if select.select([dst], [], [], 0.2)[0]:
                data = dst.recv(2048)
                got.append((time.monotonic_ns() - struct.unpack("!Q", data[12:20])[0]) / 1000.0)
            time.sleep(0.002)
        return got

    # Both homes open their way out first, so the relay learns where each one's datagrams come from.
    for _ in range(5):
        a.sendto(packet(0), ("203.0.113.5", for_a))
        b.sendto(packet(0), ("203.0.113.5", for_b))
        time.sleep(0.05)
    for s in (a, b):
        while select.select([s], [], [], 0.1)[0]:
            s.recv(2048)
    res = {
        "relay a->b": one_way(a, b, ("203.0.113.5", for_a)),
        "relay b->a": one_way(b, a, ("203.0.113.5", for_b)),
        "direct": one_way(da, db, ("198.51.100.2", 40000)),
    }
    med = {}
    for k, v in res.items():
        if len(v) < 100:
            raise SystemExit("%s: only %d of 400 datagrams arrived" % (k, len(v)))
        med[k] = statistics.median(v)
        print("delay: %s one-way median_us=%.1f p90_us=%.1f n=%d" % (k, med[k], sorted(v)[len(v) * 9 // 10], len(v)))
    added = (med["relay a->b"] + med["relay b->a"]) / 2 - med["direct"]
    print("delay: the relayed path adds %.1f us one way (%.1f us a round trip) over the direct link" % (added, 2 * added))


if __name__ == "__main__":
    if sys.argv[1:2] == ["query"]:
        query()
    elif sys.argv[1:2] == ["delay"] and len(sys.argv) == 3:
        delay(sys.argv[2])
    else:
        raise SystemExit(__doc__)
