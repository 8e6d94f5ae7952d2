#!/usr/bin/env python3
"""Writes the notices of what a build put into the program: the licence and copyright notice of
every package the program was compiled or linked from, and of every npm package bundled into its
browser app, each taken from the package's own files.

What went in is read from the build itself: the linker's map (every archive member, object and
shared library it took), the compiler's record of the headers each of the program's objects
included (`ninja -t deps`), the files the program embeds, and the browser app build's list of
bundled packages. Each file is traced to the Debian package that installed it (or, for the
Windows libraries built from Debian's source packages, to the record scripts/windows-deps keeps
beside them), and the package's copyright file is its notice. A file that no package owns, or a
package without a licence file, fails the build: a notice would be missing."""
import argparse
import glob
import json
import os
import re
import subprocess
import sys

# The system's own C library and the kernel's headers: the program runs on the system's shared C
# library, whose interface these are.
SYSTEM_PACKAGES = {"libc6", "libc6-dev", "linux-libc-dev", "libcrypt-dev", "libcrypt1"}
# Where a machine-readable copyright file lists files by their path in the source, an installed
# header is found under one of these folders.
INCLUDE_ROOTS = ("/usr/include/", "/usr/x86_64-w64-mingw32/include/")


class MissingNotice(Exception):
    pass


def read_link_map(path):
    """The files the linker took: archives with a member in the program, objects, shared libraries."""
    archives, loaded = set(), set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            member = re.match(r"^(\S+?\.a)\(", line)
            if member:
                archives.add(member.group(1))
            load = re.match(r"^LOAD (\S+)", line)
            if load and not load.group(1).endswith(".a"):
                loaded.add(load.group(1))
    return {"archive": archives, "object": loaded}


def read_header_deps(ninja, build_dir, targets):
    """The files the program's objects were compiled from, by ninja's record of each object."""
    out = subprocess.run([ninja, "-C", build_dir, "-t", "deps"], check=True, capture_output=True, text=True).stdout
    prefixes = tuple("CMakeFiles/%s.dir/" % target for target in targets)
    files, taking = set(), False
    for line in out.splitlines():
        if line and not line.startswith(" "):
            taking = line.startswith(prefixes)
        elif taking and line.strip():
            files.add(line.strip())
    return files


class Packages:
    """Which installed package owns a file: Debian's packages, then the Windows dependency prefix."""

    def __init__(self, deps_prefix):
        self.owner = {}
        for listing in glob.glob("/var/lib/dpkg/info/*.list"):
            package = os.path.basename(listing)[:-len(".list")].split(":")[0]
            with open(listing, encoding="utf-8", errors="replace") as f:
                for line in f:
                    self.owner.setdefault(line.rstrip("\n"), package)
        self.versions = dict(
            line.split(" ", 1) for line in subprocess.run(
                ["dpkg-query", "-W", "-f=${Package} ${Version}\n"], check=True, capture_output=True,
                text=True).stdout.splitlines() if " " in line)
        self.prefix_docs = {}
        self.deps_prefix = os.path.realpath(deps_prefix) if deps_prefix else None
        if self.deps_prefix:
            for record in glob.glob(os.path.join(self.deps_prefix, "share", "doc", "*", "files")):
                package = os.path.basename(os.path.dirname(record))
                with open(record, encoding="utf-8") as f:
                    for line in f:
                        self.owner[os.path.realpath(line.strip())] = package
                self.prefix_docs[package] = os.path.dirname(record)

    def find(self, path):
        for candidate in (path, os.path.realpath(path)):
            for form in (candidate, re.sub(r"^/usr/lib/", "/lib/", candidate), re.sub(r"^/lib/", "/usr/lib/", candidate)):
                if form in self.owner:
                    return self.owner[form]
        return None

    def copyright_file(self, package):
        folder = self.prefix_docs.get(package, os.path.join("/usr/share/doc", package))
        path = os.path.join(folder, "copyright")
        if not os.path.isfile(path):
            raise MissingNotice("%s, which the program is built from, has no copyright file at %s" % (package, path))
        return path

    def kind(self, package):
        return "Debian source package" if package in self.prefix_docs else "Debian package"

    def version(self, package):
        if package in self.prefix_docs:
            with open(os.path.join(self.prefix_docs[package], "version"), encoding="utf-8") as f:
                return f.read().strip()
        return self.versions.get(package, "")


