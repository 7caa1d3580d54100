"""What the engine tests share: the paths, the engine, and one replay of the
demo session per test process (its renders and the analysis files it
saves), however many test modules ask for it."""

import atexit
import os
import shutil
import tempfile

from qdp_client.replay import replay_renders

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")
DEMO_SCRIPT = os.path.join(EXAMPLES, "demo_session.txt")
ENGINE = os.environ.get("QDP_ENGINE", os.path.join(ROOT, "build", "bin", "qdp-engine"))


class Demo:
    """The demo session, replayed: `files` is the folder of the analysis
    files it saves (demo.json, demo-2.xlsx, demo-meta.xlsx...), `renders`
    its plot replies as (plot id, render) pairs in session order, `last`
    the last render of each plot id, `failures` its failed requests (a few
    on purpose)."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="qdp-demo-replay-")
        atexit.register(shutil.rmtree, self.work, True)
        self.files = os.path.join(self.work, "files")
        os.makedirs(self.files)
        self.renders, self.failures = replay_renders(DEMO_SCRIPT, ENGINE, self.files, EXAMPLES, log=lambda *_: None)
        self.last = dict(self.renders)


_demo = None


def demo():
    """The replay of the demo session, made on first use."""
    global _demo
    if _demo is None:
        _demo = Demo()
    return _demo
