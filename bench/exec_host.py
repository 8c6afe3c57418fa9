#!/usr/bin/env python3
"""How long a small python3-websockets host takes to scan bundles one after
another with bundlescout started for each, by what it does once it has a
report: answers it ("report received"), closes the connection normally, or
waits for the scanner's exit.

    bench/exec_host.py BUNDLESCOUT [BUNDLE...]   (default: three lv2-examples bundles)
"""
import asyncio
import os
import sys
import time

import websockets

BUNDLES = ["/usr/lib/lv2/eg-amp.lv2", "/usr/lib/lv2/eg-fifths.lv2", "/usr/lib/lv2/eg-metro.lv2"]


async def scan(scanner, bundle, act):
    async def serve(ws):
        await ws.recv()
        if act == "answers":
            await ws.send("report received")
        elif act == "closes":
            await ws.close(1000)
        await ws.wait_closed()

    async with websockets.serve(serve, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        process = await asyncio.create_subprocess_exec(scanner, bundle, "1", str(port), "t")
        return await process.wait()


async def main():
    scanner, bundles = sys.argv[1], sys.argv[2:] or BUNDLES
    for name in ("DISPLAY", "BUNDLESCOUT_SPECS"):
        os.environ.pop(name, None)
    seconds = {}
    for act in ("waits", "answers", "closes"):
        start = time.monotonic()
        statuses = [await scan(scanner, bundle, act) for bundle in bundles]
        seconds[act] = time.monotonic() - start
        print(f"exec_host: host {act}: {len(bundles)} bundles in {seconds[act]:.3f} s "
              f"({seconds[act] / seconds['waits']:.3f} of waiting), statuses {statuses}")


if __name__ == "__main__":
    asyncio.run(main())
