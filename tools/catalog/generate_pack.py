#!/usr/bin/env python3
"""Writes the built-in printer profile pack from profiles.tsv and code-pages.json.

Usage: generate_pack.py [OUTPUT]   (default: profiles.json beside this script; "-" for stdout)

Each profile carries the SHA-256 of its canonical form: compact JSON in the fixed key order
below, numbers in plain decimal, code pages in ascending numeric order, non-ASCII unescaped.
"""
import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

BARCODES = [
    "upc_a", "upc_e", "ean_13", "ean_8", "code_39", "itf", "codabar", "code_93", "code_128",
    "gs1_128", "gs1_databar_omnidirectional", "gs1_databar_truncated", "gs1_databar_limited",
    "gs1_databar_expanded", "code_128_auto",
]
BARCODE_SETS = {
    "none": ([], []),
    "std": (BARCODES[:7], BARCODES[:9]),
    "all": (BARCODES[:7], BARCODES[:]),
}
FEATURE_LETTERS = [
    ("C", "bitImageColumn"), ("R", "bitImageRaster"), ("G", "graphics"), ("F", "paperFullCut"),
    ("P", "paperPartCut"), ("D", "pulseStandard"), ("Q", "qrCode"),
]
SOURCES = {"upstream", "upstream_default", "reference"}

# The reference printer is ours, not imported: code pages 0..26.
REFERENCE_CODE_PAGES = [
    "CP437", "CP720", "CP737", "CP775", "CP850", "CP852", "CP855", "CP857", "CP858", "CP860",
    "CP861", "CP862", "CP863", "CP864", "CP865", "CP866", "CP869", "CP874", "CP1250", "CP1251",
    "CP1252", "CP1253", "CP1254", "CP1255", "CP1256", "CP1257", "CP1258",
]
REFERENCE_CUTTER_DOTS = 80

DEFAULT_COMMANDS = ["apply", "apply", "feed", "feed", "feed", "feed"]
# NT-5890K was calibrated against the real printer.
CALIBRATED = {
    "NT-5890K": {
        "pitch": 1,
        "commands": ["ignored", "ignored", "ignored", "ignored", "feed", "ignored"],
    },
}
COMMAND_KEYS = [
    "esc_backslash_negative", "esc_dollar_after_printable_data", "esc_j", "gs_v_0_following_lf",
    "gs_v_function_b_full", "gs_v_function_b_partial",
]


def fail(message):
    sys.exit("generate_pack.py: " + message)


def read_rows():
    rows = []
    with open(os.path.join(HERE, "profiles.tsv"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cells = line.split("\t")
            if len(cells) != 12:
                fail(f"profiles.tsv:{number}: expected 12 cells, got {len(cells)}")
            rows.append(cells)
    return rows


def build_profile(cells, imported_pages):
    (pid, vendor, model, source, paper, width, dpi, font_a, font_b, features, barcodes,
     page_count) = cells
    if source not in SOURCES:
        fail(f"{pid}: unknown source {source}")
    dpi = int(dpi)
    if pid == "REFERENCE":
        pages = {str(n): name for n, name in enumerate(REFERENCE_CODE_PAGES)}
    else:
        if pid not in imported_pages:
            fail(f"{pid}: no code page table in code-pages.json")
        pages = dict(sorted(imported_pages[pid].items(), key=lambda kv: int(kv[0])))
    if len(pages) != int(page_count):
        fail(f"{pid}: {len(pages)} code pages, the table says {page_count}")
    letters = set(features) - {"-"}
    if letters - {letter for letter, _ in FEATURE_LETTERS}:
        fail(f"{pid}: unknown feature letters {features}")
    function_a, function_b = BARCODE_SETS[barcodes]
    calibrated = CALIBRATED.get(pid, {})
    flags = {name: letter in letters for letter, name in FEATURE_LETTERS}
    has_cutter = flags["paperFullCut"] or flags["paperPartCut"]

    profile = {
        "schema_version": 1,
        "id": pid,
        "source": {"type": source},
        "geometry": {"printable_width_dots": int(width), "dpi_x": dpi, "dpi_y": dpi},
        "cutter": {"print_head_to_cutter_dots": REFERENCE_CUTTER_DOTS} if has_cutter else None,
        "motion": {"horizontal_units_per_inch": dpi, "vertical_units_per_inch": dpi},
        "column_bit_image": {"eight_dot_vertical_pitch_dots": calibrated.get("pitch", 3)},
        "commands": dict(zip(COMMAND_KEYS, calibrated.get("commands", DEFAULT_COMMANDS))),
        "defaults": {
            "line_spacing_dots": 30,
            "code_page": 0,
            "international_character_set": 0,
            "carriage_return": "ignored",
        },
        "fonts": {
            "a": {"cell_width_dots": int(font_a), "cell_height_dots": 24, "baseline_dots": 20},
            "b": {"cell_width_dots": int(font_b), "cell_height_dots": 17, "baseline_dots": 14},
        },
        "features": {
            "barcodes": {"function_a": list(function_a), "function_b": list(function_b)},
            **flags,
        },
        "code_pages": pages,
        "vendor": vendor,
        "model": model,
        "paper_width_tenths_mm": int(paper),
    }
    canonical = json.dumps(profile, ensure_ascii=False, separators=(",", ":"))
    profile["canonical_profile_sha256"] = hashlib.sha256(canonical.encode("utf-8")).hexdigest()
    return profile


def build_pack():
    with open(os.path.join(HERE, "code-pages.json"), encoding="utf-8") as f:
        imported_pages = json.load(f)
    rows = read_rows()
    ids = [cells[0] for cells in rows]
    if len(set(ids)) != len(ids):
        fail("duplicate profile ids")
    imported = set(imported_pages)
    if imported != set(ids) - {"REFERENCE"}:
        fail("code-pages.json and profiles.tsv name different profiles")
    # Ids in byte order, as the catalog keeps them.
    rows.sort(key=lambda cells: cells[0].encode("utf-8"))
    pack = {
        "schema_version": 1,
        "profiles": {cells[0]: build_profile(cells, imported_pages) for cells in rows},
    }
    # No final line break: the pack is exactly the JSON text.
    return json.dumps(pack, ensure_ascii=False, indent=2)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "profiles.json")
    text = build_pack().encode("utf-8")
    if output == "-":
        sys.stdout.buffer.write(text)
    else:
        with open(output, "wb") as f:
            f.write(text)


if __name__ == "__main__":
    main()
