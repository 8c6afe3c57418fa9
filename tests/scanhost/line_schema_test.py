"""Every line of a real scanhost run, with the real bundlescout and with and
without the check of binaries, matches the shipped schema of scanhost's lines
(and the report in it the report's), as the run's summary matches the
summary's; and the schema turns down lines that break its rules, naming
the member at fault.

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


def run_lines(summary, paths, *options):
    """The lines of the run, and its summary document."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LV2_PATH")}
    env["BUNDLESCOUT_SPECS"] = "/usr/lib/lv2/core.lv2"
    # No address-space limit: a scanner built with AddressSanitizer needs none.
    run = subprocess.run([SCANHOST, "--scanner", BUNDLESCOUT, "--no-cache", "--memory-limit=0", "-q",
                          "--summary-json", summary, *options, *paths],
                         capture_output=True, env=env, timeout=300)
    with open(summary, encoding="utf-8") as f:
        return [json.loads(line) for line in run.stdout.splitlines()], json.load(f)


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
        cls.runs, cls.summaries = {}, {}
        for name, options in (("checked", []), ("unchecked", ["--no-binary-check"])):
            cls.runs[name], cls.summaries[name] = run_lines(f"{top}/{name}.json", paths, *options)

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

    def test_the_summary_of_a_real_run_matches(self):
        for name, summary in self.summaries.items():
            with self.subTest(name):
                self.assertEqual(summary["endings"]["not-found"], 1)
                self.assertEqual(schemas.problems("scanhost-summary", summary), [])
        self.assertNotEqual(self.summaries["checked"]["cannot_load"], [])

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

    def test_a_fault_in_a_report_is_named_where_it_is(self):
        def with_plugins(run):
            return next(line for line in self.runs[run]
                        if line["report"] and line["report"]["Plugins"])

        def without(plugin, member):
            return {k: v for k, v in plugin.items() if k != member}

        checked, unchecked = with_plugins("checked"), with_plugins("unchecked")
        plugin, plain = checked["report"]["Plugins"][0], unchecked["report"]["Plugins"][0]
        cases = [
            # (why, line, its plug-ins, the complaint)
            ("a verdict without its answer", checked,
             [{**plugin, "binary": {**plugin["binary"], "loads": None}}],
             "report/Plugins/0/binary/loads: None is not of type 'boolean'"),
            # The first plug-in tells the report's kind.
            ("a plug-in of a checked report without a verdict", checked,
             [plugin, without(plugin, "binary")],
             "report/Plugins/1: 'binary' is a required property"),
            ("a plug-in without a name", unchecked, [without(plain, "name")],
             "report/Plugins/0: 'name' is a required property"),
        ]
        for why, line, plugins, complaint in cases:
            with self.subTest(why):
                report = {**line["report"], "Plugins": plugins}
                found = schemas.problems("scanhost-line", {**line, "report": report})
                self.assertEqual(found[0], complaint)
                # python3-jsonschema before 4.18 counts a member that failed
                # as unevaluated, and says so of it and its parents too.
                if schemas.Registry is not None:
                    self.assertEqual(found, [complaint])
                for other in found[1:]:
                    self.assertIn(": Unevaluated properties are not allowed (", other)


if __name__ == "__main__":
    SCANHOST, BUNDLESCOUT = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
