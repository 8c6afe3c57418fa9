"""Every line of a real scanhost run, with the real bundlescout and with and
without the check of binaries, matches the shipped schema of scanhost's lines
(and the report in it the report's), and the schema turns down lines that
break its rules.

    line_schema_test.py SCANHOST BUNDLESCOUT
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
import schemas  # noqa: E402

SCANHOST = BUNDLESCOUT = None  # from the command line
PREFIXES = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n")


def bundle(folder, manifest):
    os.mkdir(folder)
    with open(os.path.join(folder, b"manifest.ttl" if isinstance(folder, bytes) else "manifest.ttl"),
              "w") as f:
        f.write(PREFIXES + manifest)


def run_lines(paths, *options):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LV2_PATH")}
    env["BUNDLESCOUT_SPECS"] = "/usr/lib/lv2/core.lv2"
    # No address-space limit: a scanner built with AddressSanitizer needs none.
    run = subprocess.run([SCANHOST, "--scanner", BUNDLESCOUT, "--no-cache", "--memory-limit=0", "-q",
                          *options, *paths], capture_output=True, env=env, timeout=300)
    return [json.loads(line) for line in run.stdout.splitlines()]


class LineSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        top = cls.tmp.name
        bundle(top + "/ok.lv2", "<urn:velmor:lines:ok> a lv2:AmplifierPlugin ; lv2:binary <ok.so> ;\n"
               "  ui:ui <urn:velmor:lines:ui> .\n<urn:velmor:lines:ui> a ui:X11UI ; ui:binary <ui.so> .\n")
        bundle(top + "/broken.lv2", "<urn:velmor:lines:broken> a lv2:Plugin ; lv2:binary <b.so> ;;; .\n")
        # A folder name in Latin-1: the line adds bundle_path.
        bundle(os.fsencode(top) + b"/caf\xe9.lv2", "<urn:velmor:lines:cafe> a lv2:Plugin .\n")
        paths = [top + "/ok.lv2", top + "/broken.lv2", os.fsencode(top) + b"/caf\xe9.lv2",
                 top + "/gone.lv2"]
        cls.runs = {"checked": run_lines(paths), "unchecked": run_lines(paths, "--no-binary-check")}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_line_of_a_real_run_matches(self):
        for name, lines in self.runs.items():
            with self.subTest(name):
                self.assertEqual(len(lines), 4)
                self.assertEqual({line["ending"] for line in lines}, {"report", "not-found"})
                self.assertEqual(sum("bundle_path" in line for line in lines), 1)
                for line in lines:
                    self.assertEqual(schemas.problems("scanhost-line", line), [], line)

    def test_lines_that_break_the_rules_are_turned_down(self):
        good = next(line for line in self.runs["checked"] if line["ending"] == "report")
        cases = [
            # (why, members changed)
            ("a report ending without a report", {"report": None}),
            ("an ending scanhost never writes", {"ending": "vanished"}),
            ("a report ending for a report in error form",
             {"report": {**good["report"], "Error": "Bundle not found", "Plugins": []}}),
            ("an exact path in lower-case hexadecimal", {"bundle_path": "/caf%e9.lv2"}),
            ("a signal without its name", {"signal": 11}),
            ("a member of its own", {"retried": True}),
        ]
        for why, members in cases:
            with self.subTest(why):
                self.assertNotEqual(schemas.problems("scanhost-line", {**good, **members}), [])


if __name__ == "__main__":
    SCANHOST, BUNDLESCOUT = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
