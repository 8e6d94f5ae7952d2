#!/usr/bin/env python3
"""The build's notices against what the build linked and bundled, and the generator's refusal of a
part without a notice.

Run by ctest with KESTROVE_NOTICE (the build's NOTICE), KESTROVE_LINK_MAP (the program's link map),
KESTROVE_WEB_APP_PACKAGES (the browser app build's list of bundled packages) and
KESTROVE_SOURCE_DIR set."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

NOTICE = os.environ.get("KESTROVE_NOTICE", "")
LINK_MAP = os.environ.get("KESTROVE_LINK_MAP", "")
WEB_APP_PACKAGES = os.environ.get("KESTROVE_WEB_APP_PACKAGES", "")
SOURCE_DIR = os.environ.get("KESTROVE_SOURCE_DIR", "")
GENERATOR = os.path.join(SOURCE_DIR, "tools", "notices", "notices.py")
NODE_MODULES = os.path.join(SOURCE_DIR, "web-app", "node_modules")
RULE = "=" * 78

# What the program is known to hold, should the build's own record ever lose one.
EXPECTED_DEBIAN = ["nlohmann-json3-dev", "libtomlplusplus-dev", "libutf8proc-dev", "libqrcodegencpp-dev",
                   "libstb-dev", "libisal-dev", "libboost1.81-dev", "libfmt-dev", "libstdc++-12-dev",
                   "zlib1g-dev", "libssl-dev", "uuid-dev", "fonts-noto-mono"]
EXPECTED_NPM = ["preact", "preact-iso", "@tanstack/virtual-core", "daisyui", "tailwindcss"]


def owner(path):
    """The Debian package of a file, as dpkg tells it."""
    done = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True, text=True)
    if done.returncode != 0:
        done = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    return done.stdout.split(":")[0] if done.returncode == 0 else None


def sections(text):
    """Heading lines and body of each section of the notices."""
    parts = text.split(RULE + "\n")
    return [(parts[i], parts[i + 1]) for i in range(1, len(parts) - 1, 2)]


@unittest.skipUnless(NOTICE and LINK_MAP, "KESTROVE_NOTICE and KESTROVE_LINK_MAP name the build's notices")
class BuildNotices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(NOTICE, encoding="utf-8") as f:
            cls.text = f.read()
        cls.sections = sections(cls.text)
        cls.headings = "".join(heading for heading, _ in cls.sections)

    def section_of(self, heading_start):
        for heading, body in self.sections:
            if any(line.startswith(heading_start) for line in heading.splitlines()):
                return heading, body
        self.fail("no section for %s in %s" % (heading_start, NOTICE))

    def test_every_library_the_program_links_statically_has_its_copyright_file(self):
        archives = set()
        with open(LINK_MAP, encoding="utf-8", errors="replace") as f:
            for line in f:
                match = re.match(r"^(/\S+?\.a)\(", line)
                if match:
                    archives.add(os.path.normpath(match.group(1)))
        self.assertTrue(archives)
        packages = {owner(path) for path in archives} - {"libc6-dev"}
        self.assertNotIn(None, packages, archives)
        for package in sorted(packages):
            with self.subTest(package=package):
                _, body = self.section_of("Debian package %s " % package)
                with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8", errors="replace") as f:
                    self.assertEqual(body.strip("\n"), f.read().strip("\n"))

    def test_the_known_parts_of_the_program_are_there(self):
        for package in EXPECTED_DEBIAN:
            with self.subTest(package=package):
                self.section_of("Debian package %s " % package)
        # Boost's copyright file lists every file of Boost: only what covers the headers used stays,
        # with the licence they are under.
        heading, body = self.section_of("Debian package libboost1.81-dev ")
        self.assertIn("its headers", heading)
        self.assertIn("Boost Software License - Version 1.0", body)
        self.assertIn("Files: libs/asio/*\nCopyright:\n Chris Kohlhoff\n", body)
        self.assertLess(len(body), os.path.getsize("/usr/share/doc/libboost1.81-dev/copyright") / 4)
        self.assertIn("SIL OPEN FONT LICENSE", self.section_of("Debian package fonts-noto-mono ")[1].upper())
        self.assertIn("escpos-printer-db", self.text)
        self.assertIn("Attribution 4.0 International", self.text)

    def test_every_bundled_npm_package_has_its_licence(self):
        with open(WEB_APP_PACKAGES, encoding="utf-8") as f:
            bundled = json.load(f)
        self.assertLessEqual(set(EXPECTED_NPM), set(bundled))
        for name in bundled:
            with self.subTest(package=name):
                _, body = self.section_of("npm package %s " % name)
                folder = os.path.join(NODE_MODULES, name)
                licences = [n for n in os.listdir(folder) if re.match(r"(?i)^licen[cs]e(\.[a-z]+)?$", n)]
                self.assertTrue(licences, folder)
                for licence in licences:
                    with open(os.path.join(folder, licence), encoding="utf-8") as f:
                        self.assertIn(f.read().strip("\n"), body)

    def test_the_system_c_library_is_not_listed_and_nothing_names_a_repository_path(self):
        self.assertNotIn("Debian package libc6-dev ", self.headings)
        own_part = self.text.split(RULE + "\nDebian package ", 1)[0]
        self.assertTrue(own_part.startswith("kestrove "), own_part[:80])
        for top in sorted(os.listdir(SOURCE_DIR)):
            if not top.startswith(".") and os.path.isdir(os.path.join(SOURCE_DIR, top)):
                self.assertNotIn(top + "/", own_part)


class GeneratorRefusals(unittest.TestCase):
    """A part without a notice fails the build with the part's name."""

    def generate(self, link_map_text, bundled, node_modules, work):
        """Runs the generator over a link map and a bundle list in the build folder `work`."""
        link_map = os.path.join(work, "kestrove.map")
        with open(link_map, "w") as f:
            f.write(link_map_text)
        listing = os.path.join(work, "bundled-packages.json")
        with open(listing, "w") as f:
            json.dump(bundled, f)
        credit = os.path.join(work, "credit.txt")
        with open(credit, "w") as f:
            f.write("Data.\n")
        done = subprocess.run(
            [sys.executable, GENERATOR, "--name", "kestrove", "--version", "0.5.0", "--link-map", link_map,
             "--ninja", "true", "--build-dir", work, "--source-dir", work, "--data", credit + "=" + credit,
             "--web-app-packages", listing, "--node-modules", node_modules,
             "--deps-prefix", os.path.join(work, "prefix"), "--output", os.path.join(work, "NOTICE")],
            capture_output=True, text=True)
        return done.returncode, done.stderr, os.path.exists(os.path.join(work, "NOTICE"))

    def test_parts_without_a_notice(self):
        modules_dir = tempfile.TemporaryDirectory()
        self.addCleanup(modules_dir.cleanup)
        modules = modules_dir.name
        os.makedirs(os.path.join(modules, "bare"))
        with open(os.path.join(modules, "bare", "package.json"), "w") as f:
            json.dump({"name": "bare", "version": "1.0.0"}, f)
        zlib = "/usr/lib/x86_64-linux-gnu/libz.a"
        # A library in the Windows dependency prefix that no package record names, although the
        # prefix sits inside the build tree.
        unrecorded = os.path.join("{work}", "prefix", "lib", "libnew.a")
        cases = [
            ("/opt/nowhere/libmystery.a(mystery.o)\n", [],
             "notices: no installed package owns /opt/nowhere/libmystery.a, which the program is built from\n"),
            (unrecorded + "(new.o)\n", [],
             "notices: no installed package owns %s, which the program is built from\n" % unrecorded),
            ("%s(deflate.o)\n" % zlib, ["bare"],
             "notices: the npm package bare, bundled into the browser app, has no licence file in %s\n"
             % os.path.join(modules, "bare")),
        ]
        for link_map, bundled, message in cases:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as work:
                os.makedirs(os.path.join(work, "prefix", "lib"))
                open(os.path.join(work, "prefix", "lib", "libnew.a"), "w").close()
                self.assertEqual(self.generate(link_map.format(work=work), bundled, modules, work),
                                 (1, message.format(work=work), False))
        # With both notices found, the same parts make a file.
        with open(os.path.join(modules, "bare", "LICENSE"), "w") as f:
            f.write("MIT License\n")
        with tempfile.TemporaryDirectory() as work:
            self.assertEqual(self.generate("%s(deflate.o)\n" % zlib, ["bare"], modules, work), (0, "", True))


if __name__ == "__main__":
    unittest.main(verbosity=2)
