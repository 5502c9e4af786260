#!/usr/bin/python3
"""The peer of the library's TCP routines (TcpPeer.* of knapi32_core_tests), on loopback.

Each connection starts with one command line from the library's side:
  SEND <hex bytes or -> <cut points, comma-separated, or -> <pause ms> <close 0/1>
      sends the bytes in pieces cut at the points, pausing between the pieces (TCP_NODELAY, so that
      each piece travels on its own), then closes, or with close 0 waits for the other side to close;
  ECHO
      reads until the other side has shut down its sending and sends everything back.
A second listener with a full queue stands for a server that never answers a connection.
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

errors = []


def read_line(conn):
    line = b""
    while not line.endswith(b"\n"):
        c = conn.recv(1)
        if not c:
            return None
        line += c
    return line.decode("ascii").strip()


def drain(conn):
    data = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk


def serve(conn):
    try:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        command = read_line(conn)
        if command is None:
            return
        words = command.split()
        if words[0] == "SEND":
            data = b"" if words[1] == "-" else bytes.fromhex(words[1])
            cuts = [] if words[2] == "-" else [int(c) for c in words[2].split(",")]
            pause = int(words[3]) / 1000.0
            points = [0] + cuts + [len(data)]
            for i, (start, end) in enumerate(zip(points, points[1:])):
                if i > 0:
                    time.sleep(pause)
                if end > start:
                    conn.sendall(data[start:end])
            if words[4] == "0":
                drain(conn)
        elif words[0] == "ECHO":
            conn.sendall(drain(conn))
        else:
            errors.append("unknown command %r" % command)
    except OSError as e:
        # The library's side may close first (a test that stops reading); only a broken command counts.
        if not isinstance(e, (ConnectionResetError, BrokenPipeError)):
            errors.append("peer: %s" % e)
    finally:
        conn.close()


def accept_loop(listener):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    if len(sys.argv) != 2:
        print("usage: check_tcp.py <knapi32_core_tests.exe>")
        return 2
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    threading.Thread(target=accept_loop, args=(listener,), daemon=True).start()

    # A listener that never accepts, its queue filled: further connection requests go unanswered.
    full = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    fillers = []
    for _ in range(4):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(full.getsockname())
        except BlockingIOError:
            pass
        fillers.append(s)
    time.sleep(0.2)

    env = dict(os.environ, TCP_PEER_PORT=str(listener.getsockname()[1]),
               TCP_PEER_FULL_PORT=str(full.getsockname()[1]))
    returncode, out, _ = run_wine([sys.argv[1], "--gtest_filter=TcpPeer.*"], env=env, merge=True, timeout=600)
    listener.close()
    print(out)
    for e in errors:
        print("FAIL", e)
    if returncode != 0 or errors or "[  PASSED  ]" not in out or "SKIPPED" in out:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
