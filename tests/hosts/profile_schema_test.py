#!/usr/bin/env python3
"""The shipped host profiles match their schema, and a profile with a member
the schema does not know, or without one it requires, does not."""
import glob
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import schemas  # noqa: E402

PROFILES = sorted(glob.glob(os.path.join(schemas.TOP, "hosts", "profiles", "*.json")))


class ProfileSchema(unittest.TestCase):
    def test_every_shipped_profile_matches(self):
        self.assertGreaterEqual(len(PROFILES), 3)
        for path in PROFILES:
            with self.subTest(path), open(path, encoding="utf-8") as f:
                self.assertEqual(schemas.problems("host-profile", json.load(f)), [])

    def test_a_faulty_profile_is_named_where_it_is(self):
        with open(PROFILES[0], encoding="utf-8") as f:
            profile = json.load(f)
        unknown = dict(profile, ui=dict(profile["ui"], shows_everything=True))
        self.assertEqual(schemas.problems("host-profile", unknown),
                         ["ui: Additional properties are not allowed "
                          "('shows_everything' was unexpected)"])
        missing = dict(profile, instantiate={k: v for k, v in profile["instantiate"].items()
                                             if k != "port_classes"})
        self.assertEqual(schemas.problems("host-profile", missing),
                         ["instantiate: 'port_classes' is a required property"])
        not_uri = dict(profile, instantiate=dict(profile["instantiate"], port_classes=["AudioPort"]))
        self.assertEqual(schemas.problems("host-profile", not_uri),
                         ["instantiate/port_classes/0: 'AudioPort' does not match "
                          "'^[A-Za-z][A-Za-z0-9+.-]*:'"])


if __name__ == "__main__":
    unittest.main()
