#!/usr/bin/env python3
"""Replays a session script against the engine and prints every exchange.

A script holds one request per line: the message index, a blank, and the JSON
payload (omitted payloads are sent as {}). Blank lines and lines starting with
# are skipped. In payloads, $EXAMPLES stands for the examples folder and $OUT
for a scratch folder that exists for the length of the session.

    python3 tools/replay.py examples/demo_session.txt [--engine build/bin/qdp-engine]

Requests that store settings answer nothing when they succeed. To tell a
silent success from a failure, the replayer follows each of them with a probe
(index 0, which the engine answers with a known error) and reads up to it.
"""
from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
from typing import Any, Callable, Iterator, Sequence

from . import cli
from .engine import REQUEST_NAMES as NAMES, SILENT_ON_SUCCESS, Engine
from .errors import EngineError
from .plots import FAMILIES, PlotID, table_text

__all__ = ["main", "name_renders", "replay_renders", "session_lines"]


def session_lines(path: str) -> Iterator[tuple[int, int, str]]:
    """The requests of a session script as (line number, index, payload
    text) triples."""
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if line and not line.startswith("#"):
                head, _, payload = line.partition(" ")
                yield lineno, int(head), payload.strip() or "{}"


def _expand(text: str, examples: str, out: str) -> str:
    return text.replace("$EXAMPLES", examples).replace("$OUT", out)


def replay_renders(script: str, engine_path: str | None, files_dir: str, examples: str | None = None,
                   log: Callable[[str], Any] = print) -> tuple[list[tuple[int, Any]], int]:
    """Replays a session script through the client; returns the renders of
    its compute plot (20) and compute combined plot (23) replies as (plot
    id, render) pairs in session order, and the number of failed requests
    (each told to `log`)."""
    examples = examples or os.path.dirname(os.path.abspath(script))
    renders, failures = [], 0
    with Engine(engine_path) as engine:
        for lineno, index, text in session_lines(script):
            try:
                payload = json.loads(_expand(text, examples, files_dir))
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


def plot_slug(plot_id: int) -> str:
    """File name part of a plot: its id and name, such as 06-ocr-ave."""
    try:
        return FAMILIES[PlotID(plot_id)].slug
    except ValueError:
        return "%02d-plot" % plot_id


def name_renders(renders: list[tuple[int, Any]]) -> list[tuple[str, int, Any]]:
    """Stems for the renders of a session: plot id and name, with -2, -3...
    for repeated plots."""
    seen: dict[str, int] = {}
    out = []
    for plot_id, render in renders:
        slug = plot_slug(plot_id)
        seen[slug] = seen.get(slug, 0) + 1
        out.append((slug if seen[slug] == 1 else "%s-%d" % (slug, seen[slug]), plot_id, render))
    return out


def abbreviate(value, limit):
    """Long lists of numbers print as their first values and a count."""
    if isinstance(value, list):
        if len(value) > limit and all(isinstance(v, (int, float)) or v is None for v in value):
            return value[:limit] + ["... %d values in all" % len(value)]
        if len(value) > limit and all(isinstance(v, list) for v in value):
            return [abbreviate(v, limit) for v in value[:limit]] + ["... %d lists in all" % len(value)]
        return [abbreviate(v, limit) for v in value]
    if isinstance(value, dict):
        return {k: abbreviate(v, limit) for k, v in value.items()}
    return value


def fmt_num(v):
    return "auto" if v is None else ("%g" % v)


def table_lines(table):
    """A text table, columns padded to their widest cell."""
    return table_text(table)


def bar_lines(bars):
    if not bars or not bars.get("data"):
        return []
    cats = [c.replace("\n", " ") for c in bars.get("categories") or []]
    out = ["bars (%s): %s" % (bars.get("y_label") or "no label", ", ".join(cats))]
    errs = bars.get("error_bars") or []
    labels = bars.get("labels") or []
    for g, name in enumerate(bars.get("group_names") or []):
        vals = bars["data"][g] if g < len(bars["data"]) else []
        e = errs[g] if g < len(errs) else []
        lab = labels[g] if g < len(labels) else []
        # The value as printed on the bar, and its error bar when drawn.
        cells = ["%s%s" % (lab[i] if i < len(lab) and lab[i] else "%.4g" % v,
                           (" ± %.3g" % e[i]) if i < len(e) else "") for i, v in enumerate(vals)]
        out.append("  %s: %s" % (name.replace("\n", " "), "; ".join(cells)))
    return out


