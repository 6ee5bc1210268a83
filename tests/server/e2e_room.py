"""End-to-end scenarios of the room server, run against the real binary on loopback.

Usage: e2e_room.py --server BINARY --scenario NAME [--layout FILE]
Exit status 0 passes, 77 skips, anything else fails."""

import argparse
import asyncio
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

from room_client import ALPHABET, Client, Server, aim, hung_up, player, raw_upgrade

SCENARIOS = {}


def scenario(*options):
    def register(function):
        SCENARIOS[function.__name__] = (function, options)
        return function
    return register


async def keep_sending(clients, stop, **input):
    """Inputs at about 30 a second from each client, as the editor sends them."""
    while not stop.is_set():
        for c in clients:
            await c.input(**input)
        await asyncio.sleep(1 / 30)


@scenario()
async def match(server):
    """Create and join, welcome and states, movement, three hits tag, scores, respawn."""
    a = await Client.open(server.url)
    welcome = await a.join("", name="  Ann\x07 ")
    assert welcome["op"] == "welcome", welcome
    code = welcome["room"]
    assert len(code) == 6 and all(c in ALPHABET for c in code), code
    assert isinstance(welcome["id"], str)
    assert welcome["layout"]["schema_version"] == 2 and "props" in welcome["layout"]

    b = await Client.open(server.url)
    assert (await b.join(code.lower(), name="Bo"))["room"] == code
    state = await b.until(lambda: b.state if b.state and len(b.state["players"]) == 2 else None,
                          what="both players in a state")
    ann, bo = a.me(state), b.me(state)
    assert (ann["name"], ann["team"], bo["name"], bo["team"]) == ("Ann", 0, "Bo", 1), state
    for key in ("health", "tags", "team"):
        assert isinstance(ann[key], int), (key, ann)
    assert isinstance(state["remaining"], int) and state["scores"] == [0, 0], state
    assert ann["position"][2] < 3 and bo["position"][2] > 22, state

    # One state per server tick, none twice and hardly any skipped: judged by the server's own
    # tick numbers, so a busy test machine that bunches up their arrival cannot fail it.
    first = a.state["tick"]
    await a.until(lambda: a.state["tick"] >= first + 60, timeout=30, what="sixty ticks")
    ticks = [s["tick"] for s in a.states() if s["tick"] >= first]
    assert all(t < u for t, u in zip(ticks, ticks[1:])), ticks
    assert len(ticks) >= 0.9 * (ticks[-1] - ticks[0]), ticks

    # Bravo walks towards the middle (yaw 0 looks along -z) at 3.6 m/s of server time, straight.
    start = b.me(await b.fresh_state())["position"]
    await b.input(forward=1)
    moving = await b.until(lambda: next((s for s in b.states() if b.me(s)["position"][2] < start[2]), None),
                           timeout=10, what="Bravo moving")
    later = await b.until(lambda: b.state["tick"] >= moving["tick"] + 15 and b.state, timeout=10,
                          what="half a second of walking")
    await b.input(forward=0)
    p, q = b.me(moving)["position"], b.me(later)["position"]
    walked = (later["tick"] - moving["tick"]) / 30
    assert abs((p[2] - q[2]) - 3.6 * walked) < 1e-6 and q[0] == p[0], (p, q, walked)

    # Ann shoots Bo three times; each shot waits out the cooldown.
    expected = [66, 32, 0]
    for hit in range(3):
        state = await a.fresh_state()
        yaw, pitch = aim(a.me(state)["position"], b.me(state)["position"])
        since = time.monotonic()
        await a.input(yaw=yaw, pitch=pitch, fire=True)
        await a.input(yaw=yaw, pitch=pitch, fire=False)
        fired = await a.until(lambda: next((s for s in a.states(since) if s["events"]), None), what="the shot")
        shot = fired["events"][0]
        assert shot["hit"] is True and shot["shooter"] == a.welcome["id"], shot
        await a.until(lambda: b.me()["health"] == expected[hit], what=f"health {expected[hit]}")
        # The weapon cools down for 0.22 s of server time, which a stalled server lets pass later
        # than the wall clock does: wait for its ticks.
        await a.until(lambda: a.state["tick"] >= fired["tick"] + 8, what="the cooldown")
    state = b.state
    assert b.me(state)["respawn"] > 0 and a.me(state)["tags"] == 1 and state["scores"] == [1, 0], state
    # Bo is back at base after three seconds, shield full and protected.
    back = await b.until(lambda: b.me()["health"] == 100 and b.me(), timeout=5, what="the respawn")
    assert back["protection"] > 0 and back["position"][2] > 22, back
    await a.close()
    await b.close()


