#!/usr/bin/python3
"""Runs qdp-replay from this checkout (python/qdp_client/replay.py), for those
who have not installed the package: tools/replay.py --help."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))

from qdp_client.replay import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(prog="tools/replay.py"))
