#!/bin/bash
# Builds the Debian package from a build folder, unpacks it into a scratch
# root and runs a short session against the engine and the Python client it
# installed. Exit status 77 means skipped.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

for tool in dpkg-deb cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed, so the Debian package cannot be built and unpacked here"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qdp-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}

# The control fields: the name, and a dependency on every shared library the
# engine links.
[ "$(dpkg-deb -f "$deb" Package)" = qdp-engine ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libzip libdeflate zlib1g libfmt libsimdjson libpugixml libstdc++6 libc6; do
  grep -q "\b$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
engine="$root/usr/bin/qdp-engine"
client="$root/usr/lib/python3/dist-packages/qdp_client/__init__.py"
[ -x "$engine" ] || fail "no engine at usr/bin/qdp-engine; the package holds: $(dpkg-deb -c "$deb")"
[ -f "$client" ] || fail "no Python client; the package holds: $(dpkg-deb -c "$deb")"
[ -x "$root/usr/bin/qdp-diagnose" ] || fail "no diagnostics command at usr/bin/qdp-diagnose"
[ -f "$root/usr/share/doc/qdp-engine/README.md" ] || fail "no readme in usr/share/doc/qdp-engine"
if dpkg-deb -c "$deb" | grep -q -e qdp_tests -e __pycache__; then fail "tests or caches in the package"; fi

# A framed session: get exp info (3), then an index nothing answers; the
# installed engine answers byte for byte as the one in the build folder.
request() { printf '\003\000{}\n\000\000{}\n'; }
request | "$engine" >"$scratch/installed.out" || fail "installed engine exited with $?"
request | "$build/bin/qdp-engine" >"$scratch/built.out"
cmp -s "$scratch/installed.out" "$scratch/built.out" ||
  fail "installed engine answered: $(od -An -c "$scratch/installed.out"); the built one: $(od -An -c "$scratch/built.out")"
[ "$(head -c 2 "$scratch/installed.out" | od -An -tu1 | tr -s ' ')" = " 3 0" ] || fail "first reply index is not 3"
grep -aqF '{"err":"no message index (0) matched"}' "$scratch/installed.out" || fail "no probe reply"

[ -f "$root/usr/share/doc/qdp-engine/protocol.md" ] || fail "no protocol reference in usr/share/doc/qdp-engine"

# The client as installed finds the installed engine on the search path, and
# the schemas installed beside it for its key check.
PATH="$root/usr/bin:$PATH" PYTHONPATH="$root/usr/lib/python3/dist-packages" QDP_ENGINE= \
  /usr/bin/python3 - "$engine" <<'PY' || fail "Python client"
import os
import sys
import qdp_client
from qdp_client import Engine, UnknownKeyError
assert qdp_client.schema_folder() == os.path.join(os.path.dirname(qdp_client.__file__), "schema"), \
    qdp_client.schema_folder()
with Engine() as engine:
    assert engine.path == sys.argv[1], engine.path
    info = engine.get_exp_info()
    assert info["title"] == "", info
    engine.set_exp_info({"title": "packaged"})
    assert engine.get_exp_info()["title"] == "packaged"
    try:
        engine.request(9, {"o2_computation_methd": "stern_vollmer"})
        raise AssertionError("a misspelt key was sent")
    except UnknownKeyError as e:
        assert str(e) == 'unknown key "o2_computation_methd" in set_lifetime_info payload', e
PY
# The installed diagnostics command reads a file and reports.
printf 'Time,1,2,3,4,5,6,7,8\n0,1,1,1,1,1,1,1,1\n5,2,2,2,2,2,2,2,2\n' >"$scratch/conc.csv"
diag=$("$root/usr/bin/qdp-diagnose" "$scratch/conc.csv") || fail "installed qdp-diagnose exited with $?"
grep -qF "concentrations (conc.csv: 8 channels with data, 2 collection times, 0 missing values): no findings" \
  <<<"$diag" || fail "qdp-diagnose report: $diag"

# The installed qdp-analyse runs the installed engine on the installed
# sample descriptions: one experiment, then the meta analysis of the three
# days (which analyses each day first).
examples="$root/usr/share/doc/qdp-engine/examples"
[ -x "$root/usr/bin/qdp-analyse" ] || fail "no qdp-analyse at usr/bin/qdp-analyse"
[ -f "$examples/experiment.toml" ] || fail "no sample descriptions in usr/share/doc/qdp-engine/examples"
analyse() { env -u QDP_ENGINE PATH=/usr/bin:/bin PYTHONPATH= "$root/usr/bin/qdp-analyse" "$@" --no-pictures; }
analyse "$examples/experiment.toml" --out "$scratch/one" >"$scratch/one.log" 2>&1 ||
  { cat "$scratch/one.log"; fail "installed qdp-analyse on experiment.toml"; }
grep -q "^plots: 19 computed$" "$scratch/one.log" || fail "qdp-analyse summary: $(cat "$scratch/one.log")"
for f in experiment.xlsx experiment.json report/index.html diagnostics.txt summary.txt; do
  [ -f "$scratch/one/$f" ] || fail "qdp-analyse wrote no $f"
done
/usr/bin/python3 - "$scratch/one/result.json" "$engine" <<'PY' || fail "qdp-analyse used another engine or client"
import json, sys
result = json.load(open(sys.argv[1]))
assert result["ok"] and result["engine"] == sys.argv[2], result["engine"]
PY
analyse --meta "$examples/meta.toml" --out "$scratch/meta" >"$scratch/meta.log" 2>&1 ||
  { cat "$scratch/meta.log"; fail "installed qdp-analyse --meta on meta.toml"; }
[ -f "$scratch/meta/meta.xlsx" ] && [ -f "$scratch/meta/experiments/day3/day3.xlsx" ] ||
  fail "qdp-analyse --meta wrote: $(ls -R "$scratch/meta")"

echo "package $(basename "$deb") installs and answers"