@scenario("--round-seconds", "2", "--intermission-seconds", "1")
async def round_end(server):
    """The clock holds for one player, runs for two, ends the round, and the next starts fresh."""
    a = await Client.open(server.url)
    code = (await a.join(""))["room"]
    await asyncio.sleep(0.8)
    assert all(s["remaining"] == 2 for s in a.states()), "one player: the clock holds"
    b = await Client.open(server.url)
    await b.join(code)
    stop = asyncio.Event()
    walker = asyncio.create_task(keep_sending([b], stop, forward=1))
    ended = await a.until(lambda: next((s for s in a.states() if s["intermission"] > 0), None), timeout=6,
                          what="the intermission")
    assert ended["remaining"] == 0, ended
    pause_started = time.monotonic()
    fresh = await a.until(lambda: next((s for s in a.states(pause_started) if s["intermission"] == 0), None),
                          timeout=4, what="the next round")
    assert fresh["remaining"] == 2 and fresh["scores"] == [0, 0], fresh
    assert player(fresh, b.welcome["id"])["position"][2] > 22, "everyone back at base"
    paused = [player(s, b.welcome["id"])["position"] for s in a.states() if s["intermission"] > 0]
    assert len(paused) > 10 and all(p == paused[0] for p in paused), "no movement in the intermission"
    stop.set()
    await walker
    await a.close()
    await b.close()


@scenario()
async def join_errors(server):
    """Refused joins and faults after joining end only that connection."""
    async def refused(first, expected):
        c = await Client.open(server.url)
        await c.send(first)
        code = await c.closed()
        assert c.errors() == [expected] and code == 1008, (first, c.messages, code)

    await refused({"op": "join", "protocol": 2, "name": "x", "room": ""}, "Unsupported protocol.")
    await refused({"op": "input", "forward": 1}, "Unsupported protocol.")
    await refused({"op": "join", "protocol": 1, "name": "x", "room": "ZZZZZZ"}, "Room not found.")

    host = await Client.open(server.url)
    code = (await host.join("", name="\u0001  Zo\u00eb Q \t"))["room"]
    guests = []
    for i in range(7):
        guests.append(await Client.open(server.url))
        assert (await guests[-1].join(code, name="x" * 40))["op"] == "welcome"
    await refused({"op": "join", "protocol": 1, "name": "x", "room": code}, "Room is full.")
    state = await host.fresh_state()
    names = sorted(p["name"] for p in state["players"])
    assert names == sorted(["Zo\u00eb Q"] + ["x" * 20] * 7), names

    await guests[0].send("{not json")
    assert await guests[0].closed() == 1008 and guests[0].errors() == ["Malformed message."]
    await guests[1].send({"op": "join", "protocol": 1, "name": "again", "room": code})
    assert await guests[1].closed() == 1008 and guests[1].errors() == ["Already joined."]
    state = await host.fresh_state()
    await host.until(lambda: len(host.state["players"]) == 6, what="the two faulty clients gone")
    for c in [host] + guests[2:]:
        await c.close()


@scenario("--join-timeout", "1", "--idle-timeout", "2")
async def hostile(server):
    """Oversized, garbage, mistyped, NaN, flooding and silent clients leave other rooms served."""
    g1 = await Client.open(server.url)
    code = (await g1.join(""))["room"]
    g2 = await Client.open(server.url)
    await g2.join(code)
    stop = asyncio.Event()
    keeper = asyncio.create_task(keep_sending([g1, g2], stop))
    attack_started = time.monotonic()

    async def joined():
        c = await Client.open(server.url)
        assert (await c.join(""))["op"] == "welcome"
        return c

    big = await joined()
    await big.send("x" * (20 * 1024))
    assert await big.closed() == 1009

    garbage = await Client.open(server.url)
    await garbage.send(os.urandom(512))
    assert await garbage.closed() == 1008 and garbage.errors() == ["Unsupported protocol."]

    garbage2 = await joined()
    await garbage2.send(bytes(range(256)))
    assert await garbage2.closed() == 1008 and garbage2.errors() == ["Malformed message."]

    mistyped = await joined()
    await mistyped.send('{"op":"input","forward":"x","side":[1],"yaw":{"a":1},"pitch":null,'
                        '"sprint":"yes","fire":3}')
    await asyncio.sleep(0.2)
    await mistyped.fresh_state()
    assert mistyped.close_code is None, "mistyped members are ignored"
    await mistyped.send('{"op":"input","forward":1e999}')  # out of range for a double
    assert await mistyped.closed() == 1008 and mistyped.errors() == ["Malformed message."]

    nan = await joined()
    await nan.send('{"op":"input","yaw":NaN,"forward":1}')
    assert await nan.closed() == 1008 and nan.errors() == ["Malformed message."]

    flood = await joined()
    for _ in range(2000):
        await flood.input(forward=1)
    await flood.until(lambda: server.logged("sends too fast"), what="the flood logged")
    assert flood.close_code is None, "a flood is dropped, not fatal"
    await flood.close()

    t0 = time.monotonic()  # before the connection, so the server's clock cannot have started earlier
    silent = await Client.open(server.url)
    assert await silent.closed(timeout=10) == 1008 and silent.errors() == ["No join received in time."]
    assert time.monotonic() - t0 > 0.95, "not before its time"
    quiet = await joined()
    assert await quiet.closed(timeout=6) == 1008 and quiet.errors() == ["Connection idle for too long."]

    wrong_path, head = raw_upgrade(server.url, "/other")
    with wrong_path:
        assert head.startswith("HTTP/1.1 404 "), head
        assert hung_up(wrong_path)

    # Not WebSocket at all: the server hangs up.
    with socket.create_connection(("127.0.0.1", int(server.url.split(":")[2].split("/")[0])), timeout=5) as raw:
        raw.sendall(b"\x16\x03\x01garbage\r\n\r\n" * 100)
        raw.settimeout(5)
        try:
            while raw.recv(4096):
                pass
        except ConnectionResetError:
            pass

    # The first room was served all along, at the full rate: judged by the server's tick numbers,
    # so a test process that a busy machine starves cannot fail it.
    ticks = [s["tick"] for s in g1.states(attack_started)]
    gaps = [u - t for t, u in zip(ticks, ticks[1:])]
    assert len(ticks) > 0.5 * (ticks[-1] - ticks[0]), (len(ticks), ticks[0], ticks[-1])
    assert min(gaps) >= 1 and max(gaps) < 30, gaps
    assert g1.close_code is None and g2.close_code is None and len(g1.state["players"]) == 2
    stop.set()
    await keeper
    newcomer = await joined()
    await newcomer.close()
    await g1.close()
    await g2.close()
    assert server.running()


