#!/usr/bin/env python3
"""--host NAME|EXE with the shipped profiles and the installed hosts: a name
finds the program as its launcher would, the launcher stands for it, the
program is judged with its profile and in its launcher's library folders;
a script no profile knows is refused as before. swh's mbeq, which needs
fftwf_execute without naming libfftw3f, loads in Ardour (whose libraries,
in its launcher's folders, link libfftw3f) and in no bare process. A ready
scanner, which reads the host's libraries once for all its scans, judges as
one scanner per bundle does.

Usage: host_name_test.py SCANHOST
"""
import json
import os
import subprocess
import sys
import tempfile

BUNDLE = "/usr/lib/lv2/eg-amp.lv2"
ARDOUR = "/usr/lib/ardour7/ardour-7.3.0~ds0"
MBEQ = "/usr/lib/lv2/mbeq-swh.lv2"


def scanhost_run(scanhost, host, home, bundle=BUNDLE, more=()):
    # Without LD_LIBRARY_PATH: Ardour's libraries are found only as its launcher would.
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    env["HOME"] = home
    given = ["--host", host] if host else []
    # No memory limit: a sanitizer build's scanner needs more address space.
    return subprocess.run([scanhost, "-q", "--no-cache", "--memory-limit=0", *given, *more, bundle],
                          env=env, capture_output=True, text=True, timeout=120)


def main():
    scanhost = sys.argv[1]
    judged = {"ardour": "ardour 7.3.0", "/usr/bin/ardour": "ardour 7.3.0",
              ARDOUR: "ardour 7.3.0", "jalv": "jalv 1.6.6", "/usr/bin/jalv.gtk3": "jalv.gtk3 1.6.6",
              "qtractor": "qtractor 0.9.31", "/usr/bin/audacity": "audacity 3.2.4"}
    refused = {
        "/usr/bin/ardour7-lua": "scanhost: host /usr/bin/ardour7-lua: a script for /bin/sh, "
                                "not a program: give the program it starts\n",
    }
    failures = []
    with tempfile.TemporaryDirectory() as home:
        for host, title in judged.items():
            run = scanhost_run(scanhost, host, home)
            lines = [json.loads(line) for line in run.stdout.splitlines()]
            hosts = [p["in_host"]["host"] for line in lines for p in line["report"]["Plugins"]]
            problems = [p for line in lines for p in line.get("problems", [])]
            if run.returncode != 0 or hosts != [title] or problems or run.stderr:
                failures.append(f"--host {host}: status {run.returncode}, judged by {hosts}, "
                                f"problems {problems}, said {run.stderr!r}")
        for host, said in refused.items():
            run = scanhost_run(scanhost, host, home)
            if (run.returncode, run.stdout, run.stderr) != (2, "", said):
                failures.append(f"--host {host}: status {run.returncode}, said {run.stderr!r}")
        for host, problems in ((None, [f"plug-in http://plugin.org.uk/swh-plugins/mbeq cannot "
                                       f"load: {MBEQ}/plugin-linux.so: undefined symbol: "
                                       f"fftwf_execute"]), ("ardour", [])):
            run = scanhost_run(scanhost, host, home, MBEQ)
            said = [p for line in run.stdout.splitlines() for p in json.loads(line).get("problems", [])]
            if [p.split(" (")[0] for p in said] != problems:
                failures.append(f"{MBEQ} with --host {host}: problems {said}")
        # Lines without what differs from run to run, in the order of their bundles.
        def judged_lines(run):
            lines = [json.loads(line) for line in run.stdout.splitlines()]
            for line in lines:
                line.pop("seconds", None)
                line.get("report", {}).pop("Token", None)
            return sorted(lines, key=lambda line: line["bundle"])
        bundles = [BUNDLE, MBEQ, "/usr/lib/lv2/fil4.lv2"]
        served, executed = (scanhost_run(scanhost, "ardour", home, *bundles[:1],
                                         more=[*mode, *bundles[1:]])
                            for mode in ([], ["--scanner-mode=exec"]))
        if not served.stdout or judged_lines(served) != judged_lines(executed):
            failures.append(f"--host ardour: a ready scanner's lines {served.stdout!r} "
                            f"differ from one scanner per bundle's {executed.stdout!r}")
    if failures:
        raise AssertionError("\n".join(failures))
    print(f"{len(judged)} hosts judged by their profiles, {len(refused)} refused")


if __name__ == "__main__":
    main()
