#!/usr/bin/env python3
"""jalv as referee of the host verdicts: under a private dummy JACK server,
jalv refuses exactly the plug-ins that scanhost says jalv will not
instantiate, with the first of the refusals scanhost gives; under Xvfb,
jalv.gtk3 picks the UI that scanhost says it shows. Held on installed
bundles and on one-line variants of a small plug-in.

Usage: host_referee_test.py SCANHOST PROFILES_DIR BUNDLE...
"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

AMP = "http://lv2plug.in/plugins/eg-amp"
AMP_BUNDLE = "/usr/lib/lv2/eg-amp.lv2"
LV2 = "http://lv2plug.in/ns/"
PORT = "lv2:port [ a {classes} ; lv2:index 3 ; lv2:symbol \"extra\" ; lv2:name \"Extra\" {more}]"

# One line added to the small plug-in's data, and whether jalv instantiates it.
VARIANTS = {
    "state-make-path": f"lv2:requiredFeature <{LV2}ext/state#makePath>",
    "is-live": "lv2:requiredFeature lv2:isLive",
    "urid-map": f"lv2:requiredFeature <{LV2}ext/urid#map>",
    "required-option": f"<{LV2}ext/options#requiredOption> <{LV2}ext/buf-size#nominalBlockLength>",
    "event-port": PORT.format(classes=f"lv2:InputPort , <{LV2}ext/event#EventPort>", more=""),
    "optional-event-port": PORT.format(classes=f"lv2:InputPort , <{LV2}ext/event#EventPort>",
                                       more="; lv2:portProperty lv2:connectionOptional "),
    "cv-port": PORT.format(classes="lv2:InputPort , lv2:CVPort", more=""),
    "flowless-port": PORT.format(classes="lv2:ControlPort", more=""),
    "port-and-feature": PORT.format(classes=f"lv2:InputPort , <{LV2}ext/event#EventPort>",
                                    more="") + f" ; lv2:requiredFeature <{LV2}ext/state#makePath>",
}


def variant_roots(top, variants=None):
    """An LV2 folder per variant: the small plug-in with its added line, and
    the specification bundles it refers to."""
    roots = {}
    specs = [p for p in os.listdir("/usr/lib/lv2") if os.path.exists(f"/usr/lib/lv2/{p}/lv2core.ttl")
             or p in ("core.lv2", "event.lv2", "state.lv2", "urid.lv2", "options.lv2", "buf-size.lv2")]
    for name, line in (variants or VARIANTS).items():
        root = os.path.join(top, name)
        bundle = os.path.join(root, "amp-variant.lv2")
        os.makedirs(bundle)
        for spec in specs:
            os.symlink(f"/usr/lib/lv2/{spec}", os.path.join(root, spec))
        shutil.copy(f"{AMP_BUNDLE}/amp.ttl", bundle)
        with open(os.path.join(bundle, "manifest.ttl"), "w") as f:
            f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                    f"<{AMP}> a lv2:Plugin ; lv2:binary <file://{AMP_BUNDLE}/amp.so> ;\n"
                    "  rdfs:seeAlso <amp.ttl> , <variant.ttl> .\n")
        with open(os.path.join(bundle, "variant.ttl"), "w") as f:
            f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                    f"<{AMP}> {line} .\n")
        roots[name] = (root, bundle)
    return roots


def verdicts(scanhost, profile, bundles, lv2_path):
    """scanhost's verdict on every plug-in of the bundles: URI -> in_host."""
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, LV2_PATH=lv2_path)
        # No memory limit: a sanitizer build's scanner needs more address space.
        run = subprocess.run([scanhost, "-q", "--no-cache", "--memory-limit=0", "--host-profile",
                              profile, *bundles],
                             env=env, capture_output=True, text=True, timeout=300)
    # Status 1 says that a bundle has a problem, which a refusal is.
    if run.returncode not in (0, 1):
        raise AssertionError(f"scanhost ended with {run.returncode}: {run.stderr}")
    found = {}
    for line in run.stdout.splitlines():
        report = json.loads(line)["report"]
        if report is None:
            raise AssertionError(f"no report: {line}\n{run.stderr}")
        for plugin in report.get("Plugins", []):
            found[plugin["uri"]] = plugin["in_host"]
    return found


