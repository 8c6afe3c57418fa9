"""The minimal host shipped as an example runs against the real bundlescout,
and what the host developers' section of bundlescout(1) says holds: the
reports match the shipped schemas (which turn down what is not a report),
ui_uris holds UI classes, the class is an English label that reads "Plugin"
without the specification bundles, and bytes that are not UTF-8 come back
as U+FFFD.

    example_host_test.py BUNDLESCOUT
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "bundlescout", "examples"))
import minimal_host  # noqa: E402
import schemas  # noqa: E402

EXAMPLE = os.path.join(TOP, "bundlescout", "examples", "minimal_host.py")
BUNDLESCOUT = None  # from the command line
AMP = "/usr/lib/lv2/eg-amp.lv2"  # lv2-examples
CORE = "/usr/lib/lv2/core.lv2"  # lv2-dev
UI = "http://lv2plug.in/ns/extensions/ui#"


class Scanner:
    """The scanner's environment for one scan, put back afterwards."""

    def __init__(self, **changes):
        self.changes = changes

    def __enter__(self):
        self.saved = {name: os.environ.get(name) for name in self.changes}
        for name, value in self.changes.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value

    def __exit__(self, *_):
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


PLAIN = dict(DISPLAY=None, BUNDLESCOUT_SPECS=None, BUNDLESCOUT_CHECK_BINARIES=None, LANG=None)


def ui_bundle(folder):
    """A bundle of one plug-in with two UIs (lilv takes one class per UI)."""
    os.mkdir(folder)
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                f"@prefix ui: <{UI}> .\n"
                "<urn:velmor:example:p> a lv2:Plugin ; lv2:binary <p.so> ;\n"
                "  ui:ui <urn:velmor:example:x11> , <urn:velmor:example:both> .\n"
                "<urn:velmor:example:x11> a ui:X11UI ; ui:binary <x.so> .\n"
                "<urn:velmor:example:both> a ui:Gtk3UI ; ui:binary <b.so> .\n")


