#!/usr/bin/env python3
"""udprelay forwards between its two endpoints only, adds the delay asked for, duplicates
and drops as told, and stops on SIGTERM. Usage: udprelay_test.py PATH_TO_UDPRELAY"""
import os, signal, socket, subprocess, sys, time

relay_bin = sys.argv[1]
failures = []

def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)

def sock():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(0.5)
    return s

def free_port():
    s = sock(); p = s.getsockname()[1]; s.close(); return p

def run(extra, body):
    a, b, stranger = sock(), sock(), sock()
    port = free_port()
    args = [relay_bin, "--listen", f"127.0.0.1:{port}", "--a", "127.0.0.1:%d" % a.getsockname()[1],
            "--b", "127.0.0.1:%d" % b.getsockname()[1], "--time-limit", "20"] + extra
    p = subprocess.Popen(args, stderr=subprocess.PIPE, text=True)
    try:
        p.stderr.readline()  # "udprelay: ready"
        body(a, b, stranger, ("127.0.0.1", port))
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            err = p.communicate(timeout=5)[1]
        except subprocess.TimeoutExpired:
            p.kill(); err = p.communicate()[1]
            check(False, "relay did not stop on SIGTERM")
        for s in (a, b, stranger):
            s.close()
    return err

def drain(s, limit=1000):
    got = []
    try:
        while len(got) < limit:
            got.append(s.recvfrom(2048)[0])
    except socket.timeout:
        pass
    return got

def plain(a, b, stranger, relay):
    for i in range(20):
        a.sendto(b"a%d" % i, relay)
    got = drain(b)
    check(got == [b"a%d" % i for i in range(20)], "a to b in order, once each")
    b.sendto(b"back", relay)
    check(drain(a) == [b"back"], "b to a")
    stranger.sendto(b"x", relay)
    check(drain(a) == [] and drain(b) == [], "a stranger's datagram goes nowhere")

def delayed(a, b, stranger, relay):
    t0 = time.monotonic()
    a.sendto(b"slow", relay)
    b.settimeout(2)
    got = b.recvfrom(2048)[0]
    dt = time.monotonic() - t0
    check(got == b"slow" and dt >= 0.15, "delay of 150 ms kept (took %.3f s)" % dt)

def dup(a, b, stranger, relay):
    for i in range(10):
        a.sendto(b"d%d" % i, relay)
    check(len(drain(b)) == 20, "every datagram twice")

def lossy(a, b, stranger, relay):
    for i in range(10):
        a.sendto(b"l%d" % i, relay)
    check(drain(b) == [], "all lost at 100 %")

err = run([], plain)
check("received=22" in err and "strangers=1" in err, "counts reported: " + err.strip())
run(["--delay", "150"], delayed)
run(["--dup", "100"], dup)
run(["--loss", "100"], lossy)
sys.exit(1 if failures else 0)
