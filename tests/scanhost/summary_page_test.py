"""The summary page of a real run, looked at in a real browser (headless
Chromium): its text lists exactly the plug-ins and problems of the summary
document, and, in a run judged for a host, exactly its refusals; a bundle's
words stay text, and the screenshots at 1280x800 and 400 px wide show the
counts, the plug-ins that cannot load and the dark scheme when the platform
asks for it.

    summary_page_test.py SCANHOST BUNDLESCOUT
"""
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SCANHOST = BUNDLESCOUT = None  # from the command line
SWH = "/usr/lib/lv2"
MBEQ = SWH + "/mbeq-swh.lv2"          # Debian's, cannot load: fftwf_execute is not linked
FINE = [SWH + "/amp-swh.lv2", SWH + "/delay-swh.lv2"]
HOSTILE = '<script>alert("x")</script> & <b>bold</b>'
TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROFILE = os.path.join(TOP, "hosts", "profiles", "jalv.gtk3.json")
CALF = "/usr/lib/lv2/calf.lv2"  # Gtk 2 UIs, which a Gtk 3 host cannot show
AMP = "/usr/lib/lv2/eg-amp.lv2"


def chromium(*arguments):
    run = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                          "--hide-scrollbars", *arguments],
                         capture_output=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError(run.stderr.decode(errors="replace"))
    return run.stdout.decode()


