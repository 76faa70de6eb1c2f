#!/usr/bin/env python3
"""lan_hostile.py ALICE BOB: run in bob's network namespace by lan.sh (scenario hostile).

Watches the cable (eth0) until bob's call to alice is set up, learns the call's identifiers
from bob's INVITE and alice's 200, and then, during the game, for two seconds every 10 ms:
  - sends, as bob (his address and port, spoofed), a request of the call: OPTIONS and a
    re-INVITE, none of them ever acknowledged;
  - has four strangers on the LAN (192.168.77.3 to .6) each send an oversized REGISTER as bob
    (20 Vias, about 4 KB: neither it nor its answer fits a transaction).
It then counts the answers: for each request of the call a final response, for each stranger's
REGISTER a response, and prints one line for each ("... unanswered N").
"""
import select
import socket
import struct
import sys
import time

alice, bob = sys.argv[1], sys.argv[2]
STRANGERS = ["192.168.77.%d" % i for i in (3, 4, 5, 6)]

sniff = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
# Room for every frame of the floods (a 4 KB REGISTER and its answer are three frames each).
sniff.setsockopt(socket.SOL_SOCKET, 33, 16 << 20)  # SO_RCVBUFFORCE
sniff.bind(("eth0", 0))
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)


def udp_of(frame):
    """(src, sport, dst, dport, payload) of an IPv4 UDP frame's first fragment, else None."""
    if len(frame) < 42 or struct.unpack("!H", frame[12:14])[0] != 0x0800:
        return None
    ip = frame[14:]
    ihl = (ip[0] & 0x0F) * 4
    if ip[9] != 17 or struct.unpack("!H", ip[6:8])[0] & 0x1FFF:
        return None
    sport, dport = struct.unpack("!HH", ip[ihl:ihl + 4])
    return socket.inet_ntoa(ip[12:16]), sport, socket.inet_ntoa(ip[16:20]), dport, ip[ihl + 8:]


def header(text, name):
    for line in text.split("\r\n")[1:]:
        if line.lower().startswith(name.lower() + ":"):
            return line.split(":", 1)[1].strip()
    return ""


def tag(value):
    for part in value.split(";")[1:]:
        if part.strip().lower().startswith("tag="):
            return part.strip()[4:]
    return ""


# ---- the call's identifiers, from the cable ----
call_id = bob_tag = alice_tag = contact = None
bob_port = None
deadline = time.time() + 20
while time.time() < deadline and alice_tag is None:
    if not select.select([sniff], [], [], 0.2)[0]:
        continue
    u = udp_of(sniff.recv(65535))
    if u is None:
        continue
    src, sport, dst, dport, payload = u
    text = payload.decode(errors="replace")
    if src == bob and dst == alice and text.startswith("INVITE "):
        call_id, bob_tag, bob_port = header(text, "Call-ID"), tag(header(text, "From")), sport
    elif src == alice and dst == bob and text.startswith("SIP/2.0 200") and call_id and header(text, "Call-ID") == call_id \
            and header(text, "CSeq").endswith("INVITE"):
        alice_tag = tag(header(text, "To"))
        contact = header(text, "Contact").strip("<>")
if alice_tag is None:
    print("no call seen")
    sys.exit(1)
time.sleep(1.0)  # well into the game


def from_bob(payload):
    """A datagram with bob's own address and port, to alice's 5060."""
    ulen = 8 + len(payload)
    iph = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + ulen, 0, 0, 64, 17, 0, socket.inet_aton(bob),
                      socket.inet_aton(alice))
    raw.sendto(iph + struct.pack("!HHHH", bob_port, 5060, ulen, 0) + payload, (alice, 5060))


OFFER = ("v=0\r\no=- 9 2 IN IP4 %s\r\ns=sapper-netsim\r\nc=IN IP4 %s\r\nt=0 0\r\n"
         "m=application 7777 RTP/AVP 96\r\na=x-sapper-session:1\r\na=ssrc:5 cname:x\r\na=x-sapper-player:0\r\n" % (bob, bob))


