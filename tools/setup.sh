#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and the
# demo need. Idempotent: when everything is present it installs nothing and
# does not touch the package lists.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config dpkg-dev
  libsimdjson-dev libfmt-dev libzip-dev zlib1g-dev libdeflate-dev libpugixml-dev libboost-math-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-openpyxl python3-numpy python3-scipy python3-matplotlib python3-jsonschema
  # pip install of python/ offline into a venv --system-site-packages: venv
  # brings pip and setuptools, the build of the wheel needs Debian's wheel
  python3-venv python3-wheel
  time
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
  libreoffice-calc-nogui libxlsxwriter-dev
  # qdp-studio's page in a real browser
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The studio page's plotting library, from npm at the versions of its
# lockfile; nothing when it is there already.
page="$(dirname "$0")/../python/qdp_client/studio_page"
if ! command -v npm >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing npm"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends npm
fi
if [ ! -f "$page/node_modules/uplot/dist/uPlot.iife.min.js" ] ||
   [ "$page/package-lock.json" -nt "$page/node_modules/.package-lock.json" ]; then
  echo "setup: installing the studio page's libraries (npm ci)"
  (cd "$page" && npm ci --no-audit --no-fund)
fi