def png_pixels(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    step = 3 if colour == 2 else 4
    raw, stride, rows, previous = zlib.decompress(idat), width * step, [], bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows


class Texts(html.parser.HTMLParser):
    """The text of each table row of the body, and the script elements."""

    def __init__(self):
        super().__init__()
        self.rows, self.row, self.scripts, self.text = [], None, 0, []

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.row = []
        if tag == "script":
            self.scripts += 1

    def handle_endtag(self, tag):
        if tag == "tr" and self.row is not None:
            self.rows.append(" ".join(self.row))
            self.row = None

    def handle_data(self, data):
        self.text.append(data)
        if self.row is not None:
            self.row.append(data)


class SummaryPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        # A bundle made by hand, with a name and path full of markup, and a
        # copy of Debian's library that cannot load.
        cls.hand = os.path.join(cls.dir, "a&b <i>.lv2")
        os.mkdir(cls.hand)
        shutil.copy(MBEQ + "/plugin-linux.so", cls.hand + "/x.so")
        with open(cls.hand + "/manifest.ttl", "w") as f:
            f.write('@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n'
                    '@prefix doap: <http://usefulinc.com/ns/doap#> .\n'
                    '<urn:velmor:hand> a lv2:Plugin ; lv2:binary <x.so> ; doap:name "%s" .\n'
                    % HOSTILE.replace('"', '\\"'))
        # A bundle whose plug-in lacks its name and library: lilv's warnings
        # are problem lines of its own.
        cls.typo = os.path.join(cls.dir, "typo.lv2")
        os.mkdir(cls.typo)
        with open(cls.typo + "/manifest.ttl", "w") as f:
            f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<urn:velmor:typo> a lv2:Plugin ; ;; .\n")
        cls.json_path, cls.page = os.path.join(cls.dir, "s.json"), os.path.join(cls.dir, "s.html")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LV2_PATH")}
        env["BUNDLESCOUT_SPECS"] = "/usr/lib/lv2/core.lv2"
        run = subprocess.run([SCANHOST, "--scanner", BUNDLESCOUT, "--no-cache", "--memory-limit=0",
                              "-q", "--summary-json", cls.json_path, "--summary-html", cls.page,
                              MBEQ, *FINE, cls.hand, cls.typo], capture_output=True, env=env,
                             timeout=300)
        assert run.returncode == 1, run.stderr
        with open(cls.json_path) as f:
            cls.document = json.load(f)
        cls.url = "file://" + cls.page.replace("%", "%25").replace(" ", "%20").replace("&", "%26")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_the_page_lists_what_the_document_lists(self):
        parser = Texts()
        parser.feed(chromium("--dump-dom", self.url))
        heads = ("Name URI Bundle Package Words", "Bundle Package Words", "Name URI Bundle Package")
        body_rows = [r for r in parser.rows if r not in heads]
        problem_rows = [r for r in body_rows if r.startswith(self.typo)]
        body_rows = [r for r in body_rows if r not in problem_rows]
        listed = self.document["plugin_rows"]
        self.assertEqual(len(listed), self.document["plugins"])
        # Every plug-in has one row: those that load among the folded ones,
        # the others in the group that mends them.
        for plugin in listed:
            with self.subTest(plugin["uri"]):
                matching = [r for r in body_rows if plugin["uri"] in r.split(" ")]
                self.assertEqual(len(matching), 1, matching)
                self.assertIn(plugin["name"], matching[0])
                self.assertIn(plugin["bundle"], matching[0])
        self.assertEqual(len(body_rows), len(listed))
        words = " ".join(body_rows)
        for item in self.document["cannot_load"]:
            self.assertIn("plug-in %s cannot load: %s" % (item["plugin"], item["detail"]), words)
        self.assertEqual(len(self.document["cannot_load"]), 3)
        # Every other problem of a bundle has a row of its own.
        grouped = ["plug-in %s cannot load: %s" % (i["plugin"], i["detail"])
                   for i in self.document["cannot_load"]]
        others = [(p["bundle"], line) for p in self.document["problems"] for line in p["lines"]
                  if line not in grouped]
        self.assertTrue(others)
        self.assertEqual(len(problem_rows), len(others))
        for (bundle, line), row in zip(others, problem_rows):
            self.assertEqual(row, "%s installed by hand %s" % (bundle, line))
        self.assertEqual(
            [g["advice"] for g in self.document["owner_groups"]],
            ["swh-lv2 %s: 1 plug-in cannot load: a fault of the package; report it to its "
             "maintainers (Debian's bug tracker for swh-lv2)"
             % self.document["owner_groups"][0]["version"],
             "%s, installed by hand: 1 plug-in cannot load" % self.hand,
             "%s, installed by hand: 1 plug-in cannot load" % self.typo])
        text = " ".join(parser.text)
        for group in self.document["owner_groups"]:
            self.assertIn(group["advice"], text)
        # The bundle's words are text: the one script is the page's own.
        self.assertIn(HOSTILE, text)
        self.assertEqual(parser.scripts, 1)
        counts = "%d plug-ins" % self.document["plugins"]
        self.assertIn(counts, text)

    def test_no_resource_comes_from_elsewhere(self):
        with open(self.page) as f:
            page = f.read()
        for outside in ("src=", "href=", "@import", "url(", "http-equiv"):
            self.assertNotIn(outside, page)
        # HTTP(S) addresses appear only as the text of plug-in URIs.
        self.assertNotIn("<link", page)

    def shot(self, width, *flags):
        path = os.path.join(self.dir, "shot-%d%s.png" % (width, "".join(flags)))
        chromium(*flags, "--screenshot=" + path, "--window-size=%d,800" % width, self.url)
        return png_pixels(path)

    def test_screenshots_show_the_counts_and_what_cannot_load(self):
        bad_light, bad_dark = (0x9b, 0x11, 0x11), (0xff, 0x9c, 0x9c)
        for width, flags, background, bad in ((1280, (), (255, 255, 255), bad_light),
                                              (400, (), (255, 255, 255), bad_light),
                                              (400, ("--force-dark-mode",), (0x16, 0x16, 0x16),
                                               bad_dark)):
            with self.subTest(width=width, flags=flags):
                w, h, rows = self.shot(width, *flags)
                self.assertEqual((w, h), (width, 800))
                self.assertEqual(rows[0][0], background)
                inked = sum(1 for row in rows if any(p != background for p in row))
                self.assertGreater(inked, 200)  # text from the top down
                # The red of "cannot load" is on screen, in the upper half.
                self.assertTrue(any(bad in row for row in rows[:400]))
                # Nothing is cut at the right edge: its last columns are bare.
                self.assertTrue(all(row[-1] == background for row in rows))


class HostPage(unittest.TestCase):
    """A run judged for a host: the page's group of what the host refuses
    lists exactly the refusals of the summary document."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        # The small amplifier under URIs of its own, asking for a feature
        # that the host refuses, one of them for another as well.
        features = {"a": ["state#makePath"], "b": ["state#makePath", "urn:velmor:no-such"]}
        bundles = []
        for name, wanted in features.items():
            bundle = os.path.join(cls.dir, "amp-%s.lv2" % name)
            os.mkdir(bundle)
            with open(AMP + "/amp.ttl") as f:
                text = f.read().replace("http://lv2plug.in/plugins/eg-amp", "urn:velmor:amp-" + name)
            with open(bundle + "/amp.ttl", "w") as f:
                f.write(text)
            uris = ", ".join("<%s>" % (w if w.startswith("urn:") else
                                       "http://lv2plug.in/ns/ext/" + w) for w in wanted)
            with open(bundle + "/manifest.ttl", "w") as f:
                f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "<urn:velmor:amp-%s> a lv2:Plugin ; lv2:binary <file://%s/amp.so> ;\n"
                        "  rdfs:seeAlso <amp.ttl> ; lv2:requiredFeature %s .\n"
                        % (name, AMP, uris))
            bundles.append(bundle)
        json_path, cls.page = os.path.join(cls.dir, "s.json"), os.path.join(cls.dir, "s.html")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LV2_PATH")}
        env["BUNDLESCOUT_SPECS"] = "/usr/lib/lv2/core.lv2"
        run = subprocess.run([SCANHOST, "--scanner", BUNDLESCOUT, "--no-cache", "--memory-limit=0",
                              "-q", "--host-profile", PROFILE, "--summary-json", json_path,
                              "--summary-html", cls.page, CALF, *bundles],
                             capture_output=True, env=env, timeout=300)
        assert run.returncode == 1, run.stderr
        with open(json_path) as f:
            cls.document = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_the_page_lists_the_refusals_of_the_document(self):
        host = self.document["host"]
        self.assertEqual(host["name"], "jalv.gtk3 1.6.6")
        expected = []
        for kind, words in (("will_not_instantiate", "will not instantiate"),
                            ("no_ui", "shows no UI")):
            for group in host[kind]:
                for uri in group["plugins"]:
                    expected.append((uri, "plug-in %s %s in %s: %s"
                                     % (uri, words, host["name"], group["cause"])))
        # Both kinds are there: Calf's Gtk 2 UIs, the amplifiers' features.
        self.assertEqual(
            [(g["cause"], g["plugins"]) for g in host["will_not_instantiate"]],
            [("Feature http://lv2plug.in/ns/ext/state#makePath is not supported",
              ["urn:velmor:amp-a", "urn:velmor:amp-b"]),
             ("Feature urn:velmor:no-such is not supported", ["urn:velmor:amp-b"])])
        self.assertGreater(len(host["no_ui"]), 0)
        parser = Texts()
        page = chromium("--dump-dom", "file://" + self.page)
        section = page[page.index('<section id="host">'):]
        parser.feed(section[:section.index("</section>")])
        rows = [r for r in parser.rows if r != "Name URI Bundle Package Words"]
        found = []
        for row in rows:
            parts = row.split(" ")
            uri = next(p for p in parts if p.startswith(("urn:", "http://")))
            found.append((uri, row[row.index("plug-in " + uri):]))
        self.assertEqual(sorted(found), sorted(expected))
        # Refused plug-ins are not among those folded away as fine.
        fine = page[page.index('<details id="fine">'):]
        for uri, _ in expected:
            self.assertNotIn(">%s<" % uri, fine)


if __name__ == "__main__":
    SCANHOST, BUNDLESCOUT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
