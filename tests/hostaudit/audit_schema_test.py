"""The documents of hostaudit --json for real executables (one that loads,
ones built here whose library is gone, with RUNPATH and with RPATH) and for
files that are not one match the shipped schema, and the schema turns down
documents that break its rules.

    audit_schema_test.py HOSTAUDIT
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
import schemas  # noqa: E402

HOSTAUDIT = None  # from the command line


def build(folder, name, tags):
    """An executable that needs libgone.so, which is then removed."""
    with open(f"{folder}/gone.c", "w") as f:
        f.write("int gone(void) { return 0; }\n")
    with open(f"{folder}/{name}.c", "w") as f:
        f.write("int gone(void);\nint main(void) { return gone(); }\n")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", f"{folder}/libgone.so", f"{folder}/gone.c"],
                   check=True)
    subprocess.run(["cc", "-o", f"{folder}/{name}", f"{folder}/{name}.c", f"-L{folder}", "-lgone",
                    f"-Wl,{tags},-rpath,{folder}/lib"], check=True)
    os.remove(f"{folder}/libgone.so")
    return f"{folder}/{name}"


def audit(path):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    run = subprocess.run([HOSTAUDIT, path, "--json"], capture_output=True, env=env, timeout=120)
    return run.returncode, json.loads(run.stdout)


class AuditSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        top = cls.tmp.name
        with open(f"{top}/notes.txt", "w") as f:
            f.write("not a program\n")
        with open("/bin/ls", "rb") as f, open(f"{top}/cut", "wb") as out:
            out.write(f.read(200))
        os.mkdir(f"{top}/folder")
        cls.audits = {
            "a real program": audit(shutil.which("ls")),
            "a library gone, with RUNPATH": audit(build(top, "runpath", "--enable-new-dtags")),
            "a library gone, with RPATH": audit(build(top, "rpath", "--disable-new-dtags")),
            "a text file": audit(f"{top}/notes.txt"),
            "a program cut short": audit(f"{top}/cut"),
            "a folder": audit(f"{top}/folder"),
            "nothing there": audit(f"{top}/gone"),
        }

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_audit_matches(self):
        for what, (status, document) in self.audits.items():
            with self.subTest(what):
                self.assertEqual(schemas.problems("hostaudit-report", document), [])
                # A real program may lack nothing here, or a fixed library.
                expected = (2,) if not document["executable"]["readable"] else \
                    (1,) if "gone" in what else (0, 1)
                self.assertIn(status, expected)
                self.assertNotEqual(document["fixed_libraries"], [])
        problems = {what: d["executable"]["problem"] for what, (_, d) in self.audits.items()}
        self.assertEqual(problems, {"a real program": None, "a library gone, with RUNPATH": None,
                                    "a library gone, with RPATH": None, "a text file": "not ELF",
                                    "a program cut short": "cut short", "a folder": "directory",
                                    "nothing there": "missing"})
        for tag in ("runpath", "rpath"):
            with self.subTest(tag):
                executable = self.audits[f"a library gone, with {tag.upper()}"][1]["executable"]
                self.assertTrue(executable[tag].endswith("/lib"))

    def test_documents_that_break_the_rules_are_turned_down(self):
        good = self.audits["a library gone, with RUNPATH"][1]
        gone = next(lib for lib in good["needed_libraries"] if lib["name"] == "libgone.so")
        loaded = next(lib for lib in good["needed_libraries"] if lib["loaded"])
        program = good["programs"][0]
        executable = good["executable"]
        cases = [
            # (why, members changed, the complaint)
            ("a library that did not load, without the loader's words",
             {"needed_libraries": [{**gone, "error": None}]},
             "needed_libraries/0/error: None is not of type 'string'"),
            ("a library that loaded, with an error",
             {"fixed_libraries": [{**loaded, "error": "no"}]},
             "fixed_libraries/0/error: None was expected"),
            ("a way of finding it the audit has not",
             {"needed_libraries": [{**loaded, "found_through": "cache"}]},
             "needed_libraries/0/found_through: 'cache' is not one of "
             "[None, 'RUNPATH', 'RPATH', 'search', 'path']"),
            ("a program found nowhere", {"programs": [{**program, "found": True, "path": None}]},
             "programs/0/path: None is not of type 'string'"),
            ("an unreadable executable's search folders",
             {"executable": {**executable, "readable": False, "problem": "missing"}},
             "executable/runpath: None was expected"),
            ("a family the audit does not know",
             {"distribution": {**good["distribution"], "family": 10}},
             "distribution/family: 10 is not one of [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"),
        ]
        for why, members, complaint in cases:
            with self.subTest(why):
                self.assertEqual(schemas.problems("hostaudit-report", {**good, **members}),
                                 [complaint])


if __name__ == "__main__":
    HOSTAUDIT = sys.argv.pop(1)
    unittest.main()
