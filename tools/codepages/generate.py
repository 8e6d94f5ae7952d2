#!/usr/bin/env python3
"""Writes render/codepage_tables.h: the upper halves (bytes 0x80..0xFF) of the code pages the
renderer decodes.

Source: Python's codecs, which are generated from the published vendor mapping tables, made to
match the renderer's rules where they differ:
  - DOS code pages: the positions listed in DOS_C1 decode to the C1 control of the same number
    (Python leaves them undefined); CP874 is the DOS Thai page, whose 0x80 is the euro sign and
    whose other unassigned positions below 0xA0 are C1 controls.
  - windows-125x follow the WHATWG Encoding Standard's single-byte indexes: every position the
    vendor table leaves empty is the C1 control of that number, except the positions in
    WINDOWS_UNMAPPED, and windows-1255 0xCA is U+05BA.
When written, the output was compared byte by byte with glibc's iconv (equal except CP720,
which iconv lacks, the C1 positions and windows-1255 0xCA) and with a browser's WHATWG
TextDecoder for windows-1250..1258 (equal everywhere).
The encodings and their codec names are cross-checked against encoding.yml (python_encode),
the committed copy beside this script unless another file is given.

Usage: generate.py [path/to/encoding.yml] > render/codepage_tables.h
"""
import codecs
import os
import sys

ENCODING_YML = os.path.join(os.path.dirname(os.path.abspath(__file__)), "encoding.yml")

DOS = ["CP437", "CP720", "CP737", "CP775", "CP850", "CP852", "CP855", "CP857", "CP858",
       "CP860", "CP861", "CP862", "CP863", "CP864", "CP865", "CP866", "CP869", "CP874"]
WINDOWS = ["CP1250", "CP1251", "CP1252", "CP1253", "CP1254", "CP1255", "CP1256", "CP1257",
           "CP1258"]

# Undefined bytes of the DOS pages (no character at all).
DOS_UNDEFINED = {
    "CP857": [0xD5, 0xE7, 0xF2],
    "CP864": [0xA6, 0xA7, 0xFF],
    "CP874": list(range(0xDB, 0xDF)) + list(range(0xFC, 0x100)),
}
# Bytes of the DOS pages that decode to the C1 control of the same number.
DOS_C1 = {
    "CP720": [0x80, 0x81, 0x84, 0x86, 0x8D, 0x8E, 0x8F, 0x90],
    "CP864": [0x9B, 0x9C, 0x9F],
    "CP869": list(range(0x80, 0x86)) + [0x87, 0x93, 0x94],
    "CP874": list(range(0x81, 0x85)) + list(range(0x86, 0x91)) + list(range(0x98, 0xA0)),
}
# Other bytes that the DOS page tables fix.
DOS_FIXED = {
    "CP874": {0x80: 0x20AC},
}
# Bytes the WHATWG indexes leave unmapped (decoder error).
WINDOWS_UNMAPPED = {
    "CP1253": [0xAA, 0xD2, 0xFF],
    "CP1255": list(range(0xD9, 0xE0)) + [0xFB, 0xFC, 0xFF],
    "CP1257": [0xA1, 0xA5],
}
WINDOWS_FIXED = {
    "CP1255": {0xCA: 0x05BA},
}


def codec_table(name):
    table = []
    for b in range(0x80, 0x100):
        try:
            s = bytes([b]).decode(name.lower())
        except UnicodeDecodeError:
            table.append(None)
            continue
        if len(s) != 1:
            raise SystemExit(f"{name} 0x{b:02X} decodes to {len(s)} characters")
        table.append(ord(s))
    return table


def dos_table(name):
    table = codec_table(name)
    undefined = set(DOS_UNDEFINED.get(name, []))
    c1 = set(DOS_C1.get(name, []))
    fixed = DOS_FIXED.get(name, {})
    for i, b in enumerate(range(0x80, 0x100)):
        if b in undefined:
            table[i] = None
        elif b in c1:
            table[i] = b
        elif b in fixed:
            table[i] = fixed[b]
        elif table[i] is None:
            raise SystemExit(f"{name} 0x{b:02X} is undefined in the codec and not listed")
        elif 0x80 <= table[i] <= 0x9F:
            raise SystemExit(f"{name} 0x{b:02X} is a C1 control in the codec but not listed")
    return table


def windows_table(name):
    table = codec_table(name)
    unmapped = set(WINDOWS_UNMAPPED.get(name, []))
    fixed = WINDOWS_FIXED.get(name, {})
    for i, b in enumerate(range(0x80, 0x100)):
        if b in unmapped:
            table[i] = None
        elif b in fixed:
            table[i] = fixed[b]
        elif table[i] is None:
            if b > 0x9F:
                raise SystemExit(f"{name} 0x{b:02X} is undefined in the codec above the C1 range")
            table[i] = b
    return table


def check_encoding_yml(path):
    # The data file is simple YAML: a top-level name, then indented "key: value" lines.
    current = None
    codecs_of = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip() or line.startswith("---"):
                continue
            if not line.startswith(" "):
                current = line.split(":", 1)[0].strip()
            elif current and line.strip().startswith("python_encode:"):
                codecs_of[current] = line.split(":", 1)[1].strip()
    for name in DOS + WINDOWS:
        codec = codecs_of.get(name)
        if codec != name.lower():
            raise SystemExit(f"{path}: {name} has python_encode {codec!r}, expected {name.lower()!r}")
        codecs.lookup(codec)


def main():
    check_encoding_yml(sys.argv[1] if len(sys.argv) > 1 else ENCODING_YML)
    out = []
    out.append("#pragma once")
    out.append("// Generated by tools/codepages/generate.py; do not edit.")
    out.append("// Upper halves (bytes 0x80..0xFF) of the DOS code pages, from the published vendor")
    out.append("// mapping tables, and of windows-1250..1258, from the WHATWG Encoding Standard's")
    out.append("// single-byte indexes. 0 marks a byte the encoding leaves undefined (no upper-half")
    out.append("// byte stands for U+0000).")
    out.append("#include <array>")
    out.append("#include <cstdint>")
    out.append("")
    out.append("namespace kestrove::render::codepage_tables {")
    out.append("")
    out.append("using UpperHalf = std::array<std::uint16_t, 128>;")
    out.append("")
    names = []
    for name in DOS + WINDOWS:
        table = dos_table(name) if name in DOS else windows_table(name)
        for v in table:
            if v is not None and (v == 0 or v > 0xFFFF):
                raise SystemExit(f"{name}: character U+{v:04X} does not fit the table")
        ident = "k" + name.capitalize()
        names.append(ident)
        out.append(f"// {name}")
        out.append(f"inline constexpr UpperHalf {ident} = {{")
        for row in range(0, 128, 8):
            cells = ", ".join(f"0x{(v or 0):04X}" for v in table[row:row + 8])
            out.append(f"    {cells},  // 0x{0x80 + row:02X}")
        out.append("};")
        out.append("")
    out.append("// In the order of render::Encoding.")
    out.append(f"inline constexpr std::array<const UpperHalf*, {len(names)}> kAll = {{")
    for i in range(0, len(names), 6):
        out.append("    " + ", ".join(f"&{n}" for n in names[i:i + 6]) + ",")
    out.append("};")
    out.append("")
    out.append("}  // namespace kestrove::render::codepage_tables")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
