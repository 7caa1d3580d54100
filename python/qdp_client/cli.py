"""What the commands share on their command lines: finding the engine and
telling when the pictures cannot be drawn, both as usage errors (exit 2)."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Sequence

from .engine import find_engine
from .errors import EngineNotFound

__all__ = ["engine_path", "matplotlib_missing", "need_matplotlib", "preview"]


def engine_path(parser: argparse.ArgumentParser, explicit: str | None) -> str:
    """The engine a command runs (--engine, else find_engine()'s search);
    a usage error when there is none, or it is no program."""
    try:
        path = find_engine(explicit)
    except EngineNotFound as e:
        parser.error("%s: give --engine or set QDP_ENGINE" % e)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        parser.error("no engine at %s (give --engine or set QDP_ENGINE)" % path)
    return path


def matplotlib_missing() -> str:
    """"" when matplotlib loads, else why not."""
    try:
        import matplotlib  # noqa: F401  (only whether it loads)
    except ImportError as e:
        return str(e)
    return ""


def need_matplotlib(parser: argparse.ArgumentParser, what: str, instead: str = "") -> None:
    """A usage error naming the package to install when `what` (the
    pictures...) needs matplotlib and it is missing."""
    missing = matplotlib_missing()
    if missing:
        parser.error("%s need matplotlib (%s): install python3-matplotlib (or the package's [pictures] extra)%s"
                     % (what, missing, instead))


def preview(argv: Sequence[str] | None = None, prog: str = "qdp-preview") -> int:
    """qdp-preview, which draws and so needs matplotlib before anything."""
    missing = matplotlib_missing()
    if missing:
        print("%s: the previews need matplotlib (%s): install python3-matplotlib (or the package's [pictures] "
              "extra)" % (prog, missing), file=sys.stderr)
        return 2
    from .preview import main

    return main(argv, prog)
