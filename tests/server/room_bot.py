"""A bot that plays an online match: joins a room (or creates one), walks about and shoots at the
nearest opponent. Handy for trying the editor's online play alone.

Usage: room_bot.py [--url ws://localhost:8787/arena/ws] [--room CODE] [--name Bot] [--seconds 300]"""

import argparse
import asyncio
import math
import sys
import time

from room_client import Client, aim


async def play(url, room, name, seconds):
    client = await Client.open(url)
    welcome = await client.join(room, name=name)
    if welcome.get("op") != "welcome":
        print("refused:", welcome.get("message"), file=sys.stderr)
        return 1
    print("in room", welcome["room"], "as", welcome["id"])
    end = time.monotonic() + seconds
    tick = 0
    while time.monotonic() < end and client.close_code is None:
        state = client.state
        me = client.me(state) if state else None
        forward, yaw, pitch, fire = 0, 0.0, 0.0, False
        if me and me["health"] > 0:
            opponents = [p for p in state["players"] if p["team"] != me["team"] and p["health"] > 0]
            if opponents:
                target = min(opponents, key=lambda p: math.dist(p["position"], me["position"]))
                yaw, pitch = aim(me["position"], target["position"])
                forward = 1 if math.dist(target["position"], me["position"]) > 8 else 0
                fire = tick % 8 == 0
            else:
                yaw = me["yaw"] + 0.02
        await client.input(forward=forward, side=1 if (tick // 45) % 2 else -1, yaw=yaw, pitch=pitch,
                           fire=fire)
        del client.messages[:-4]  # keep memory flat over a long game
        tick += 1
        await asyncio.sleep(1 / 30)
    if client.state:
        print("scores", client.state["scores"], "my tags", client.me()["tags"])
    await client.close()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", default="ws://localhost:8787/arena/ws")
    parser.add_argument("--room", default="")
    parser.add_argument("--name", default="Bot")
    parser.add_argument("--seconds", type=float, default=300)
    args = parser.parse_args()
    return asyncio.run(play(args.url, args.room, args.name, min(args.seconds, 3600)))


if __name__ == "__main__":
    sys.exit(main())
