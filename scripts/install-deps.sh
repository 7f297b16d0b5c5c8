#!/usr/bin/env bash
# Installs what is missing on Debian 12 (run as root), by what it is for:
#   install-deps.sh run    building the programs and running them (scripts/run.sh)
#   install-deps.sh xvfb   a virtual display for the window where there is none
#   install-deps.sh test   the whole test suite (scripts/test.sh): the above and
#                          the test world
# Without an argument: all of them. Idempotent and quiet when everything is
# already there.
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libgl-dev libcanberra-dev
  nlohmann-json3-dev libcli11-dev libsqlite3-dev libudev-dev
)
XVFB_PACKAGES=(xvfb xauth)
TEST_PACKAGES=(
  git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  socat python3
  # The check of every --json line the end-to-end tests make against docs/orvabsl-output.schema.json.
  python3-jsonschema
  desktop-file-utils dpkg-dev man-db
  sqlite3 umockdev libumockdev-dev
  # The package's checkers (tests/package): lintian and appstreamcli.
  lintian appstream
  # The libFuzzer targets (tests/fuzz): clang with its fuzzer and sanitizer runtimes.
  clang libclang-rt-dev
)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(run xvfb test)
PACKAGES=()
for group in "${groups[@]}"; do
  case "$group" in
    run) PACKAGES+=("${RUN_PACKAGES[@]}") ;;
    xvfb) PACKAGES+=("${XVFB_PACKAGES[@]}") ;;
    test) PACKAGES+=("${RUN_PACKAGES[@]}" "${XVFB_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
    *) echo "usage: $0 [run] [xvfb] [test]" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
# Each once, in the order given.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
