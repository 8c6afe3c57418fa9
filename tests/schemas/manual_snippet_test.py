"""The program that each manual page gives for checking documents against
the schemas, taken from the page as man shows it, runs as the page says on
the schemas as the build installs them: real documents pass, a faulty one
is named with its fault. It runs with this test's interpreter and so its
python3-jsonschema.

    manual_snippet_test.py BUILD_DIR SCANHOST BUNDLESCOUT HOSTAUDIT
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
import schemas  # noqa: E402

BUILD = SCANHOST = BUNDLESCOUT = HOSTAUDIT = None  # from the command line
PAGES = ("bundlescout.1", "hostaudit.1", "scanhost.1")


def from_source(page):
    """The program in the page's source: its no-fill block, unescaped."""
    with open(os.path.join(TOP, "man", page), encoding="utf-8") as f:
        blocks = re.findall(r"^\.nf\n(.*?)^\.fi\n", f.read(), re.S | re.M)
    program = next(block for block in blocks if "import jsonschema" in block)
    return program.replace("\\-", "-").replace("\\e", "\\")


def as_shown(page):
    """The program as man shows the page: from its first line to its last."""
    env = {**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"}
    shown = subprocess.run(["man", "-l", os.path.join(TOP, "man", page)], capture_output=True,
                           text=True, env=env, check=True, timeout=60).stdout.splitlines()
    first = next(i for i, line in enumerate(shown) if line.strip() == "import json")
    last = next(i for i in range(first, len(shown)) if shown[i].strip().startswith("sys.exit("))
    return textwrap.dedent("\n".join(shown[first:last + 1])) + "\n"


def scanhost_run(folder, *options):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LV2_PATH")}
    env["BUNDLESCOUT_SPECS"] = "/usr/lib/lv2/core.lv2"
    summary = os.path.join(folder, "summary.json")
    # No address-space limit: a scanner built with AddressSanitizer needs none.
    run = subprocess.run([SCANHOST, "--scanner", BUNDLESCOUT, "--no-cache", "--memory-limit=0",
                          "-q", "--summary-json", summary, *options, "/usr/lib/lv2/eg-amp.lv2",
                          "/usr/lib/lv2/mda.lv2", os.path.join(folder, "gone.lv2")],
                         capture_output=True, text=True, env=env, timeout=300)
    with open(summary, encoding="utf-8") as f:
        return run.stdout, f.read()


class ManualSnippet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        top = cls.tmp.name
        install = subprocess.run(["cmake", "--install", BUILD, "--prefix", f"{top}/usr"],
                                 capture_output=True, text=True, timeout=300)
        if install.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + install.stderr)
        cls.folder = f"{top}/usr/share/velmor-tools/schemas"
        lines, summary = scanhost_run(top)
        plain_lines, _ = scanhost_run(top, "--no-binary-check")
        report = next(json.loads(line)["report"] for line in lines.splitlines()
                      if json.loads(line)["ending"] == "report")
        plain = next(json.loads(line)["report"] for line in plain_lines.splitlines()
                     if json.loads(line)["ending"] == "report")
        audit = subprocess.run([HOSTAUDIT, "/bin/ls", "--json"], capture_output=True, text=True,
                               timeout=120).stdout
        # (page, schema, a real document, the document with a fault, the complaint)
        bad_line = lines.replace('"cached":false', '"cached":"no"', 1)
        cls.cases = [
            ("scanhost.1", "scanhost-line", lines, bad_line,
             "document 1: /cached: 'no' is not of type 'boolean'\n"),
            ("scanhost.1", "scanhost-summary", summary, summary.replace('"done": ', '"done": -', 1),
             "document 1: /done: -3 is less than the minimum of 0\n"),
            ("bundlescout.1", "bundlescout-report-binaries", json.dumps(report),
             json.dumps({**report, "Request": "7"}),
             "document 1: /Request: '7' is not of type 'integer'\n"),
            ("bundlescout.1", "bundlescout-report", json.dumps(plain),
             json.dumps({**plain, "Token": None}),
             "document 1: /Token: None is not of type 'string'\n"),
            ("hostaudit.1", "hostaudit-report", audit,
             re.sub(r'"avx2": (true|false)', '"avx2": "yes"', audit),
             "document 1: /avx2: 'yes' is not of type 'boolean'\n"),
        ]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_schemas_are_installed_side_by_side_with_their_ids(self):
        names = sorted(os.path.basename(path) for path in schemas.FILES.values())
        self.assertEqual(sorted(os.listdir(self.folder)), names)
        for name in names:
            with open(os.path.join(self.folder, name), encoding="utf-8") as f:
                self.assertEqual(json.load(f)["$id"], "https://velmor.invalid/schemas/" + name)

    def test_each_page_shows_the_program_its_source_holds(self):
        for page in PAGES:
            with self.subTest(page):
                program = from_source(page)
                self.assertNotIn("\\", program)  # no escape left unread
                self.assertEqual(as_shown(page), program)

    def test_the_program_of_each_page_checks_real_documents_and_names_a_fault(self):
        program = f"{self.tmp.name}/check_schema.py"
        for page, name, document, faulty, complaint in self.cases:
            with open(program, "w", encoding="utf-8") as f:
                f.write(as_shown(page))
            schema = f"{self.folder}/{name}.schema.json"
            for what, text, status, err in (("real", document, 0, ""),
                                            ("faulty", faulty, 1, complaint)):
                with self.subTest(f"{page}: {name}, {what}"):
                    run = subprocess.run([sys.executable, program, schema], input=text,
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual((run.returncode, run.stderr), (status, err))


if __name__ == "__main__":
    BUILD, SCANHOST, BUNDLESCOUT, HOSTAUDIT = (sys.argv.pop(1) for _ in range(4))
    unittest.main()
