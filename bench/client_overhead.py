#!/usr/bin/env python3
"""What the Python client adds to a request, beside the engine's own time.

On one engine, timed in alternating batches so that both meet the same
machine load:
  raw     a prebuilt frame written to the engine's pipe and the reply frame
          read back, nothing decoded: the engine's time plus the pipe's
  client  the same request through the client's method, which encodes the
          payload, decodes the reply into Python values and checks it
  relay   the same request through Engine.exchange, as a relay sends it:
          the body as given, the reply's bytes undecoded (a silent set
          request still with its probe)

Two requests: get exp info (a 1.6 KB reply, the demo's experiment
information) and set ocr ui configs (a silent set request; the client follows
it with the probe and reads the probe's answer, and so does the raw side).

    /usr/bin/python3 bench/client_overhead.py [--engine build/bin/qdp-engine]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
from qdp_client import Engine, find_engine  # noqa: E402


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


def ocr_plot_requests():
    """The requests that load the demo's experiment and lifetimes and set its
    OCR plot, as (index, payload) pairs."""
    demo = demo_session()
    first = {}
    for index, payload in demo:
        first.setdefault(index, payload)
    return [(2, {"info": first[2]["info"]}), (4, {}), (7, {"path": first[7]["path"]}),
            (9, next(p for i, p in demo if i == 9 and "inflow_windows" in p)), (11, {}),
            (18, next(p for i, p in demo if i == 18 and p["id"] == 5))]


def per_request_us(fn, n):
    start = time.perf_counter_ns()
    for _ in range(n):
        fn()
    return (time.perf_counter_ns() - start) / n / 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=None, help="default: as the client finds it ($QDP_ENGINE, PATH, build/bin)")
    ap.add_argument("--batch", type=int, default=2000, help="requests per timed batch")
    ap.add_argument("--rounds", type=int, default=15, help="batches of each kind")
    args = ap.parse_args()

    path = find_engine(args.engine)
    # A second engine, its pipe written and read directly.
    raw_engine = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=1 << 16)
    out, inp = raw_engine.stdin, raw_engine.stdout

    def frame(index, payload):
        return index.to_bytes(2, "little") + payload + b"\n"

    def raw_reply(data):
        """Writes prebuilt frames and returns the reply line, undecoded."""
        out.write(data)
        out.flush()
        inp.read(2)
        return inp.readline()

    probe = frame(0, b"{}")
    probe_line = b'{"err":"no message index (0) matched"}\n'
    with Engine(path) as engine:
        # Both engines in the same state: the demo's experiment, lifetimes and OCR plot.
        for index, payload in ocr_plot_requests():
            engine.request(index, payload)
            body = frame(index, json.dumps(payload).encode())
            line = raw_reply(body + probe) if index in (2, 9, 18) else raw_reply(body)
            if json.loads(line).get("err") not in (None, "", "no message index (0) matched"):
                raise SystemExit("setting up the raw engine failed: %s" % line)

        ui = {"show_inflow_windows": True}
        ui_body = json.dumps({"ui_configs": ui}).encode()
        get_frame = frame(3, b"{}")
        # The set request and its probe in one write, as the client sends them.
        set_frame = frame(5, ui_body) + probe
        plot_frame = frame(20, b'{"id":5}')
        if raw_reply(set_frame) != probe_line:
            raise SystemExit("set ocr ui configs failed")
        replies = {"get exp info": raw_reply(get_frame), "compute plot": raw_reply(plot_frame)}
        plot_bytes = len(replies["compute plot"]) + 2

        # (name, raw, client, relay, requests per batch)
        pairs = [("get exp info", lambda: raw_reply(get_frame), engine.get_exp_info,
                  lambda: engine.exchange(3, b"{}"), args.batch),
                 ("set ocr ui configs (silent)", lambda: raw_reply(set_frame),
                  lambda: engine.set_ocr_ui_configs(ui), lambda: engine.exchange(5, ui_body), args.batch),
                 ("compute plot (OCR, %d kB)" % (plot_bytes // 1000), lambda: raw_reply(plot_frame),
                  lambda: engine.compute_plot(5), lambda: engine.exchange(20, b'{"id":5}'), args.batch // 20)]
        results = {name: ([], [], []) for name, _, _, _, _ in pairs}
        for _, raw, cli, rel, n in pairs:
            for fn in (raw, cli, rel):
                per_request_us(fn, n // 10)  # warm up
        for _ in range(args.rounds):
            for name, raw, cli, rel, n in pairs:
                for kind, fn in enumerate((raw, cli, rel)):
                    results[name][kind].append(per_request_us(fn, n))

        # The one cost the raw side skips entirely: turning the reply into values.
        decode_us = {name: min(per_request_us(lambda: json.loads(line), 200) for _ in range(5))
                     for name, line in replies.items()}
    out.close()
    raw_engine.wait()

    print("Python %s, %d rounds, medians (min-max over rounds) per request"
          % (sys.version.split()[0], args.rounds))
    print("%-30s %22s %22s %22s %10s" % ("request", "raw frame (us)", "client (us)", "relay exchange (us)",
                                          "overhead"))
    for name, (raw, cli, rel) in results.items():
        print("%-30s %8.1f (%5.1f-%5.1f) %8.1f (%5.1f-%5.1f) %8.1f (%5.1f-%5.1f) %7.1f us" % (
            name, statistics.median(raw), min(raw), max(raw),
            statistics.median(cli), min(cli), max(cli),
            statistics.median(rel), min(rel), max(rel),
            statistics.median(cli) - statistics.median(raw)))
    for name, line in replies.items():
        print("json.loads of the %s reply alone (%d bytes): %.1f us" % (name, len(line) + 2, decode_us[name]))


if __name__ == "__main__":
    main()
