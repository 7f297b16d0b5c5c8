#!/usr/bin/env bash
# Builds the Debian package from the built tree (cpack reuses the built
# programs) into OUT_DIR, for the package tests that look at it.
# Usage: build_package.sh BUILD_DIR OUT_DIR VERSION
set -euo pipefail
build="$1"
out="$2"
version="$3"
command -v cpack >/dev/null || { echo "FAIL: cpack is not installed (scripts/install-deps.sh)"; exit 1; }
rm -rf "$out"
mkdir -p "$out"
if ! (cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$out") >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  echo "FAIL: cpack -G DEB failed"
  exit 1
fi
deb="$out/orvabsl_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$out"; echo "FAIL: no $deb"; exit 1; }
rm -rf "$out/_CPack_Packages"
echo "built $deb"
