#!/usr/bin/env bash
# Sets up, builds the engine and replays the demo session on the bundled
# sample data, printing every request and reply.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target qdp-engine -j "$(nproc)"
/usr/bin/python3 tools/replay.py examples/demo_session.txt --engine build/bin/qdp-engine