async def wss(binary, layout):
    if not shutil.which("openssl"):
        print("openssl not found; skipping the wss scenario")
        return 77
    with tempfile.TemporaryDirectory() as folder:
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                        "-days", "1", "-keyout", key, "-out", cert], check=True, capture_output=True)
        server = Server(binary, "--tls-cert", cert, "--tls-key", key, "--join-timeout", "60",
                        "--max-connections-per-address", "2", "--max-rooms-per-address", "1")
        try:
            assert server.url.startswith("wss://"), server.url
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            c = await Client.open(server.url, ssl=context)
            assert (await c.join(""))["op"] == "welcome"
            await c.fresh_state()
            await c.close()
            # The limits of one address hold over wss too, and leave other addresses served.
            def from_address(address):
                return Client.open(server.url, ssl=context, local_addr=(address, 0))
            a = await from_address("127.0.0.2")
            assert (await a.join(""))["op"] == "welcome"
            b = await from_address("127.0.0.2")
            await b.join("")
            assert await b.closed() == 1008 and b.errors() == ["Too many rooms opened from your address."]
            b = await from_address("127.0.0.2")
            assert (await b.join(a.welcome["room"]))["op"] == "welcome"
            third = await from_address("127.0.0.2")
            assert await third.closed() == 1008 and third.errors() == ["Too many connections from your address."]
            other = await from_address("127.0.0.3")
            assert (await other.join(""))["op"] == "welcome"
            assert server.logged("address 127.0.0.2 is at its limit of 2 connections")
            for client in (a, b, other):
                await client.close()
            # Only /arena/ws is served; another path is not upgraded and then closed, but not found.
            for path in ("/wrong", "/", "/arena/ws/x"):
                wrong, head = raw_upgrade(server.url, path, context)
                with wrong:
                    assert head.startswith("HTTP/1.1 404 "), (path, head)
                    assert "Content-Length: 0" in head and "Connection: close" in head, head
                    assert hung_up(wrong), path
            # Plain text on the TLS port fails the TLS handshake and is hung up on.
            plain, head = raw_upgrade(server.url, "/arena/ws")
            with plain:
                assert not head.startswith("HTTP/1.1 101"), head
                assert hung_up(plain)
            # A client that pings without reading is cut once the pongs pile up, long before the
            # join time runs out.
            raw, head = raw_upgrade(server.url, "/arena/ws", context)
            assert head.startswith("HTTP/1.1 101 "), head
            pings = (bytes([0x89, 0x80 | 125, 1, 2, 3, 4]) + bytes(125)) * 1000
            deadline = time.monotonic() + 8
            cut = False
            while not cut and time.monotonic() < deadline:
                try:
                    raw.sendall(pings)
                except (OSError, ssl.SSLError):
                    cut = True
            raw.close()
            logged = time.monotonic() + 5
            while not server.logged("stopped reading") and time.monotonic() < logged:
                await asyncio.sleep(0.05)
            assert cut and server.logged("stopped reading"), "a ping flood piles up pongs"
            assert server.running()
        finally:
            server.stop()
    return 0


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--layout")
    args = parser.parse_args()
    if args.scenario == "wss":
        return await asyncio.wait_for(wss(args.server, args.layout), 60)
    function, options = SCENARIOS[args.scenario]
    if args.layout:
        options = ("--layout", args.layout) + options
    server = Server(args.server, *options)
    try:
        await asyncio.wait_for(function(server), 90)
        assert server.running(), "the server died"
    except BaseException:
        print("server log:\n" + "".join(server.log[-80:]), file=sys.stderr)
        raise
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
