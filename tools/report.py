#!/usr/bin/python3
"""Runs qdp-report from this checkout (python/qdp_client/report.py), for those
who have not installed the package: tools/report.py --help."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))

from qdp_client.report import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(prog="tools/report.py"))
