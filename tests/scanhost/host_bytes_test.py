#!/usr/bin/env python3
"""--host EXE that no profile recognises: a required feature that neither the
program nor any library it loads names is refused; one named passes. jalv
under another name (its libraries name urid:map) refuses only a made-up
feature; a program built here that names no LV2 URI refuses both.

Usage: host_bytes_test.py SCANHOST
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

AMP = "/usr/lib/lv2/eg-amp.lv2"
PLUGIN = "http://lv2plug.in/plugins/eg-amp"
MADE_UP = "urn:velmor:no-such-feature"
URID_MAP = "http://lv2plug.in/ns/ext/urid#map"


def in_host(scanhost, host, bundle, home, more=()):
    run = subprocess.run([scanhost, "-q", "--no-cache", "--memory-limit=0", "--host", host, *more,
                          bundle],
                         env={**os.environ, "HOME": home}, capture_output=True, text=True,
                         timeout=120)
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    verdicts = [p["in_host"] for line in lines for p in line["report"]["Plugins"]]
    problems = [p for line in lines for p in line.get("problems", [])]
    return run.returncode, verdicts, problems


def refusal(name, uri):
    return f"{name} cannot pass the feature {uri}: neither it nor any library it loads names it"


def main():
    scanhost = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        bundle = os.path.join(work, "amp.lv2")
        shutil.copytree(AMP, bundle)
        with open(os.path.join(bundle, "amp.ttl"), "a") as ttl:
            ttl.write(f"\n<{PLUGIN}> lv2:requiredFeature <{MADE_UP}> , <{URID_MAP}> .\n")
        jalv = os.path.join(work, "velmorhost")
        shutil.copy("/usr/bin/jalv", jalv)
        tiny = os.path.join(work, "tiny")
        with open(tiny + ".c", "w") as source:
            source.write("int main(void) { return 0; }\n")
        subprocess.run(["cc", "-o", tiny, tiny + ".c"], check=True)
        cases = ((jalv, [refusal("velmorhost", MADE_UP)]),
                 (tiny, [refusal("tiny", MADE_UP), refusal("tiny", URID_MAP)]))
        for host, refusals in cases:
            status, verdicts, problems = in_host(scanhost, host, bundle, work)
            want = [{"host": host, "instantiates": False, "refusals": sorted(refusals), "ui": None,
                     "ui_refusals": []}]
            said = sorted(f"plug-in {PLUGIN} will not instantiate in {host}: {r}" for r in refusals)
            # The features come in lilv's order, which is not the file's.
            for verdict in verdicts:
                verdict["refusals"] = sorted(verdict["refusals"])
            # A line with problems ends the run with status 1.
            if status != 1 or verdicts != want or sorted(problems) != said:
                failures.append(f"--host {host}: status {status}, verdicts {verdicts}, "
                                f"problems {problems}")
        # A plug-in that requires nothing instantiates in the program that names nothing;
        # the summary names the host by its path, as the verdicts do, also when nothing
        # was refused.
        summary = os.path.join(work, "summary.json")
        status, verdicts, problems = in_host(scanhost, tiny, AMP, work, ["--summary-json", summary])
        with open(summary) as f:
            host = json.load(f)["host"]
        if status != 0 or [v["refusals"] for v in verdicts] != [[]] or problems:
            failures.append(f"--host {tiny} on {AMP}: status {status}, verdicts {verdicts}")
        if host != {"name": tiny, "will_not_instantiate": [], "no_ui": []}:
            failures.append(f"--host {tiny} on {AMP}: the summary's host {host}")
    if failures:
        raise AssertionError("\n".join(failures))
    print(f"{len(cases) + 1} hosts of no profile judged by their bytes")


if __name__ == "__main__":
    main()
