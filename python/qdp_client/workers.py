"""Where the worker processes of the commands come from."""

from __future__ import annotations

import multiprocessing
import multiprocessing.context

__all__ = ["process_context"]


def process_context() -> multiprocessing.context.BaseContext:
    """A fork server, started from a fresh interpreter with the client (and
    matplotlib, where it is installed) loaded, so that no worker is forked
    from a process that may hold threads (a server, a test runner), and
    workers start without importing again; spawn where there is no fork
    server. A worker function must be one of a module, which the worker
    imports."""
    if "forkserver" in multiprocessing.get_all_start_methods():
        context = multiprocessing.get_context("forkserver")
        # Not qdp_client.analyse: run as python -m qdp_client.analyse, each
        # worker runs it again as its main module, which must not be loaded.
        context.set_forkserver_preload(["qdp_client.description", "qdp_client.preview"])
        return context
    return multiprocessing.get_context("spawn")
