#!/usr/bin/env bash
# Builds the Debian package orvabsl_<version>_amd64.deb (the window, orvabsl,
# orvasim, the desktop entry, man pages, bash completion and the udev rule)
# into build/ (or $ORVABSL_BUILD_DIR) and prints its path.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVABSL_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh" run
"$here/scripts/build.sh"
cd "$build"
cpack -G DEB >/dev/null
ls "$build"/orvabsl_*_amd64.deb