def dep5_paragraphs(text):
    return [p for p in re.split(r"\n[ \t]*\n", text.strip("\n")) if p.strip()]


def field(paragraph, name):
    """A field of a copyright-format paragraph, continuation lines joined."""
    match = re.search(r"^%s:(.*(?:\n[ \t].*)*)" % re.escape(name), paragraph, re.M)
    return match.group(1).strip() if match else None


def glob_regex(pattern):
    return "".join("[^\n]*" if c == "*" else "[^\n]" if c == "?" else re.escape(c) for c in pattern)


def source_paths(header):
    """Where an installed header may sit in its package's source: as installed below the include
    folder, below include/, one folder up (stb's headers), or in Boost's modular sources
    (libs/asio/include/boost/asio/...)."""
    relative = header
    for root in INCLUDE_ROOTS:
        if header.startswith(root):
            relative = header[len(root):]
    parts = relative.split("/")
    forms = {relative, "include/" + relative, "/".join(parts[1:])}
    if parts[0] == "boost" and len(parts) > 1:
        forms.add("libs/%s/include/%s" % (re.sub(r"\.hpp$", "", parts[1]), relative))
    return forms - {""}


def reduce_dep5(text, used_headers):
    """A machine-readable copyright file cut to what covers the headers used: each Files paragraph
    that matches one of them, with its Files field cut to the patterns that match, and the licence
    texts those paragraphs name. Boost's lists every file of Boost and runs to megabytes."""
    paragraphs = dep5_paragraphs(text)
    forms = set()
    for header in used_headers:
        forms |= source_paths(header)
    by_top = {}
    for form in forms:
        by_top.setdefault(form.split("/")[0], []).append(form)
    everything = "\n".join(sorted(forms))
    by_top = {top: "\n".join(sorted(found)) for top, found in by_top.items()}

    def matches(pattern):
        if not re.search(r"[*?]", pattern):
            return pattern in forms
        top = pattern.split("/")[0]
        haystack = everything if re.search(r"[*?]", top) or "/" not in pattern else by_top.get(top, "")
        return re.search(r"^%s$" % glob_regex(pattern), haystack, re.M) is not None

    kept = {0: paragraphs[0]}
    for index, paragraph in enumerate(paragraphs):
        patterns = field(paragraph, "Files")
        if patterns is None:
            continue
        matching = [pattern for pattern in patterns.split() if matches(pattern)]
        if matching:
            rest = re.sub(r"^Files:.*(?:\n[ \t].*)*\n?", "", paragraph, count=1, flags=re.M)
            kept[index] = "Files: %s\n%s" % ("\n ".join(matching), rest)
    names = set()
    for paragraph in kept.values():
        licence = field(paragraph, "License")
        if licence:
            names.update(n for n in re.split(r"\s+(?:and|or)\s+|,\s*", licence.splitlines()[0].strip()) if n)
    for index, paragraph in enumerate(paragraphs):
        if index and field(paragraph, "Files") is None:
            licence = field(paragraph, "License")
            if licence and licence.splitlines()[0].strip() in names:
                kept[index] = paragraph
    return "\n\n".join(kept[i].strip("\n") for i in sorted(kept)) + "\n"


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read().strip("\n") + "\n"


