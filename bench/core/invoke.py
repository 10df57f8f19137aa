#!/usr/bin/env python3
"""Invokes one command of a running Pylarix as the window whose address is given, over the
window's own WebSocket, and prints the reply frame.

    bench/core/invoke.py WINDOW_ADDRESS COMMAND [ARGS_JSON]
"""
import base64
import os
import socket
import sys
from urllib.parse import urlsplit


def frame(text: bytes) -> bytes:
    mask = os.urandom(4)
    size = len(text)
    head = bytes([0x81])
    if size < 126:
        head += bytes([0x80 | size])
    else:
        head += bytes([0x80 | 126]) + size.to_bytes(2, "big")
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(text))


def read_exactly(connection: socket.socket, count: int) -> bytes:
    data = b""
    while len(data) < count:
        part = connection.recv(count - len(data))
        if not part:
            raise ConnectionError("the program closed the connection")
        data += part
    return data


def main() -> int:
    address, command = sys.argv[1], sys.argv[2]
    arguments = sys.argv[3] if len(sys.argv) > 3 else "{}"
    parts = urlsplit(address)
    if parts.hostname != "127.0.0.1":
        raise SystemExit("only a loopback address")
    prefix = parts.path.rsplit("/", 1)[0]
    connection = socket.create_connection((parts.hostname, parts.port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    connection.sendall((f"GET {prefix}/__ipc HTTP/1.1\r\nHost: {parts.netloc}\r\nOrigin: {parts.scheme}://{parts.netloc}\r\n"
                        f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += read_exactly(connection, 1)
    if b" 101 " not in answer.split(b"\r\n", 1)[0]:
        raise SystemExit(answer.decode(errors="replace"))
    name = command.encode()
    connection.sendall(frame(b"1 %d " % len(name) + name + arguments.encode()))
    while True:
        first, second = read_exactly(connection, 2)
        size = second & 0x7F
        if size == 126:
            size = int.from_bytes(read_exactly(connection, 2), "big")
        elif size == 127:
            size = int.from_bytes(read_exactly(connection, 8), "big")
        payload = read_exactly(connection, size)
        if first & 0x0F == 1 and payload.startswith(b'{"t":"r"'):
            print(payload.decode())
            return 0 if b'"ok"' in payload else 1


if __name__ == "__main__":
    sys.exit(main())
