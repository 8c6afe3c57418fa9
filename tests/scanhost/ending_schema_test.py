"""Lines of every ending the code names, and the summaries of those runs,
match the shipped schemas. The stand-in scanner provokes the rare endings;
its reports are not real ones (the real scanner's lines are held against
the schemas by line_schema_test.py), so lines with its reports are left out.

    ending_schema_test.py SCANHOST STANDIN FORK_FAIL SCHEMA_TABLES
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
import schemas  # noqa: E402

SCANHOST = STANDIN = FORK_FAIL = TABLES = None  # from the command line


def bundle(path):
    os.makedirs(path)
    open(os.path.join(path, "manifest.ttl"), "w").close()


def scanhost(folder, run, paths, options=(), env=(), interrupt=False):
    """The lines and the summary document of one run of the stand-in; with
    `interrupt`, scanhost gets SIGINT once the first scan has started."""
    summary = os.path.join(folder, run + ".summary.json")
    started = os.path.join(folder, run + ".started")
    environment = {**os.environ, "BUNDLESCOUT_SPECS": "", "STANDIN_LOG": started, **dict(env)}
    environment.pop("LV2_PATH", None)
    # No address-space limit: a scanner built with AddressSanitizer needs none,
    # and the stand-in says it ran out of memory without one.
    process = subprocess.Popen(
        [SCANHOST, "--scanner", STANDIN, "--no-cache", "-q", "--memory-limit=0",
         "--summary-json", summary, *options,
         *paths], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    if interrupt:
        for _ in range(600):
            if os.path.exists(started):
                break
            time.sleep(0.05)
        process.send_signal(signal.SIGINT)
    out, _ = process.communicate(timeout=120)
    with open(summary, encoding="utf-8") as f:
        return [json.loads(line) for line in out.splitlines()], json.load(f)


class EndingSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        top = cls.tmp.name
        names = ["timeout-line", "wrong-token", "huge", "exit1", "segv", "oom", "hang", "starved",
                 "error-report", "unloadable", "warned", "typo", "a/report", "b/report"]
        for name in names:
            bundle(f"{top}/many/{name}.lv2")
        bundle(f"{top}/spawn/report.lv2")
        bundle(f"{top}/interrupt/hang.lv2")
        cls.runs = {
            # Two bundles with one plug-in, unloadable plug-ins, warnings, problems.
            "many": scanhost(top, "many", [f"{top}/many/{name}.lv2" for name in names] +
                             [f"{top}/many/gone.lv2"],
                             ["--kill-after", "3"]),
            # The system cannot start a process twice running.
            "spawn": scanhost(top, "spawn", [f"{top}/spawn"], ["--scanner-mode=exec", "-j", "1"],
                              {"LD_PRELOAD": FORK_FAIL, "FORK_FAIL_COUNT": "2",
                               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                               ":verify_asan_link_order=0"}),
            "interrupt": scanhost(top, "interrupt", [f"{top}/interrupt"], interrupt=True),
        }
        tables = subprocess.run([TABLES], capture_output=True, check=True, timeout=60)
        cls.endings = json.loads(tables.stdout)["endings"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_lines_of_every_ending_match(self):
        seen = set()
        for run, (lines, _) in self.runs.items():
            for line in lines:
                seen.add(line["ending"])
                if line["ending"] == "report":
                    continue  # the stand-in's report
                with self.subTest(f"{run}: {line['ending']}"):
                    self.assertEqual(schemas.problems("scanhost-line", line), [], line)
        self.assertEqual(sorted(set(self.endings) - seen), [],
                         "endings no run here provokes: add a bundle that ends so")

    def test_the_summaries_of_the_runs_match(self):
        for run, (_, summary) in self.runs.items():
            with self.subTest(run):
                self.assertEqual(schemas.problems("scanhost-summary", summary), [])
        many = self.runs["many"][1]
        for member in ("failed", "problems", "cannot_load", "missing", "warnings", "duplicates"):
            with self.subTest(member):
                self.assertNotEqual(many[member], [])
        self.assertEqual(self.runs["interrupt"][1]["interrupted_by"], "SIGINT")

    def test_summaries_that_break_the_rules_are_turned_down(self):
        good = self.runs["many"][1]
        failed = good["failed"][0]
        cases = [
            # (why, members changed, the complaint)
            ("an ending left out of the counts",
             {"endings": {k: v for k, v in good["endings"].items() if k != "crash"}},
             "endings: 'crash' is a required property"),
            ("a count of an ending scanhost never writes",
             {"endings": {**good["endings"], "vanished": 0}},
             "endings: 'vanished' is not one of " + repr(self.endings)),
            ("a failure with a report",
             {"failed": [{**failed, "ending": "report"}]},
             "failed/0/ending: 'report' should not be valid under {'$ref': "
             "'scanhost-line.schema.json#/$defs/reportEnding'}"),
            ("an exit status although a signal ended the run",
             {"interrupted_by": "SIGINT", "exit_status": 1},
             "exit_status: 1 is not of type 'null'"),
        ]
        for why, members, complaint in cases:
            with self.subTest(why):
                self.assertEqual(schemas.problems("scanhost-summary", {**good, **members}),
                                 [complaint])


if __name__ == "__main__":
    SCANHOST, STANDIN, FORK_FAIL, TABLES = (sys.argv.pop(1) for _ in range(4))
    unittest.main()