def npm_notices(listing, node_modules):
    """The bundled npm packages, from the browser app build's list, each with its own licence file."""
    with open(listing, encoding="utf-8") as f:
        bundled = json.load(f)
    notices = []
    for name in sorted(bundled):
        folder = os.path.join(node_modules, *name.split("/"))
        with open(os.path.join(folder, "package.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        licences = sorted(n for n in os.listdir(folder) if re.match(r"(?i)^(licen[cs]e|copying)(\.[a-z]+)?$", n))
        if not licences:
            raise MissingNotice("the npm package %s, bundled into the browser app, has no licence file in %s" % (name, folder))
        notices.append(("%s %s (%s)" % (name, manifest.get("version", ""), manifest.get("license", "")),
                        "\n".join(read_text(os.path.join(folder, licence)) for licence in licences)))
    return notices


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--link-map", required=True)
    parser.add_argument("--ninja", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--target", action="append", default=[], help="a target whose objects form the program")
    parser.add_argument("--embedded", action="append", default=[], help="a file the program embeds")
    parser.add_argument("--deps-prefix", default="", help="the Windows dependency prefix of scripts/windows-deps")
    parser.add_argument("--data", action="append", default=[], help="CREDIT=LICENCE: the files of data the program embeds from the repository")
    parser.add_argument("--web-app-packages", required=True)
    parser.add_argument("--node-modules", required=True)
    parser.add_argument("--output", action="append", required=True, help="PATH or PATH=crlf")
    args = parser.parse_args()

    packages = Packages(args.deps_prefix)
    own = tuple(os.path.realpath(d) + os.sep for d in (args.source_dir, args.build_dir))
    used = {}  # package: {kind: set of files}

    def take(path, kind):
        path = os.path.normpath(os.path.join(args.build_dir, path))
        package = packages.find(path)
        if package is None:
            real = os.path.realpath(path)
            # The dependency prefix sits in the build tree, but nothing in it is the program's own.
            outside_prefix = not packages.deps_prefix or not real.startswith(packages.deps_prefix + os.sep)
            if outside_prefix and real.startswith(own):
                return  # the program's own sources and generated files
            raise MissingNotice("no installed package owns %s, which the program is built from" % path)
        if package not in SYSTEM_PACKAGES:
            used.setdefault(package, {}).setdefault(kind, set()).add(path)

    link = read_link_map(args.link_map)
    for path in link["archive"]:
        take(path, "linked statically")
    for path in link["object"]:
        take(path, "shared library" if re.search(r"\.so(\.|$)|\.dll$", path) else "linked statically")
    for path in read_header_deps(args.ninja, args.build_dir, args.target):
        take(path, "headers")
    for path in args.embedded:
        take(path, "embedded")

    sections = {}  # notice text: headings
    for package in sorted(used):
        with open(packages.copyright_file(package), encoding="utf-8", errors="replace") as f:
            text = f.read()
        kinds = used[package]
        if set(kinds) == {"headers"} and text.startswith("Format:"):
            text = reduce_dep5(text, kinds["headers"])
        how = "; ".join("%s: %s" % (kind, ", ".join(sorted(os.path.basename(p) for p in files)))
                        if kind != "headers" else "its headers" for kind, files in sorted(kinds.items()))
        sections.setdefault(text.strip("\n") + "\n", []).append(
            "%s %s %s (%s)" % (packages.kind(package), package, packages.version(package), how))

    rule = "=" * 78
    out = ["%s %s: notices of the works it includes" % (args.name, args.version), "",
           "%s is built from its own sources and from the works below: the libraries compiled" % args.name,
           "into the program, the packages bundled into its browser app and the data it embeds.",
           "Each section names the works and gives their licence and copyright notices as",
           "their own packages carry them.", ""]
    for entry in args.data:
        credit, licence = (read_text(path) for path in entry.split("=", 1))
        out += [rule, credit, rule, "", licence]
    for text, headings in sections.items():
        out += [rule, "\n".join(headings), rule, "", text]
    for heading, text in npm_notices(args.web_app_packages, args.node_modules):
        out += [rule, "npm package " + heading + ", bundled into the browser app", rule, "", text]
    document = "\n".join(out)
    for target in args.output:
        path, _, style = target.partition("=")
        data = document.replace("\n", "\r\n") if style == "crlf" else document
        with open(path + ".part", "w", encoding="utf-8", newline="") as f:
            f.write(data)
        os.replace(path + ".part", path)


if __name__ == "__main__":
    try:
        main()
    except MissingNotice as error:
        sys.exit("notices: %s" % error)