def in_call(method, cseq):
    body = OFFER if method == "INVITE" else ""
    text = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;rport;branch=z9hG4bK-storm-%d\r\nMax-Forwards: 70\r\n"
            "From: <sip:bob@%s>;tag=%s\r\nTo: <sip:alice@%s>;tag=%s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
            "Contact: <sip:bob@%s:%d>\r\n" % (method, contact, bob, bob_port, cseq, alice, bob_tag, alice, alice_tag,
                                               call_id, cseq, method, bob, bob_port))
    if body:
        text += "Content-Type: application/sdp\r\n"
    return (text + "Content-Length: %d\r\n\r\n" % len(body) + body).encode()


def big_register(src, n):
    vias = "".join("Via: SIP/2.0/UDP 198.51.100.%d:5060;branch=z9hG4bK-%s%d\r\n" % (i, "v" * 160, i) for i in range(20))
    return ("REGISTER sip:%s SIP/2.0\r\nVia: SIP/2.0/UDP %s:5060;branch=z9hG4bK-big%d\r\n%sMax-Forwards: 70\r\n"
            "From: <sip:bob@%s>;tag=big%d\r\nTo: <sip:bob@%s>\r\nCall-ID: big-%s-%d\r\nCSeq: 1 REGISTER\r\n"
            "Contact: <sip:bob@%s:5060>;expires=300\r\nContent-Length: 0\r\n\r\n" %
            (alice, src, n, vias, alice, n, alice, src, n, src)).encode()


strangers = []
for addr in STRANGERS:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((addr, 5060))
    strangers.append(s)

asked = {}          # cseq -> method, the requests of the call
finals = {}         # cseq -> status of the first final response
codes = {}          # the peer's answers by status
reg_sent = 0
reg_answers = {}    # Call-ID -> status
reg_codes = {}
cseq = 1000


def take_answers(wait):
    end = time.time() + wait
    while True:
        left = end - time.time()
        r = select.select([sniff] + strangers, [], [], max(0.0, left))[0]
        if not r:
            if left <= 0:
                return
            continue
        for s in r:
            if s is sniff:
                u = udp_of(sniff.recv(65535))
                if u is None:
                    continue
                src, sport, dst, dport, payload = u
                text = payload.decode(errors="replace")
                if src != alice or dst != bob or dport != bob_port or not text.startswith("SIP/2.0 "):
                    continue
                if header(text, "Call-ID") != call_id:
                    continue
                parts = header(text, "CSeq").split()
                if len(parts) != 2 or not parts[0].isdigit():
                    continue
                n, st = int(parts[0]), text[8:11]
                if n in asked and st >= "200" and n not in finals:
                    finals[n] = st
                    codes[st] = codes.get(st, 0) + 1
            else:
                text = s.recv(65535).decode(errors="replace")
                cid = header(text, "Call-ID")
                if text.startswith("SIP/2.0 ") and cid not in reg_answers:
                    reg_answers[cid] = text[8:11]
                    reg_codes[text[8:11]] = reg_codes.get(text[8:11], 0) + 1


t0 = time.time()
i = 0
while time.time() < t0 + 2.0:
    for method in ("OPTIONS", "INVITE"):
        cseq += 1
        asked[cseq] = method
        from_bob(in_call(method, cseq))
    for k, s in enumerate(strangers):
        s.sendto(big_register(STRANGERS[k], i), (alice, 5060))
        reg_sent += 1
    i += 1
    take_answers(0.01)
take_answers(1.5)

n_opt = sum(1 for m in asked.values() if m == "OPTIONS")
print("peer: %d OPTIONS, %d re-INVITEs sent; answers %s; unanswered %d" %
      (n_opt, len(asked) - n_opt, dict(sorted(codes.items())), len(asked) - len(finals)))
print("strangers: %d REGISTERs sent; answers %s; unanswered %d" %
      (reg_sent, dict(sorted(reg_codes.items())), reg_sent - len(reg_answers)))
