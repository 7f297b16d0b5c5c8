#!/usr/bin/env bash
# Builds the Debian package from the built tree (cpack) into a folder of its
# own and checks what it holds. Usage: check_package.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
out="$(mktemp -d "${TMPDIR:-/tmp}/orvabsl-package.XXXXXX")"
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in cpack dpkg-deb desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done

if ! (cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$out") >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  echo "FAIL: cpack -G DEB failed"
  exit 1
fi
deb="$out/orvabsl_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$out"; echo "FAIL: no $deb"; exit 1; }

# Contents: the three programs and everything around them.
contents="$(dpkg-deb -c "$deb" | awk '{print $1, $6}')"
expect_file() {  # path, mode
  local line
  line="$(grep -E " \./${1#/}\$" <<<"$contents" || true)"
  [ -n "$line" ] || { fail "$1 is not in the package"; return; }
  [ "${line%% *}" = "$2" ] || fail "$1 has mode ${line%% *}, not $2"
}
expect_file /usr/bin/OrvaBSL_WinGUI -rwxr-xr-x
expect_file /usr/bin/orvabsl -rwxr-xr-x
expect_file /usr/bin/orvasim -rwxr-xr-x
expect_file /usr/share/applications/orvabsl.desktop -rw-r--r--
expect_file /usr/share/icons/hicolor/scalable/apps/orvabsl.svg -rw-r--r--
expect_file /usr/share/man/man1/orvabsl.1 -rw-r--r--
expect_file /usr/share/man/man1/orvasim.1 -rw-r--r--
expect_file /usr/share/bash-completion/completions/orvabsl -rw-r--r--
expect_file /usr/lib/udev/rules.d/60-orvabsl.rules -rw-r--r--

# Control data.
control="$(dpkg-deb -f "$deb")"
grep -qx "Package: orvabsl" <<<"$control" || fail "Package is not orvabsl"
grep -qx "Version: $version" <<<"$control" || fail "Version is not $version"
grep -qx "Architecture: amd64" <<<"$control" || fail "Architecture is not amd64"
grep -q "^Maintainer: " <<<"$control" || fail "no Maintainer"
# The shared libraries' packages, found by dpkg-shlibdeps: Qt for the window.
grep -E "^Depends: .*libqt6widgets6" <<<"$control" >/dev/null || fail "Depends lacks libqt6widgets6"
# The update history and the hotplug of the watch and the window.
grep -E "^Depends: .*libsqlite3-0" <<<"$control" >/dev/null || fail "Depends lacks libsqlite3-0"
grep -E "^Depends: .*libudev1" <<<"$control" >/dev/null || fail "Depends lacks libudev1"
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I fails"

root="$out/root"
dpkg-deb -x "$deb" "$root"

desktop="$root/usr/share/applications/orvabsl.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
grep -qx "Exec=OrvaBSL_WinGUI" "$desktop" || fail "the desktop entry does not start OrvaBSL_WinGUI"
grep -qx "Icon=orvabsl" "$desktop" || fail "the desktop entry's icon is not orvabsl"
grep -Eq "^Categories=(.*;)?Utility;" "$desktop" || fail "the desktop entry is not in Utility"
grep -Eq "^Categories=(.*;)?Electronics;" "$desktop" || fail "the desktop entry is not in Electronics"
grep -q "<svg" "$root/usr/share/icons/hicolor/scalable/apps/orvabsl.svg" || fail "the icon is not an SVG"

# The udev rule: the maker's adapter, as the port list knows it (product id
# 7b2e, CORVANE_UCA in its serial), for dialout, kept from ModemManager.
rule="$(grep -v '^#' "$root/usr/lib/udev/rules.d/60-orvabsl.rules")"
tty_rule="$(grep 'SUBSYSTEM=="tty"' <<<"$rule" || true)"
for piece in 'ATTRS{idProduct}=="7b2e"' 'ATTRS{serial}=="*CORVANE_UCA*"' 'GROUP="dialout"' 'MODE="0660"' \
             'ENV{ID_MM_DEVICE_IGNORE}="1"'; do
  grep -qF "$piece" <<<"$tty_rule" || fail "the udev rule for the tty lacks $piece"
done

# The programs run from the package, and the man pages render cleanly.
"$root/usr/bin/orvabsl" --version | grep -q "^orvabsl " || fail "the packaged orvabsl does not run"
"$root/usr/bin/orvasim" --help | grep -q "^usage: orvasim" || fail "the packaged orvasim does not run"
for page in orvabsl orvasim; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1" 2>&1 >/dev/null || true)"
  [ -z "$warnings" ] || fail "man $page: $warnings"
  grep -q "$version" "$root/usr/share/man/man1/$page.1" || fail "man $page does not carry the version"
done
bash -n "$root/usr/share/bash-completion/completions/orvabsl" || fail "the bash completion does not parse"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $deb: all checks passed"
