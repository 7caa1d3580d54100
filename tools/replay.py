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
import struct
import subprocess
import sys
import tempfile

NAMES = {
    2: "set exp info", 3: "get exp info", 4: "compute exp info",
    5: "set ocr ui configs", 6: "get ocr ui configs", 7: "load lifetime",
    8: "get lifetime", 9: "set lifetime info", 10: "get lifetime info",
    11: "compute ocr analysis",
    12: "get replicate groups channel selection names",
    13: "load concentration", 14: "get concentration", 15: "set conc info",
    16: "get conc info", 17: "compute psr analysis", 18: "set plot",
    19: "get plot", 20: "compute plot", 21: "set combined plot",
    22: "get combined plot", 23: "compute combined plot",
    24: "export plot as xlsx", 25: "meta load iaf", 26: "meta remove iaf",
    27: "meta export iaf", 28: "meta set info", 29: "meta get info",
    30: "set meta ocr ui configs", 31: "get meta ocr ui configs",
    32: "meta compute analysis", 33: "load qvrk", 34: "load eif",
    35: "load iaf", 36: "export IAF", 37: "load maf", 38: "export MAF",
}
SILENT_ON_SUCCESS = {2, 5, 9, 15, 18, 21, 28, 30}
PROBE_TEXT = "no message index (0) matched"


class Engine:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def send(self, index, payload):
        self.proc.stdin.write(struct.pack("<H", index) + payload.encode() + b"\n")
        self.proc.stdin.flush()

    def read(self):
        head = self.proc.stdout.read(2)
        if len(head) < 2:
            raise SystemExit("the engine closed its output")
        (index,) = struct.unpack("<H", head)
        return index, self.proc.stdout.readline().rstrip(b"\n").decode()

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait()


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


def show(index, payload, limit):
    try:
        text = json.dumps(abbreviate(json.loads(payload), limit), indent=2, ensure_ascii=False)
    except ValueError:
        text = payload
    label = "system error" if index == 1 else NAMES.get(index, "?")
    print("<- [%d] %s" % (index, label))
    print("   " + text.replace("\n", "\n   "))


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
            engine.send(index, payload)
            if index in SILENT_ON_SUCCESS:
                engine.send(0, "{}")
                reply = engine.read()
                if reply[0] == 1 and json.loads(reply[1]).get("err") == PROBE_TEXT:
                    print("<- (stored, no reply)")
                else:
                    failures += 1
                    show(*reply, args.limit)
                    engine.read()  # the probe's own answer
            else:
                reply = engine.read()
                if reply[0] == 1 or json.loads(reply[1]).get("err"):
                    failures += 1
                show(*reply, args.limit)
            print()
    status = engine.close()
    print("engine exited with status %d; %d request(s) failed; files written to %s" % (status, failures, out_dir))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
