#!/usr/bin/python3
"""Runs qdp-replay from this checkout (python/qdp_client), for those who have
not installed the package, with the engine built here unless QDP_ENGINE or
--engine names another: tools/replay.py --help."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
if os.access(os.path.join(ROOT, "build", "bin", "qdp-engine"), os.X_OK):
    os.environ.setdefault("QDP_ENGINE", os.path.join(ROOT, "build", "bin", "qdp-engine"))

from qdp_client.replay import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(prog="tools/replay.py"))
