#!/usr/bin/env python3
"""A minimal host for bundlescout, with Python's standard library only.

    python3 minimal_host.py BUNDLE [BUNDLESCOUT]

Listens on 127.0.0.1 (a port the system picks) before it starts the
scanner, accepts its connection, completes the WebSocket opening handshake,
takes the one text message and answers it, so that the scanner ends at once,
keeps the connection open until the scanner has exited, and prints the
report if its request number and token are this scan's. Exit status: the scanner's, or 1 when the report was not this scan's.
"""
import base64, hashlib, json, secrets, socket, struct, subprocess, sys

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"  # fixed by RFC 6455


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("the scanner closed the connection")
        data += chunk
    return data


def handshake(conn):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk or len(request) > 65536:
            raise ConnectionError("no opening handshake")
        request += chunk
    headers = dict(line.split(": ", 1) for line in
                   request.decode("latin-1").split("\r\n")[1:] if ": " in line)
    key = headers["Sec-WebSocket-Key"]  # header names as the scanner spells them
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n").encode())


def read_text_message(conn):
    """The payload of one text message, frames joined; pings are not answered."""
    payload = b""
    while True:
        first, second = read_exactly(conn, 2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", read_exactly(conn, 2))[0]
        elif length == 127:
            length = struct.unpack(">Q", read_exactly(conn, 8))[0]
        mask = read_exactly(conn, 4) if second & 0x80 else bytes(4)
        data = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exactly(conn, length)))
        opcode = first & 0x0F
        if opcode == 0x8:
            raise ConnectionError("the scanner closed the WebSocket")
        if opcode in (0x1, 0x0):  # text, or its continuation
            payload += data
            if first & 0x80:  # the final frame
                return payload.decode("utf-8")


def send_text(conn, text):
    """One short text message, unmasked as a server's frames are."""
    data = text.encode()
    assert len(data) < 126  # the length fits the frame's first length byte
    conn.sendall(bytes([0x81, len(data)]) + data)


def scan(scanner, bundle, request, token):
    """Runs one scanner for the bundle; returns its report and exit status."""
    # Listen first: the scanner connects once, without retrying.
    server = socket.create_server(("127.0.0.1", 0))
    port = server.getsockname()[1]
    process = subprocess.Popen([scanner, bundle, str(request), str(port), token])
    # The scanner connects after its scan: allow the scan's time (up to its
    # 60-second deadline).
    server.settimeout(65)
    conn, _ = server.accept()
    server.close()
    conn.settimeout(65)
    handshake(conn)
    report = json.loads(read_text_message(conn))
    # Any text message says the report arrived: the scanner ends at once
    # rather than 500 ms later. Closing the socket without a closing handshake
    # would end it with status 1: wait for its exit.
    send_text(conn, "report received")
    status = process.wait()
    conn.close()
    return report, status


def main():
    bundle = sys.argv[1]
    scanner = sys.argv[2] if len(sys.argv) > 2 else "bundlescout"
    request, token = 7, secrets.token_hex(16)
    report, status = scan(scanner, bundle, request, token)
    if report["Request"] != request or report["Token"] != token:
        print("not this scan's report", file=sys.stderr)
        return 1
    print(json.dumps(report, ensure_ascii=False))
    return status


if __name__ == "__main__":
    sys.exit(main())
