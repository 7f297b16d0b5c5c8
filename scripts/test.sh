#!/usr/bin/env bash
# Installs what is missing (the test world too), builds everything and runs
# the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" test
"$here/scripts/build.sh"
build="${ORVABSL_BUILD_DIR:-$here/build}"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@"
