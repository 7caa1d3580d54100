#!/usr/bin/env python3
"""Makes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>).

    tests/fuzz/make_corpus.py build/bin/qdp-engine

The seeds come from the examples and from the files the engine writes when
it replays the demo session; they are committed, so that the fuzz phase of
the tests needs neither this script nor a built engine. Run it again when
the file formats or the demo change. Standard library only.
"""

import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")

# Appended to the demo session: a small experiment (the start of the
# lifetime export, short.csv) saved in both forms, and a meta analysis of it
# alone, so that the seeds stay small.
EXTRA_FRAMES = [
    (7, '{"path": "$OUT/short.csv"}'),
    (36, '{"path": "$OUT/small.xlsx"}'),
    (36, '{"path": "$OUT/small.json"}'),
    (26, '{"index": 0}'),
    (26, '{"index": 0}'),
    (26, '{"index": 0}'),
    (25, '{"path": "$OUT/small.json"}'),
    (28, '{"general_note": "One short day", "exp_labels": ["Day 1"], "replicates": null}'),
    (38, '{"path": "$OUT/small-meta.json"}'),
    (38, '{"path": "$OUT/small-meta.xlsx"}'),
]

# Request indexes and the record number the request_decode target gives them.
DECODE_SELECTOR = {2: 0, 5: 1, 7: 2, 9: 3, 13: 4, 15: 5, 12: 6, 18: 7, 19: 8, 20: 9, 21: 10, 22: 11, 23: 12,
                   24: 13, 25: 14, 26: 15, 27: 16, 28: 17, 30: 18, 33: 19, 34: 20, 35: 21, 36: 22, 37: 23, 38: 24}

# Requests the session seeds start from: information, both files, their
# settings and both analyses, so that a later piece of the demo has data.
SESSION_PREFIX_LEN = 30
SESSION_MAX_FRAMES = 64


