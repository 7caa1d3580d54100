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
import argparse
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))
from qdp_client import (PROBE_TEXT, SILENT_ON_SUCCESS, Engine, EngineError,  # noqa: E402
                        REQUEST_NAMES as NAMES)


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
    headers = table.get("headers") or []
    rows = table.get("rows") or []
    if not headers and not rows:
        return []
    width = max(len(headers), max((len(r) for r in rows), default=0))
    grid = [list(headers) + [""] * (width - len(headers))] + [list(r) + [""] * (width - len(r)) for r in rows]
    # Trailing columns that nothing fills are left out.
    while width and all(not row[width - 1] for row in grid):
        width -= 1
    sizes = [max(len(row[c].replace("\n", " ")) for row in grid) for c in range(width)]
    out = []
    for i, row in enumerate(grid):
        out.append("  ".join(row[c].replace("\n", " ").ljust(sizes[c]) for c in range(width)).rstrip())
        if i == 0:
            out.append("  ".join("-" * sizes[c] for c in range(width)))
    return out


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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("script")
    ap.add_argument("--engine", default=os.path.join(root, "build", "bin", "qdp-engine"))
    ap.add_argument("--limit", type=int, default=6, help="values shown of a long list")
    args = ap.parse_args()

    out_dir = tempfile.mkdtemp(prefix="qdp-session-")
    engine = Engine(args.engine)
    failures = 0
    try:
        with open(args.script, encoding="utf-8") as f:
            for lineno, line in enumerate(f, 1):
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                head, _, payload = line.partition(" ")
                index = int(head)
                payload = payload.strip() or "{}"
                payload = payload.replace("$EXAMPLES", os.path.join(root, "examples")).replace("$OUT", out_dir)
                shown = payload if len(payload) <= 160 else payload[:157] + "..."
                print("-> [%d] %s %s" % (index, NAMES.get(index, "?"), shown))
                engine.send_frame(index, payload)
                if index in SILENT_ON_SUCCESS:
                    engine.send_frame(0, "{}")
                    reply = engine.read_frame()
                    if reply[0] == 1 and json.loads(reply[1]).get("err") == PROBE_TEXT:
                        print("<- (stored, no reply)")
                    else:
                        failures += 1
                        show(*reply, args.limit)
                        engine.read_frame()  # the probe's own answer
                else:
                    reply = engine.read_frame()
                    if reply[0] == 1 or json.loads(reply[1]).get("err"):
                        failures += 1
                    show(*reply, args.limit)
                    path = json.loads(payload).get("path", "") if index in WORKBOOK_WRITERS else ""
                    if reply[0] == index and not json.loads(reply[1]).get("err") and path.endswith(".xlsx"):
                        print("   wrote " + describe_workbook(path))
                print()
    except EngineError:  # the engine stopped: a broken pipe or the end of its output
        raise SystemExit("the engine closed its output")
    status = engine.close()
    print("engine exited with status %d; %d request(s) failed; files written to %s" % (status, failures, out_dir))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
