"""python -m qdp_client COMMAND [ARGS...]: the client's commands without
installing their scripts (analyse, report, preview, replay)."""

import importlib
import sys

COMMANDS = {"analyse": ("qdp_client.analyse", "main"), "report": ("qdp_client.report", "main"),
            "preview": ("qdp_client.cli", "preview"), "replay": ("qdp_client.replay", "main")}


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if not argv or argv[0] not in COMMANDS:
        print("usage: python -m qdp_client {%s} [ARGS...]" % ",".join(COMMANDS), file=sys.stderr)
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    module, function = COMMANDS[argv[0]]
    return getattr(importlib.import_module(module), function)(argv[1:], prog="qdp-" + argv[0])


if __name__ == "__main__":
    sys.exit(main())