class Servers:
    """A dummy JACK server and a virtual X display of their own, ended on exit."""

    def __init__(self):
        name = f"velmor-referee-{os.getpid()}"
        self.env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1", JACK_DEFAULT_SERVER=name,
                        JACK_NO_START_SERVER="1")
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.jack = subprocess.Popen(["jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"],
                                     env=self.env, **quiet)
        self.x = None
        try:
            subprocess.run(["jack_wait", "-w", "-t", "10"], env=self.env, check=True, timeout=20,
                           **quiet)
        except BaseException:
            # A server left behind takes one of JACK's few places for servers.
            self.__exit__()
            raise
        read, write = os.pipe()
        self.x = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24",
                                   "-nolisten", "tcp"], pass_fds=(write,), **quiet)
        os.close(write)
        with os.fdopen(read) as displayfd:
            self.env["DISPLAY"] = ":" + displayfd.readline().strip()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for process in (self.jack, self.x):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def jalv_words(program, uri, env, until=None):
    """What jalv says of `uri`, up to its end, to a line holding `until`, or
    to a time-out. Its words are the verdict: plug-ins may hang or crash
    when they end, and UIs are never shown."""
    process = subprocess.Popen([program, uri], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               errors="replace")
    lines = []
    # A plug-in may hang in jalv: its words by then are all there are.
    timer = threading.Timer(10, process.kill)
    timer.start()
    try:
        for line in process.stderr:
            lines.append(line.rstrip("\n"))
            if until and until in line:
                break
    finally:
        timer.cancel()
        process.kill()
        process.wait(timeout=10)
    return lines


def refusal_of(lines, words):
    """jalv's first refusal among its lines: the host names only one."""
    for line in lines:
        if any(w and (line == w or (w.startswith("Feature ") and line.startswith("Feature ")
                                    and line.endswith(" is not supported"))) for w in words):
            return line
    return None


def main():
    scanhost, profiles, bundles = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(os.path.join(profiles, "jalv.json")) as f:
        words = list(json.load(f)["words"].values())
    failures, counted = [], {"instantiation": 0, "ui": 0}
    with tempfile.TemporaryDirectory() as top, Servers() as servers:
        cases = [(uri, v, "/usr/lib/lv2") for uri, v in
                 verdicts(scanhost, os.path.join(profiles, "jalv.json"), bundles, "/usr/lib/lv2").items()]
        for name, (root, bundle) in variant_roots(top).items():
            for uri, v in verdicts(scanhost, os.path.join(profiles, "jalv.json"), [bundle], root).items():
                cases.append((uri, v, root))
        ui_cases = verdicts(scanhost, os.path.join(profiles, "jalv.gtk3.json"), bundles, "/usr/lib/lv2")

        def instantiation(case):
            uri, verdict, root = case
            lines = jalv_words("jalv", uri, dict(servers.env, LV2_PATH=root))
            said = refusal_of(lines, words)
            expected = verdict["refusals"][0] if verdict["refusals"] else None
            if said != expected:
                return f"{uri} in {root}: jalv said {said!r}, scanhost's first refusal is {expected!r}"
            return None

        def ui(item):
            uri, verdict = item
            lines = jalv_words("jalv.gtk3", uri, dict(servers.env, LV2_PATH="/usr/lib/lv2"), "UI:")
            said = next((l.split(None, 1)[1] for l in lines if l.startswith("UI:")), None)
            picked = verdict["ui"]
            for reason in verdict["ui_refusals"]:
                # The UI it picked but cannot open: jalv names it all the same.
                if " cannot load: " in reason or " needs suil's wrapper " in reason:
                    picked = reason.split()[1]
            expected = picked or "None"
            if said != expected:
                return f"{uri}: jalv.gtk3 picked {said!r}, scanhost says {expected!r}"
            return None

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for result in pool.map(instantiation, cases):
                counted["instantiation"] += 1
                if result:
                    failures.append(result)
            for result in pool.map(ui, sorted(ui_cases.items())):
                counted["ui"] += 1
                if result:
                    failures.append(result)
    if failures:
        raise AssertionError("\n".join(failures))
    refused = sum(1 for _, v, _ in cases if v["refusals"])
    print(f"jalv agrees on {counted['instantiation']} plug-ins ({refused} refused), "
          f"jalv.gtk3 on the UIs of {counted['ui']}")


if __name__ == "__main__":
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from private_shm import private_shm
    private_shm()
    main()
