#!/usr/bin/env python3
"""Ardour 7 as referee of its profile's verdicts: its session tool, with the
dummy audio backend, lists the LV2 plug-ins Ardour accepts when it discovers
them; scanhost says that exactly these instantiate in Ardour. Held on the
installed bundles and on one-line variants of a small plug-in.

Usage: ardour_referee_test.py SCANHOST PROFILE
"""
import concurrent.futures
import glob
import os
import subprocess
import sys
import tempfile

from host_referee_test import LV2, PORT, variant_roots, verdicts

SESSION_TOOL = "/usr/bin/ardour7-lua"
# Discovery runs when the engine starts; its list is what Ardour accepts.
LIST = """AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.LV2 then print("LV2: " .. p.unique_id) end
end
print("listed")
"""
ATOM_PORT = PORT.format(classes=f"lv2:InputPort , <{LV2}ext/atom#AtomPort>",
                        more=f"; <{LV2}ext/atom#bufferType> <{LV2}ext/atom#Sequence> ")
CV_PORT = PORT.format(classes="lv2:InputPort , lv2:CVPort", more="")

# One line added to the small plug-in's data, each a thing Ardour judges.
VARIANTS = {
    "in-place-broken": "lv2:requiredFeature lv2:inPlaceBroken",
    "in-place-broken-offered": "lv2:optionalFeature lv2:inPlaceBroken",
    "fixed-block-length": f"lv2:requiredFeature <{LV2}ext/buf-size#fixedBlockLength>",
    "fixed-block-length-offered": f"lv2:optionalFeature <{LV2}ext/buf-size#fixedBlockLength>",
    "power-of-2-block-length": f"lv2:requiredFeature <{LV2}ext/buf-size#powerOf2BlockLength>",
    "coarse-block-length": f"lv2:requiredFeature <{LV2}ext/buf-size#coarseBlockLength>",
    "state-make-path": f"lv2:requiredFeature <{LV2}ext/state#makePath>",
    "uri-map": f"lv2:requiredFeature <{LV2}ext/uri-map>",
    "sample-rate-option": f"<{LV2}ext/options#requiredOption> <{LV2}ext/parameters#sampleRate>",
    "nominal-block-option":
        f"<{LV2}ext/options#requiredOption> <{LV2}ext/buf-size#nominalBlockLength>",
    "cv-port": CV_PORT,
    "optional-cv-port": PORT.format(classes="lv2:InputPort , lv2:CVPort",
                                    more="; lv2:portProperty lv2:connectionOptional "),
    "event-port": PORT.format(classes=f"lv2:InputPort , <{LV2}ext/event#EventPort>", more=""),
    "atom-port": ATOM_PORT,
    "flowless-control-port": PORT.format(classes="lv2:ControlPort", more=""),
    "port-and-feature": CV_PORT + f" ; lv2:requiredFeature <{LV2}ext/uri-map>",
}


def ardour_lists(lv2_path):
    """The URIs of the LV2 plug-ins Ardour accepts on `lv2_path`."""
    with tempfile.TemporaryDirectory() as home:
        script = os.path.join(home, "list.lua")
        with open(script, "w") as f:
            f.write(LIST)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), LV2_PATH=lv2_path)
        run = subprocess.run([SESSION_TOOL, script], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, errors="replace", timeout=120)
    lines = run.stdout.splitlines()
    # Judged by its words, not its status: a list without its end is none.
    if "listed" not in lines:
        raise AssertionError(f"{SESSION_TOOL} did not list its plug-ins ({run.returncode}): "
                             f"{run.stderr[-2000:]}")
    return {line[len("LV2: "):] for line in lines if line.startswith("LV2: ")}


def main():
    scanhost, profile = sys.argv[1], sys.argv[2]
    bundles = sorted(glob.glob("/usr/lib/lv2/*.lv2"))
    failures, refused, judged = [], 0, 0
    with tempfile.TemporaryDirectory() as top:
        roots = variant_roots(top, VARIANTS)
        for root, _ in roots.values():
            for spec in ("atom.lv2", "parameters.lv2"):
                if not os.path.exists(os.path.join(root, spec)):
                    os.symlink(f"/usr/lib/lv2/{spec}", os.path.join(root, spec))
        runs = [("/usr/lib/lv2", bundles)] + [(root, [bundle]) for root, bundle in roots.values()]

        def judge(run):
            root, judged_bundles = run
            return root, verdicts(scanhost, profile, judged_bundles, root), ardour_lists(root)

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            for root, said, listed in pool.map(judge, runs):
                if not said:
                    failures.append(f"{root}: scanhost judged no plug-in")
                for uri, verdict in sorted(said.items()):
                    judged += 1
                    refused += not verdict["instantiates"]
                    if verdict["instantiates"] != (uri in listed):
                        failures.append(f"{uri} in {root}: Ardour "
                                        f"{'lists' if uri in listed else 'does not list'} it, "
                                        f"scanhost says {verdict['refusals']}")
    if failures:
        raise AssertionError("\n".join(failures))
    print(f"Ardour agrees on {judged} plug-ins ({refused} refused)")


if __name__ == "__main__":
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    main()
