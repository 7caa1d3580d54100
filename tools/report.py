#!/usr/bin/python3
"""Writes a report of an analysis file: a folder with an index.html that shows
every plot of the file, with its tables, as a plain page that any browser
opens from disk (relative links, no scripts).

    tools/report.py ANALYSIS_FILE --out DIR

ANALYSIS_FILE is an individual analysis file (IAF) or a meta analysis file
(MAF), as a workbook (.xlsx) or as JSON. The work is done by
python/qdp_client/report.py, which qdp-analyse uses too.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from qdp_client.report import *  # noqa: E402,F401,F403
from qdp_client.report import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(prog="tools/report.py"))
