#!/usr/bin/python3
"""Draws plot renders of the engine as PNG and SVG pictures.

    tools/preview.py RENDER.json [RENDER.json ...] [--out DIR]
    tools/preview.py --session examples/demo_session.txt --out DIR

A RENDER.json file holds a compute plot or compute combined plot reply (the
"render" inside it is drawn) or a render on its own; its pictures are named
after the file. With --session the script is replayed through the Python
client (one request per line, as tools/replay.py reads it: $EXAMPLES is the
examples folder, $OUT the folder that keeps the files the session writes,
DIR/files unless --files names another) and every render of a compute plot
(index 20) and compute combined plot (23) reply is drawn, named by plot id
and plot name, such as 06-ocr-ave.png; a plot computed again later in the
session gets -2, -3...

Besides the plot, a render's steady-state table, user-selected window table
and bar plots get pictures of their own (06-ocr-ave-table.png,
06-ocr-ave-bars.png, ...); see python/qdp_client/preview.py for their sizes.
Requests that fail are listed and the replay goes on.
"""
import argparse
import json
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from qdp_client import Engine, EngineError, PlotID  # noqa: E402
from qdp_client import preview  # noqa: E402


def plot_slug(plot_id):
    """File name part of a plot: its id and name, such as 06-ocr-ave."""
    try:
        name = PlotID(plot_id).name.lower().replace("_", "-")
    except ValueError:
        name = "plot"
    return "%02d-%s" % (plot_id, name)


def session_lines(path):
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if line and not line.startswith("#"):
                head, _, payload = line.partition(" ")
                yield lineno, int(head), payload.strip() or "{}"


def replay(script, engine_path, files_dir, log=print):
    """Replays a session script; returns the renders of its plot replies as
    (plot id, render) pairs in session order, and the number of failed
    requests."""
    examples = os.path.join(ROOT, "examples")
    renders, failures = [], 0
    with Engine(engine_path) as engine:
        for lineno, index, text in session_lines(script):
            text = text.replace("$EXAMPLES", examples).replace("$OUT", files_dir)
            try:
                payload = json.loads(text)
                if index == 20:
                    renders.append((payload["id"], engine.compute_plot(payload["id"])))
                elif index == 23:
                    renders.append((payload["id"], engine.compute_combined_plot(payload["id"])))
                else:
                    engine.request(index, payload)
            except EngineError as e:
                failures += 1
                log("line %d: [%d] %s" % (lineno, index, e.text))
            except (ValueError, KeyError) as e:
                failures += 1
                log("line %d: [%d] bad request: %s" % (lineno, index, e))
    return renders, failures


def name_renders(renders):
    """Stems for the renders of a session: plot id and name, with -2, -3...
    for repeated plots."""
    seen = {}
    out = []
    for plot_id, render in renders:
        slug = plot_slug(plot_id)
        seen[slug] = seen.get(slug, 0) + 1
        out.append((slug if seen[slug] == 1 else "%s-%d" % (slug, seen[slug]), plot_id, render))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("renders", nargs="*", help="render JSON files")
    ap.add_argument("--session", help="a session script to replay")
    ap.add_argument("--out", default=".", help="folder of the pictures (default: the current one)")
    ap.add_argument("--files", help="with --session: folder of the files the session writes (default: OUT/files)")
    ap.add_argument("--engine", default=os.environ.get("QDP_ENGINE") or os.path.join(ROOT, "build", "bin", "qdp-engine"))
    ap.add_argument("--format", default="png,svg", help="comma-separated picture formats (default png,svg)")
    ap.add_argument("--jobs", type=int, default=0, help="drawing processes (default: one per core)")
    args = ap.parse_args()
    if bool(args.renders) == bool(args.session):
        ap.error("give either render files or --session")
    formats = tuple(f for f in args.format.split(",") if f)
    os.makedirs(args.out, exist_ok=True)
    started = time.monotonic()

    tasks, labels = [], []
    if args.session:
        files_dir = args.files or os.path.join(args.out, "files")
        os.makedirs(files_dir, exist_ok=True)
        renders, failures = replay(args.session, args.engine, files_dir)
        print("replayed %s: %d plot render(s), %d failed request(s); files the session wrote are in %s"
              % (args.session, len(renders), failures, files_dir))
        for stem, plot_id, render in name_renders(renders):
            tasks.append((render, os.path.join(args.out, stem), formats, True))
            labels.append(stem)
    else:
        for path in args.renders:
            with open(path, encoding="utf-8") as f:
                obj = json.load(f)
            try:
                preview.unwrap(obj)
            except ValueError as e:
                print("%s: the reply holds no render: %s" % (path, e), file=sys.stderr)
                return 1
            stem = os.path.splitext(os.path.basename(path))[0]
            tasks.append((obj, os.path.join(args.out, stem), formats, True))
            labels.append(stem)

    replayed = time.monotonic()
    results = preview.draw_many(tasks, args.jobs or None)
    drawn = time.monotonic()
    count = 0
    for label, pictures in zip(labels, results):
        names = [os.path.basename(p) for pic in pictures for p in pic.paths]
        count += len(names)
        print("%s: %s" % (label, ", ".join(names)))
    print("%d file(s) in %s; drawing took %.2f s%s" % (
        count, os.path.abspath(args.out), drawn - replayed,
        ", the replay %.2f s" % (replayed - started) if args.session else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
