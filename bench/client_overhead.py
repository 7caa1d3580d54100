#!/usr/bin/env python3
"""What the Python client adds to a request, beside the engine's own time.

On one engine, timed in alternating batches so that both meet the same
machine load:
  raw     a prebuilt frame written to the engine's pipe and the reply frame
          read back, nothing decoded: the engine's time plus the pipe's
  client  the same request through the client's method, which encodes the
          payload, decodes the reply into Python values and checks it

Two requests: get exp info (a 1.6 KB reply, the demo's experiment
information) and set ocr ui configs (a silent set request; the client follows
it with the probe and reads the probe's answer, and so does the raw side).

    /usr/bin/python3 bench/client_overhead.py [--engine build/bin/qdp-engine]
"""
import argparse
import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
from qdp_client import Engine  # noqa: E402


def demo_session():
    """The demo's requests as (index, payload) pairs."""
    out = []
    with open(os.path.join(ROOT, "examples", "demo_session.txt"), encoding="utf-8") as f:
        for line in f:
            head, _, payload = line.strip().partition(" ")
            if head.isdigit():
                payload = payload.replace("$EXAMPLES", os.path.join(ROOT, "examples"))
                out.append((int(head), json.loads(payload or "{}")))
    return out


def set_up_ocr_plot(engine):
    """The demo's experiment, lifetimes and OCR plot, computed once."""
    demo = demo_session()
    first = {}
    for index, payload in demo:
        first.setdefault(index, payload)
    engine.set_exp_info(first[2]["info"])
    engine.compute_exp_info()
    engine.load_lifetime(first[7]["path"])
    engine.set_lifetime_info(**next(p for i, p in demo if i == 9 and "inflow_windows" in p))
    engine.compute_ocr_analysis()
    engine.set_plot(5, next(p["plot"] for i, p in demo if i == 18 and p["id"] == 5))


def per_request_us(fn, n):
    start = time.perf_counter_ns()
    for _ in range(n):
        fn()
    return (time.perf_counter_ns() - start) / n / 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=None, help="default: $QDP_ENGINE, else build/bin/qdp-engine")
    ap.add_argument("--batch", type=int, default=2000, help="requests per timed batch")
    ap.add_argument("--rounds", type=int, default=15, help="batches of each kind")
    args = ap.parse_args()

    with Engine(args.engine) as engine:
        set_up_ocr_plot(engine)
        # The same pipe the client uses, written and read without it.
        out, inp = engine._to_engine, engine._from_engine

        def frame(index, payload):
            return index.to_bytes(2, "little") + payload + b"\n"

        def raw_reply(data):
            """Writes prebuilt frames and returns the reply line, undecoded."""
            out.write(data)
            out.flush()
            inp.read(2)
            return inp.readline()

        ui = {"show_inflow_windows": True}
        get_frame = frame(3, b"{}")
        # The set request and its probe in one write, as the client sends them.
        set_frame = frame(5, json.dumps({"ui_configs": ui}).encode()) + frame(0, b"{}")
        plot_frame = frame(20, b'{"id":5}')
        probe_line = b'{"err":"no message index (0) matched"}\n'
        if raw_reply(set_frame) != probe_line:
            raise SystemExit("set ocr ui configs failed")
        replies = {"get exp info": raw_reply(get_frame), "compute plot": raw_reply(plot_frame)}
        plot_bytes = len(replies["compute plot"]) + 2

        # (name, raw, client, requests per batch)
        pairs = [("get exp info", lambda: raw_reply(get_frame), engine.get_exp_info, args.batch),
                 ("set ocr ui configs (silent)", lambda: raw_reply(set_frame),
                  lambda: engine.set_ocr_ui_configs(ui), args.batch),
                 ("compute plot (OCR, %d kB)" % (plot_bytes // 1000), lambda: raw_reply(plot_frame),
                  lambda: engine.compute_plot(5), args.batch // 20)]
        results = {name: ([], []) for name, _, _, _ in pairs}
        for _, raw, cli, n in pairs:
            per_request_us(raw, n // 10)  # warm up
            per_request_us(cli, n // 10)
        for _ in range(args.rounds):
            for name, raw, cli, n in pairs:
                results[name][0].append(per_request_us(raw, n))
                results[name][1].append(per_request_us(cli, n))

        # The one cost the raw side skips entirely: turning the reply into values.
        decode_us = {name: min(per_request_us(lambda: json.loads(line), 200) for _ in range(5))
                     for name, line in replies.items()}

    print("Python %s, %d rounds, medians (min-max over rounds) per request"
          % (sys.version.split()[0], args.rounds))
    print("%-30s %22s %22s %10s" % ("request", "raw frame (us)", "client (us)", "overhead"))
    for name, (raw, cli) in results.items():
        print("%-30s %8.1f (%5.1f-%5.1f) %8.1f (%5.1f-%5.1f) %7.1f us" % (
            name, statistics.median(raw), min(raw), max(raw),
            statistics.median(cli), min(cli), max(cli),
            statistics.median(cli) - statistics.median(raw)))
    for name, line in replies.items():
        print("json.loads of the %s reply alone (%d bytes): %.1f us" % (name, len(line) + 2, decode_us[name]))


if __name__ == "__main__":
    main()
