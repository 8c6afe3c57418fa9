"""The shipped schemas name every word that the programs take from their
own tables (endings, load problems, ...), in the code's order and nothing
else; documents made by the code that writes them, with every member there,
validate; and a member added to any of their objects is turned down. So a
new ending, word or member fails here until its schema has it.

    schema_tables_test.py SCHEMA_TABLES
"""
import copy
import json
import os
import subprocess
import sys
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
import schemas  # noqa: E402

TABLES = None  # from the command line


def at(name, pointer):
    """The part of schema `name` at the JSON pointer."""
    node = schemas.SCHEMAS[name]
    for part in pointer.split("/")[1:]:
        node = node[part]
    return node


def objects(document, path=()):
    """Every object in the document, as the path to it."""
    if isinstance(document, dict):
        yield path
        for key, value in document.items():
            yield from objects(value, path + (key,))
    elif isinstance(document, list):
        for i, value in enumerate(document):
            yield from objects(value, path + (i,))


class SchemaTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run = subprocess.run([TABLES], capture_output=True, check=True, timeout=60)
        cls.tables = json.loads(run.stdout)

    def test_the_schemas_name_the_codes_words_and_no_others(self):
        t = self.tables
        families = t["families"]
        cases = [
            # (which words, the code's, the schema's)
            ("endings of a line", t["endings"], at("scanhost-line", "/$defs/ending/enum")),
            ("endings with a report", t["report_endings"],
             at("scanhost-line", "/$defs/reportEnding/enum")),
            ("endings counted in the summary", t["endings"],
             at("scanhost-summary", "/properties/endings/required")),
            ("problems of a library", [None] + t["load_problems"],
             at("bundlescout-report-binaries", "/$defs/problem/enum")),
            ("problems of the host executable", [None] + t["elf_problems"],
             at("hostaudit-report", "/properties/executable/properties/problem/enum")),
            ("ways a library was found", [None] + t["found_through"],
             at("hostaudit-report", "/$defs/library/properties/found_through/enum")),
            ("distribution families", list(range(len(families))),
             at("hostaudit-report", "/properties/distribution/properties/family/enum")),
            ("their names", families,
             at("hostaudit-report", "/properties/distribution/properties/name/enum")),
        ]
        for which, code, schema in cases:
            with self.subTest(which):
                self.assertGreater(len(code), 1)
                self.assertEqual(schema, code)

    def test_the_codes_documents_with_every_member_validate(self):
        # Host profiles are read, never written: the shipped ones are checked
        # against their schema beside them.
        self.assertEqual(set(self.tables["documents"]),
                         set(schemas.FILES) - {"hostaudit-report", "host-profile"})
        for name, documents in self.tables["documents"].items():
            for i, document in enumerate(documents):
                with self.subTest(f"{name} {i}"):
                    self.assertEqual(schemas.problems(name, document), [])

    def test_a_member_added_anywhere_is_turned_down(self):
        for name, documents in self.tables["documents"].items():
            for document in documents:
                for path in objects(document):
                    with self.subTest(f"{name} at /{'/'.join(map(str, path))}"):
                        changed = copy.deepcopy(document)
                        target = changed
                        for part in path:
                            target = target[part]
                        target["added"] = 1
                        self.assertNotEqual(schemas.problems(name, changed), [])


if __name__ == "__main__":
    TABLES = sys.argv.pop(1)
    unittest.main()
