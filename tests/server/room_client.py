"""An independent client of the room server for its end-to-end tests: starts the real server
binary on a free loopback port and talks to it with Debian's python3-websockets."""

import asyncio
import json
import math
import re
import socket
import subprocess
import threading
import time

import websockets

ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"


class Server:
    """The server process, its URL and everything it logged."""

    def __init__(self, binary, *options):
        self.proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", *options],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, errors="replace")
        self.log = []
        self.url = None
        deadline = time.monotonic() + 30
        while self.url is None:
            line = self.proc.stderr.readline()
            if not line or time.monotonic() > deadline:
                raise RuntimeError("server did not start: " + "".join(self.log) + line)
            self.log.append(line)
            match = re.match(r"listening on (wss?://\S+)", line)
            if match:
                self.url = match.group(1)
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stderr:
            self.log.append(line)

    def running(self):
        return self.proc.poll() is None

    def logged(self, text):
        return any(text in line for line in self.log)

    def stop(self):
        if self.running():
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Client:
    """One connection. A reader task keeps every message and its arrival time."""

    def __init__(self, ws):
        self.ws = ws
        self.messages = []  # (monotonic time, parsed message or raw text)
        self.welcome = None
        self.close_code = None
        self.reader = asyncio.create_task(self._read())

    @classmethod
    async def open(cls, url, **kwargs):
        return cls(await websockets.connect(url, max_size=None, open_timeout=10, ping_interval=None, **kwargs))

    async def _read(self):
        try:
            async for raw in self.ws:
                try:
                    message = json.loads(raw)
                except ValueError:
                    message = raw
                self.messages.append((time.monotonic(), message))
        except websockets.ConnectionClosed:
            pass
        self.close_code = self.ws.close_code

    async def send(self, message):
        await self.ws.send(message if isinstance(message, (str, bytes)) else json.dumps(message))

    async def until(self, predicate, timeout=5.0, what="condition"):
        """Polls predicate() until it gives a true value, which is returned."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            await asyncio.sleep(0.01)

    async def join(self, room="", name="Py", protocol=1):
        start = len(self.messages)
        await self.send({"op": "join", "protocol": protocol, "name": name, "room": room})
        message = await self.until(lambda: len(self.messages) > start and self.messages[start][1],
                                   what="a reply to the join")
        if isinstance(message, dict) and message.get("op") == "welcome":
            self.welcome = message
        return message

    def states(self, since=0.0):
        return [m for t, m in self.messages if t >= since and isinstance(m, dict) and m.get("op") == "state"]

    @property
    def state(self):
        states = self.states()
        return states[-1] if states else None

    async def fresh_state(self):
        count = len(self.messages)
        await self.until(lambda: len(self.messages) > count, what="a state")
        return self.state

    def me(self, state=None):
        return player(state or self.state, self.welcome["id"])

    async def input(self, forward=0, side=0, yaw=0.0, pitch=0.0, sprint=False, fire=False):
        await self.send({"op": "input", "forward": forward, "side": side, "yaw": yaw, "pitch": pitch,
                         "sprint": sprint, "fire": fire})

    async def closed(self, timeout=5.0):
        """Waits for the server to close the connection; returns the close code."""
        await asyncio.wait_for(asyncio.shield(self.reader), timeout)
        return self.close_code

    def errors(self):
        return [m.get("message") for _, m in self.messages if isinstance(m, dict) and m.get("op") == "error"]

    async def close(self):
        await self.ws.close()
        await self.reader


def player(state, pid):
    return next((p for p in state["players"] if p["id"] == pid), None)


def aim(from_pos, to_pos):
    """Yaw and pitch that look from one eye position at another (game frame, yaw 0 looks along -z)."""
    dx, dy, dz = (to_pos[i] - from_pos[i] for i in range(3))
    return math.atan2(-dx, -dz), math.atan2(dy, math.hypot(dx, dz))


def raw_upgrade(url, path, ssl_context=None):
    """Sends a WebSocket upgrade for path over a plain (or TLS) socket; returns the socket and the
    head of the server's answer."""
    host, port = url.split("/")[2].rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=5)
    if ssl_context:
        sock = ssl_context.wrap_socket(sock)
    sock.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 b"Sec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        byte = sock.recv(1)
        if not byte:
            break
        head += byte
    return sock, head.decode("latin-1")


def hung_up(sock):
    """True once the server has ended the connection (within the socket's time-out)."""
    try:
        while sock.recv(4096):
            pass
    except TimeoutError:
        return False
    except OSError:  # reset, or a TLS error: ended all the same
        pass
    return True
