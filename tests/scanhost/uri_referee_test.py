#!/usr/bin/env python3
"""A real host as referee of the warning for a plug-in that its library
cannot name: jalv, under a private dummy JACK server, fails to instantiate
exactly the installed plug-ins that scanhost warns of.

Usage: uri_referee_test.py SCANHOST BUNDLE...
"""
import json
import os
import subprocess
import sys
import tempfile
import time

WARNING = "its library does not name this plug-in's URI: hosts will not find the plug-in in it"


def warned_plugins(scanhost, bundles):
    """Every plug-in URI of the bundles, and those warned of."""
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=home)
        # No memory limit: a sanitizer build's scanner needs more address space.
        run = subprocess.run([scanhost, "-q", "--no-cache", "--memory-limit=0", *bundles], env=env,
                             capture_output=True, text=True, timeout=120)
    # Status 1 says that a bundle has a problem; the lines say which.
    if run.returncode not in (0, 1):
        raise AssertionError(f"scanhost ended with {run.returncode}: {run.stderr}")
    every, warned = set(), set()
    for line in run.stdout.splitlines():
        report = json.loads(line)["report"]
        if report is None:
            raise AssertionError(f"no report: {line}\n{run.stderr}")
        for plugin in report.get("Plugins", []):
            every.add(plugin["uri"])
            if WARNING in plugin["binary"]["warnings"]:
                warned.add(plugin["uri"])
    return every, warned


class Jack:
    """A dummy JACK server of a name of its own, ended on exit."""

    def __init__(self):
        self.name = f"velmor-referee-{os.getpid()}"
        self.env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1", JACK_DEFAULT_SERVER=self.name,
                        JACK_NO_START_SERVER="1")
        self.process = subprocess.Popen(["jackd", "-n", self.name, "-d", "dummy", "-r", "48000",
                                         "-p", "256"], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            subprocess.run(["jack_wait", "-w", "-t", "10"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        except BaseException:
            # A server left behind takes one of JACK's few places for servers.
            self.__exit__()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def refused_by_jalv(jack, uri):
    """Whether jalv says it found no such plug-in in the library. Judged by
    its words: plug-ins may hang or crash when they end."""
    try:
        run = subprocess.run(["jalv", uri], env=jack.env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=15)
        words = run.stdout + run.stderr
    except subprocess.TimeoutExpired as e:
        words = (e.stdout or b"").decode() + (e.stderr or b"").decode()
    if f"No plugin <{uri}> in" in words:
        return True
    # Its standard error is unbuffered: "UI:" says it found the plug-in.
    if "UI:" not in words:
        raise AssertionError(f"jalv did not judge {uri}:\n{words}")
    return False


def main():
    scanhost, bundles = sys.argv[1], sys.argv[2:]
    every, warned = warned_plugins(scanhost, bundles)
    if not every:
        raise AssertionError("no plug-ins in " + " ".join(bundles))
    with Jack() as jack:
        refused = {uri for uri in sorted(every) if refused_by_jalv(jack, uri)}
    if refused != warned:
        raise AssertionError(f"jalv refused {sorted(refused)}, scanhost warned of {sorted(warned)}")
    print(f"{len(every)} plug-ins: jalv and scanhost agree on {len(refused)} refused")


if __name__ == "__main__":
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from private_shm import private_shm
    private_shm()
    main()
