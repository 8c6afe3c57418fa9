"""Hosts written with python3-websockets, as bundlescout(1) tells host
developers to write them, against the real scanner started for one bundle: a
host that answers the report with a text message, or closes the connection
normally once it has it, ends the scan at once with status 0 and nothing on
standard error; another close code is the socket error; a host that does
neither waits out the exit delay.

    websockets_host_test.py BUNDLESCOUT
"""
import asyncio
import json
import os
import sys
import time
import unittest

import websockets

BUNDLESCOUT = None  # from the command line
AMP = "/usr/lib/lv2/eg-amp.lv2"  # lv2-examples
ENVIRONMENT = {name: value for name, value in os.environ.items()
               if name not in ("DISPLAY", "BUNDLESCOUT_SPECS", "BUNDLESCOUT_CHECK_BINARIES")}
# Between the scanner's 500 ms exit delay and what its exit takes, far from
# either: a host that answers sees the exit sooner, one that does not, later.
AT_ONCE = 0.3


async def answer(text, ws):
    await ws.send(text)


async def close(code, ws):
    await ws.close(code)


async def nothing(ws):
    pass


async def scan(after_report):
    """Runs one scanner against a host that does `after_report(ws)` once the
    report has arrived and then keeps the connection open. Returns the
    scanner's status and standard error, the report, and the seconds from
    the host's act to the scanner's end."""
    done = asyncio.get_running_loop().create_future()

    async def serve(ws):
        report = await ws.recv()
        await after_report(ws)
        done.set_result((report, time.monotonic()))
        await ws.wait_closed()

    async with websockets.serve(serve, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        scanner = await asyncio.create_subprocess_exec(
            BUNDLESCOUT, AMP, "7", str(port), "tok", env=ENVIRONMENT,
            stdout=asyncio.subprocess.DEVNULL, stderr=asyncio.subprocess.PIPE)
        err, status = await asyncio.wait_for(
            asyncio.gather(scanner.stderr.read(), scanner.wait()), 60)
        ended = time.monotonic()
    report, acted = await asyncio.wait_for(done, 5)
    return status, err, json.loads(report), ended - acted


class WebsocketsHost(unittest.TestCase):
    def test_what_the_host_does_after_the_report_ends_the_scan(self):
        cases = [
            # (why, the host's act, status, standard error, ended at once)
            ("answers as scanhost does", lambda ws: answer("report received", ws), 0, b"", True),
            ("answers with any other text", lambda ws: answer("thanks", ws), 0, b"", True),
            ("closes normally", lambda ws: close(1000, ws), 0, b"", True),
            ("closes going away", lambda ws: close(1001, ws), 1, b"[bundlescout] socket error\n",
             True),
            ("does nothing: the exit delay", nothing, 0, b"", False),
        ]
        for why, act, status, err, at_once in cases:
            with self.subTest(why):
                got_status, got_err, report, seconds = asyncio.run(scan(act))
                self.assertEqual(got_status, status)
                self.assertEqual(got_err, err)
                self.assertEqual((report["Request"], report["Token"]), (7, "tok"))
                self.assertEqual(seconds < AT_ONCE, at_once, f"ended {seconds:.3f} s after")


if __name__ == "__main__":
    BUNDLESCOUT = sys.argv.pop(1)
    unittest.main()