def render_lines(r):
    """What a scientist would read off a drawn plot, instead of raw arrays."""
    out = []
    times = r.get("times") or []
    span = "%d to %d (%d points)" % (times[0], times[-1], len(times)) if times else "none"
    out.append("x: %s, times %s, limits %s to %s" % (r.get("x_label") or "-", span,
               fmt_num(r["x_limits"]["bottom"]), fmt_num(r["x_limits"]["top"])))
    out.append("y: %s, limits %s to %s" % (r.get("y_label") or "-", fmt_num(r["y_limits"]["bottom"]),
               fmt_num(r["y_limits"]["top"])))
    chans = r.get("channels") or []
    names = r.get("line_names") or []
    colors = r.get("colors") or []
    vis = r.get("visibilities") or []
    errs = r.get("error_bars") or []
    for i, ch in enumerate(chans):
        name = names[i] if i < len(names) else "line %d" % (i + 1)
        shown = "" if i >= len(vis) or vis[i] else ", hidden"
        if ch:
            data = "%d values, first %g, last %g, min %g, max %g" % (len(ch), ch[0], ch[-1], min(ch), max(ch))
        else:
            data = "no data"
        err = ", error bars" if i < len(errs) and errs[i] else ""
        out.append("line %s [%s%s]: %s%s" % (name, colors[i] if i < len(colors) else "?", shown, data, err))
    if r.get("vlines") is not None:
        out.append("vertical lines at %s" % ", ".join(str(v) for v in r["vlines"]))
    heads = r.get("headers") or []
    if heads:
        pos = r.get("header_x_positions") or []
        out.append("headers: %s" % ", ".join("%s @ %d" % (h.replace("\n", " "), p) for h, p in zip(heads, pos)))
    if r.get("legend_description"):
        out.append("legend: %s" % " | ".join(l for l in r["legend_description"].split("\n") if l))
    out.append("figure %gx%g at %d dpi" % (r.get("figure_width", 0), r.get("figure_height", 0),
               r.get("figure_dpi", 0)))
    out += table_lines(r.get("ss_table") or {})
    out += bar_lines(r.get("grouped_bar_plot_render"))
    custom = r.get("custom_ave_pts_render")
    if custom:
        out.append("user-selected windows:")
        out += table_lines(custom.get("ss_table") or {})
        out += bar_lines(custom.get("grouped_bar_plot_render"))
    return out


def show(index, payload, limit):
    label = "system error" if index == 1 else NAMES.get(index, "?")
    print("<- [%d] %s" % (index, label))
    try:
        value = json.loads(payload)
    except ValueError:
        print("   " + payload)
        return
    render = value.get("render") if isinstance(value, dict) else None
    if render:
        lines = ["err: %s" % json.dumps(value.get("err", ""), ensure_ascii=False)]
        if "top" in render and "bottom" in render:
            for half in ("top", "bottom"):
                lines.append("%s plot:" % half)
                lines += ["  " + l for l in render_lines(render[half])]
        else:
            lines += render_lines(render)
        print("   " + "\n   ".join(lines))
        return
    text = json.dumps(abbreviate(value, limit), indent=2, ensure_ascii=False)
    print("   " + text.replace("\n", "\n   "))


WORKBOOK_WRITERS = {24, 27, 36, 38}


def describe_workbook(path):
    """The sheets of a written workbook, each with its rows and widest row."""
    import re
    import zipfile
    try:
        with zipfile.ZipFile(path) as z:
            names = re.findall(r'<sheet name="([^"]*)"', z.read("xl/workbook.xml").decode())
            parts = []
            for i, name in enumerate(names, 1):
                xml = z.read("xl/worksheets/sheet%d.xml" % i).decode()
                rows = re.findall(r"<row [^>]*>(.*?)</row>", xml, re.S)
                cols = max((r.count("<c ") for r in rows), default=0)
                parts.append("%s (%d x %d)" % (name, len(rows), cols))
    except (OSError, KeyError, zipfile.BadZipFile) as e:
        return "cannot read %s: %s" % (os.path.basename(path), e)
    return "%s: %s" % (os.path.basename(path), ", ".join(parts))


def main(argv: Sequence[str] | None = None, prog: str = "qdp-replay") -> int:
    ap = argparse.ArgumentParser(prog=prog, description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("script")
    ap.add_argument("--engine", default=None, help="the engine (default: $QDP_ENGINE, else qdp-engine on the search "
                    "path, else build/bin/qdp-engine of the checkout the client runs from)")
    ap.add_argument("--examples", default=None, help="the folder $EXAMPLES stands for (default: the script's)")
    ap.add_argument("--limit", type=int, default=6, help="values shown of a long list")
    args = ap.parse_args(argv)
    engine_path = cli.engine_path(ap, args.engine)
    examples = args.examples or os.path.dirname(os.path.abspath(args.script))

    out_dir = tempfile.mkdtemp(prefix="qdp-session-")
    try:
        engine = Engine(engine_path)
    except (OSError, EngineError) as e:
        print("%s: %s" % (prog, e), file=sys.stderr)
        return 1
    failures = 0
    try:
        for lineno, index, payload in session_lines(args.script):
            payload = _expand(payload, examples, out_dir)
            shown = payload if len(payload) <= 160 else payload[:157] + "..."
            print("-> [%d] %s %s" % (index, NAMES.get(index, "?"), shown))
            reply_index, line = engine.exchange(index, payload.encode())
            reply = (reply_index, line.decode())
            if index in SILENT_ON_SUCCESS and reply_index == index and line == b"{}":
                print("<- (stored, no reply)")
            else:
                if reply_index == 1 or json.loads(reply[1]).get("err"):
                    failures += 1
                show(*reply, args.limit)
                path = json.loads(payload).get("path", "") if index in WORKBOOK_WRITERS else ""
                if reply_index == index and not json.loads(reply[1]).get("err") and path.endswith(".xlsx"):
                    print("   wrote " + describe_workbook(path))
            print()
    except EngineError:  # the engine stopped: a broken pipe or the end of its output
        print("%s: the engine closed its output" % prog, file=sys.stderr)
        return 1
    status = engine.close()
    print("engine exited with status %d; %d request(s) failed; files written to %s" % (status, failures, out_dir))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