def demo_frames():
    frames = []
    with open(os.path.join(EXAMPLES, "demo_session.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            index, payload = line.split(" ", 1)
            frames.append((int(index), payload))
    return frames


def frame_bytes(frames, examples, out):
    data = bytearray()
    for index, payload in frames:
        payload = payload.replace("$EXAMPLES", examples).replace("$OUT", out)
        data += struct.pack("<H", index) + payload.encode("utf-8") + b"\n"
    return bytes(data)


def write(target, name, data):
    folder = os.path.join(OUT_DIR, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def packed(workbook_bytes, max_rows=12):
    """The parts of a workbook in the packed form the workbook targets read,
    each sheet cut after its first rows to keep the seed small."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(workbook_bytes)) as z:
        for info in z.infolist():
            body = z.read(info)
            if info.filename.startswith("xl/worksheets/"):
                rows = list(re.finditer(rb"<row[ >].*?</row>", body, re.S))
                if len(rows) > max_rows:
                    body = body[:rows[max_rows].start()] + body[rows[-1].end():]
            out.write(b"==> " + info.filename.encode("utf-8") + b" <==\n" + body + b"\n")
    return out.getvalue()


def head_lines(path, n, crlf=False):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")[:n]
    return (b"\r\n" if crlf else b"\n").join(lines) + (b"\r\n" if crlf else b"\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def json_dictionary():
    """The keys of every record, for the targets that read JSON: the fuzzer
    splices them in instead of having to guess them byte by byte."""
    keys = set()
    for folder, _, files in os.walk(os.path.join(ROOT, "backend")):
        for name in files:
            if name.endswith((".hpp", ".cpp")):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    keys.update(re.findall(r'QDP_F\("([^"]+)"', f.read()))
    lines = ["# Made by make_corpus.py from the record declarations.",
             'null="null"', 'true="true"', 'false="false"', 'empty_object="{}"', 'empty_list="[]"']
    lines += ['key_%d="\\"%s\\":"' % (i, k) for i, k in enumerate(sorted(keys))]
    with open(os.path.join(ROOT, "tests", "fuzz", "json.dict"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    engine = sys.argv[1]
    frames = demo_frames()
    json_dictionary()

    # Sessions: the file names are kept (the target maps them into its
    # scratch folder by name). The first seed is the start of the demo; the
    # others repeat that start and go on with a later piece of it.
    prefix = frames[:SESSION_PREFIX_LEN]
    write("session_fuzz", "demo-00", frame_bytes(prefix, "", ""))
    rest = frames[SESSION_PREFIX_LEN:]
    step = SESSION_MAX_FRAMES - SESSION_PREFIX_LEN
    for k in range(0, len(rest), step):
        write("session_fuzz", "demo-%02d" % (k // step + 1), frame_bytes(prefix + rest[k:k + step], "", ""))
    write("session_fuzz", "broken-index", b"\x02")
    write("session_fuzz", "unknown-index", frame_bytes([(0, "{}"), (39, "{}"), (0x0a0a, "{}")], "", ""))

    # Request payloads, one seed per distinct request of the demo.
    seen = set()
    for index, payload in frames:
        if index not in DECODE_SELECTOR or (index, payload) in seen:
            continue
        seen.add((index, payload))
        n = len([s for s in seen if s[0] == index])
        if n > 3:
            continue
        write("request_decode_fuzz", "req-%02d-%d" % (index, n),
              bytes([DECODE_SELECTOR[index]]) + payload.encode("utf-8"))

    # The CSV files: the start of each example, once with CRLF line ends.
    lifetime = os.path.join(EXAMPLES, "lifetime_export_sample.csv")
    write("lifetime_csv_fuzz", "head-40", head_lines(lifetime, 40))
    write("lifetime_csv_fuzz", "head-12-crlf", head_lines(lifetime, 12, crlf=True))
    conc = os.path.join(EXAMPLES, "concentration_sample.csv")
    write("concentration_csv_fuzz", "sample", read(conc))
    write("concentration_csv_fuzz", "head-10-crlf", head_lines(conc, 10, crlf=True))

    # The files the engine writes when it replays the demo.
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "short.csv"), "wb") as f:
            f.write(head_lines(lifetime, 40))
        stream = frame_bytes(frames + EXTRA_FRAMES, EXAMPLES, tmp)
        subprocess.run([engine], input=stream, stdout=subprocess.DEVNULL, check=True)
        iaf_json = read(os.path.join(tmp, "small.json"))
        maf_json = read(os.path.join(tmp, "small-meta.json"))
        small_iaf = read(os.path.join(tmp, "small.xlsx"))
        maf_xlsx = read(os.path.join(tmp, "small-meta.xlsx"))
        plot = read(os.path.join(tmp, "plot-ocr.xlsx"))

    legacy = read(os.path.join(EXAMPLES, "legacy_profile.xlsx"))
    eif = read(os.path.join(EXAMPLES, "experiment_info.xlsx"))

    write("analysis_json_fuzz", "iaf.json", iaf_json)
    write("analysis_json_fuzz", "maf.json", maf_json)
    write("analysis_xlsx_fuzz", "iaf.xlsx", small_iaf)
    write("analysis_xlsx_fuzz", "maf.xlsx", maf_xlsx)
    # The envelope fills many rows of "Profile": keep them all.
    write("analysis_xlsx_fuzz", "iaf.parts", packed(small_iaf, max_rows=1000))
    write("xlsx_reader_fuzz", "plot.xlsx", plot)
    write("xlsx_reader_fuzz", "eif.xlsx", eif)
    write("xlsx_reader_fuzz", "plot.parts", packed(plot))
    write("xlsx_reader_fuzz", "eif.parts", packed(eif))
    write("legacy_workbook_fuzz", "qvrk.xlsx", legacy)
    write("legacy_workbook_fuzz", "eif.xlsx", eif)
    write("legacy_workbook_fuzz", "qvrk.parts", packed(legacy))
    write("legacy_workbook_fuzz", "eif.parts", packed(eif))


if __name__ == "__main__":
    OUT_DIR = os.path.join(ROOT, "tests", "fuzz", "corpus")
    shutil.rmtree(OUT_DIR, ignore_errors=True)
    main()
