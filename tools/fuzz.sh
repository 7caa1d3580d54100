#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz, then runs each for a few
# seconds on its seed corpus. Fails on any crash, sanitizer report, leak,
# hang (-timeout), oversized allocation (-malloc_limit_mb) or memory growth
# (-rss_limit_mb).
#
#   tools/fuzz.sh                      # set up, build, 7 s per target
#   tools/fuzz.sh --seconds 600        # a longer run
#   tools/fuzz.sh --only session_fuzz  # one target (repeatable)
#   tools/fuzz.sh --no-setup --no-build
#
# New inputs the fuzzer finds go to build-fuzz/corpus/<target> (kept between
# runs, never committed); the seeds in tests/fuzz/corpus/<target> are only
# read. A crashing input is written to build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=7
SETUP=1
BUILD=1
ONLY=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) SECONDS_PER_TARGET="$2"; shift 2 ;;
    --only) ONLY+=("$2"); shift 2 ;;
    --no-setup) SETUP=0; shift ;;
    --no-build) BUILD=0; shift ;;
    *) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

TARGETS=(session_fuzz request_decode_fuzz lifetime_csv_fuzz concentration_csv_fuzz
         xlsx_reader_fuzz analysis_json_fuzz analysis_xlsx_fuzz legacy_workbook_fuzz)
if [ ${#ONLY[@]} -gt 0 ]; then TARGETS=("${ONLY[@]}"); fi

if [ "$SETUP" = 1 ]; then bash tools/setup.sh; fi

BUILD_DIR=build-fuzz
if [ "$BUILD" = 1 ]; then
  # -O1 keeps the build quick and the code close to the source; assertions
  # stay on. Its compiler is pinned, so warnings are errors.
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQDP_FUZZ=ON -DQDP_TESTS=OFF -DQDP_BENCH=OFF -DQDP_WERROR=ON >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target qdp_fuzz
fi

mkdir -p "$BUILD_DIR/artifacts" "$BUILD_DIR/tmp"
# The targets make their scratch folders here, not in the shared /tmp.
export TMPDIR="$PWD/$BUILD_DIR/tmp"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Tokens the fuzzer splices in: record keys for JSON, parts and XML for
# workbooks (the loaders of workbook files read JSON inside them).
dict_of() {
  case "$1" in
    session_fuzz|request_decode_fuzz|analysis_json_fuzz) echo "tests/fuzz/json.dict" ;;
    xlsx_reader_fuzz) echo "tests/fuzz/xlsx.dict" ;;
    analysis_xlsx_fuzz|legacy_workbook_fuzz)
      cat tests/fuzz/xlsx.dict tests/fuzz/json.dict >"$BUILD_DIR/$1.dict"
      echo "$BUILD_DIR/$1.dict" ;;
    lifetime_csv_fuzz|concentration_csv_fuzz) echo "tests/fuzz/csv.dict" ;;
    *) echo "" ;;
  esac
}

failed=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$BUILD_DIR/corpus/$t"
  dict=$(dict_of "$t")
  echo "== fuzz $t (${SECONDS_PER_TARGET}s)"
  log="$BUILD_DIR/$t.log"
  if "$BUILD_DIR/bin/$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=512 ${dict:+-dict="$dict"} -print_final_stats=1 -artifact_prefix="$BUILD_DIR/artifacts/$t-" \
      "$BUILD_DIR/corpus/$t" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E "^(#[0-9]+ *DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)" "$log" \
      | sed 's/^/   /' || true
  else
    echo "   FAILED, see $log"
    grep -E "ERROR|SUMMARY|Test unit written|runtime error" "$log" | head -20 | sed 's/^/   /'
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#TARGETS[@]} targets ran clean"
