#!/usr/bin/env bash
# Debian's and the desktop's own checkers on the package: lintian (any error
# or warning fails; info and pedantic notes are printed), appstreamcli on the
# metainfo (offline) and desktop-file-validate on the desktop entry.
# A missing checker skips the test (exit 77) and says which.
# Usage: lint_package.sh DEB
set -euo pipefail
deb="$1"
for tool in lintian appstreamcli desktop-file-validate dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
[ -f "$deb" ] || { echo "FAIL: no $deb (package_build makes it)"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

root="$(mktemp -d "${TMPDIR:-/tmp}/orvabsl-lint.XXXXXX")"
trap 'rm -rf "$root"' EXIT

# lintian says "running with root privileges is not recommended" on stderr
# when run as root, as CI does; only its tags count. With --fail-on it exits
# 2 on an error or a warning, and 1 when it could not check the package.
rc=0
tags="$(lintian --fail-on error,warning --display-info --pedantic --display-experimental "$deb" \
          2>"$root/lintian.err")" || rc=$?
echo "lintian $(lintian --version | awk '{print $2}'):"
if [ -n "$tags" ]; then echo "$tags"; else echo "(no tags)"; fi
if [ "$rc" -eq 1 ] || [ "$rc" -gt 2 ]; then
  cat "$root/lintian.err"
  fail "lintian could not check the package (exit $rc)"
fi
if [ "$rc" -eq 2 ] || grep -qE '^[EW]: ' <<<"$tags"; then
  fail "lintian reports errors or warnings"
fi

dpkg-deb -x "$deb" "$root"

metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
if [ ! -f "${metainfo[0]}" ]; then
  fail "no metainfo in /usr/share/metainfo"
elif ! appstreamcli validate --no-net "${metainfo[@]}"; then
  fail "appstreamcli validate refuses ${metainfo[*]##*/}"
fi
desktop="$root/usr/share/applications/orvabsl.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $deb: lintian, appstreamcli and desktop-file-validate accept it"