class ExampleHost(unittest.TestCase):
    def test_the_example_program_prints_a_report_that_matches_the_schema(self):
        with Scanner(**PLAIN):
            run = subprocess.run([sys.executable, EXAMPLE, AMP, BUNDLESCOUT],
                                 capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        report = json.loads(run.stdout)
        self.assertEqual(report["Request"], 7)
        self.assertEqual([p["uri"] for p in report["Plugins"]], ["http://lv2plug.in/plugins/eg-amp"])
        self.assertEqual(schemas.problems("bundlescout-report", report), [])

    def test_the_examples_answer_ends_the_scanner_well_before_its_exit_delay(self):
        answered = []
        send_text = minimal_host.send_text

        def send_and_note(conn, text):
            send_text(conn, text)
            answered.append(time.monotonic())

        minimal_host.send_text = send_and_note
        try:
            with Scanner(**PLAIN):
                report, status = minimal_host.scan(BUNDLESCOUT, AMP, 2, "t")
            ended = time.monotonic()
        finally:
            minimal_host.send_text = send_text
        self.assertEqual((status, report["Request"]), (0, 2))
        self.assertEqual(len(answered), 1)
        # Far below the 500 ms delay, far above what the exit takes.
        self.assertLess(ended - answered[0], 0.4)

    def test_reports_match_their_schema_and_not_the_other(self):
        with tempfile.TemporaryDirectory() as tmp:
            bundle = os.path.join(tmp, "uis")
            ui_bundle(bundle)
            cases = [
                # (why, bundle, environment, schema it matches, schema it does not)
                ("plain", AMP, {}, "bundlescout-report", "bundlescout-report-binaries"),
                ("plug-ins and UIs that cannot load", bundle, {"BUNDLESCOUT_CHECK_BINARIES": "1"},
                 "bundlescout-report-binaries", "bundlescout-report"),
                ("a real library that loads", AMP, {"BUNDLESCOUT_CHECK_BINARIES": "1"},
                 "bundlescout-report-binaries", "bundlescout-report"),
                ("the error form", os.path.join(tmp, "gone.lv2"), {}, "bundlescout-report", None),
            ]
            for why, path, env, matches, differs in cases:
                with self.subTest(why), Scanner(**{**PLAIN, **env}):
                    report, status = minimal_host.scan(BUNDLESCOUT, path, 3, "t")
                    self.assertEqual(status, 0)
                    self.assertEqual(schemas.problems(matches, report), [])
                    if differs:
                        self.assertNotEqual(schemas.problems(differs, report), [])

    def test_the_schemas_turn_down_what_is_not_a_report(self):
        with Scanner(**{**PLAIN, "BUNDLESCOUT_CHECK_BINARIES": "1"}):
            good, _ = minimal_host.scan(BUNDLESCOUT, AMP, 3, "t")
        self.assertEqual(schemas.problems("bundlescout-report-binaries", good), [])

        def changed(edit):
            report = json.loads(json.dumps(good))
            edit(report)
            return report

        plugin = lambda r: r["Plugins"][0]  # noqa: E731
        cases = [
            # (why, the change)
            ("a member missing", lambda r: plugin(r).pop("cv_in")),
            ("a count that is not a whole number", lambda r: plugin(r).update(audio_in=1.5)),
            ("a member of its own", lambda r: plugin(r).update(cv_out=0)),
            ("plug-ins in the error form", lambda r: r.update(Error="Bundle not found")),
            ("an error message of no scan", lambda r: r.update(Error="oops", Plugins=[])),
            ("a problem word of no check", lambda r: plugin(r)["binary"].update(loads=False, problem="broken")),
            ("loads with a problem", lambda r: plugin(r)["binary"].update(problem="missing")),
            ("a missing library without its name",
             lambda r: plugin(r)["binary"].update(loads=False, problem="missing-library",
                                                  missing={"version": None})),
            ("a missing version without the version",
             lambda r: plugin(r)["binary"].update(loads=False, problem="missing-version",
                                                  missing={"library": "libc.so.6", "version": None})),
            ("warnings left out", lambda r: plugin(r)["binary"].pop("warnings")),
        ]
        for why, edit in cases:
            with self.subTest(why):
                self.assertNotEqual(schemas.problems("bundlescout-report-binaries", changed(edit)), [])

    def test_ui_uris_holds_the_classes_of_the_uis(self):
        with tempfile.TemporaryDirectory() as tmp, Scanner(**PLAIN):
            bundle = os.path.join(tmp, "uis")
            ui_bundle(bundle)
            report, _ = minimal_host.scan(BUNDLESCOUT, bundle, 1, "t")
        plugin = report["Plugins"][0]
        self.assertTrue(plugin["has_ui"])
        self.assertEqual(sorted(plugin["ui_uris"]), [UI + "Gtk3UI", UI + "X11UI"])

    def test_the_class_is_an_english_label_that_needs_the_specification_bundles(self):
        cases = [
            # (why, environment, class)
            ("no specification bundle", {}, "Plugin"),
            ("lv2core's labels", {"BUNDLESCOUT_SPECS": CORE}, "Amplifier Plugin"),
            ("in another language, the same", {"BUNDLESCOUT_SPECS": CORE, "LANG": "de_DE.UTF-8"},
             "Amplifier Plugin"),
        ]
        for why, env, label in cases:
            with self.subTest(why), Scanner(**{**PLAIN, **env}):
                report, _ = minimal_host.scan(BUNDLESCOUT, AMP, 1, "t")
                self.assertEqual(report["Plugins"][0]["class"], label)

    def test_bytes_that_are_not_utf8_come_back_as_u_fffd(self):
        with tempfile.TemporaryDirectory() as tmp, Scanner(**PLAIN):
            latin1 = os.fsencode(tmp) + b"/caf\xe9.lv2"
            report, status = minimal_host.scan(BUNDLESCOUT, latin1, 1, b"to\xffken\xc3\xa9")
        self.assertEqual(status, 0)
        self.assertEqual(report["Bundle"], tmp + "/caf\ufffd.lv2")
        self.assertEqual(report["Token"], "to\ufffdken\u00e9")
        self.assertEqual(report["Error"], "Bundle not found")


if __name__ == "__main__":
    BUNDLESCOUT = sys.argv.pop(1)
    unittest.main()
