#!/usr/bin/env bash
# Configures and builds into build/ (or $ORVABSL_BUILD_DIR): everything, or
# only the targets named (build.sh orvabsl orvasim builds those two and what
# they link).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVABSL_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ORVABSL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j"$(nproc)" --target "$@"
else
  cmake --build "$build" -j"$(nproc)"
fi
