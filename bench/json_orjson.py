#!/usr/bin/env python3
"""The reference for bench/json_codec_bench: orjson doing the same document.

    python3 bench/json_orjson.py encode|decode <file> <reps>
"""
import resource
import sys
import time

import orjson

mode, path, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, "rb") as f:
    text = f.read()
mb = len(text) / 1e6
best = float("inf")
if mode == "encode":
    doc = orjson.loads(text)
    for _ in range(reps):
        t0 = time.perf_counter()
        out = orjson.dumps(doc)
        best = min(best, time.perf_counter() - t0)
        del out
else:
    for _ in range(reps):
        t0 = time.perf_counter()
        doc = orjson.loads(text)
        best = min(best, time.perf_counter() - t0)
        del doc
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print("orjson %s    %8.1f MB  best %8.2f ms  %8.1f MB/s  peak RSS %7.1f MiB (orjson %s)"
      % (mode.ljust(6), mb, best * 1e3, mb / best, peak, orjson.__version__))
