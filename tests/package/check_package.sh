#!/usr/bin/env bash
# Checks what the Debian package (built by package_build) holds: files and
# modes, control data, the desktop entry, man pages, udev rule, copyright,
# changelog, metainfo and the hardening of the programs.
# Usage: check_package.sh DEB VERSION SOURCE_DIR
set -euo pipefail
deb="$1"
version="$2"
source_dir="$3"
out="$(mktemp -d "${TMPDIR:-/tmp}/orvabsl-package.XXXXXX")"
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in dpkg-deb desktop-file-validate readelf man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
[ -f "$deb" ] || { echo "FAIL: no $deb (package_build makes it)"; exit 1; }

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
expect_file /usr/share/man/man1/orvabsl.1.gz -rw-r--r--
expect_file /usr/share/man/man1/orvasim.1.gz -rw-r--r--
expect_file /usr/share/man/man1/OrvaBSL_WinGUI.1.gz -rw-r--r--
expect_file /usr/share/doc/orvabsl/copyright -rw-r--r--
expect_file /usr/share/doc/orvabsl/changelog.gz -rw-r--r--
expect_file /usr/share/metainfo/com.corvane.orvabsl.metainfo.xml -rw-r--r--
expect_file /usr/share/bash-completion/completions/orvabsl -rw-r--r--
expect_file /usr/lib/udev/rules.d/60-orvabsl.rules -rw-r--r--
if [ -f "$source_dir/docs/orvabsl-output.schema.json" ]; then
  expect_file /usr/share/doc/orvabsl/orvabsl-output.schema.json -rw-r--r--
fi
# Every folder and file belongs to root, folders 0755.
if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q .; then
  fail "files not owned by root: $(dpkg-deb -c "$deb" | awk '$2 != "root/root"')"
fi
if grep -E '^d' <<<"$contents" | grep -vq '^drwxr-xr-x '; then
  fail "folders not 0755: $(grep -E '^d' <<<"$contents" | grep -v '^drwxr-xr-x ')"
fi

# Control data.
control="$(dpkg-deb -f "$deb")"
grep -qx "Package: orvabsl" <<<"$control" || fail "Package is not orvabsl"
grep -qx "Version: $version" <<<"$control" || fail "Version is not $version"
grep -qx "Architecture: amd64" <<<"$control" || fail "Architecture is not amd64"
# A name and an address, no comma in the name (Debian's tools split there).
grep -Eqx "Maintainer: [^,<>]+ <[^<>@ ]+@[^<> ]+>" <<<"$control" ||
  fail "the Maintainer is not a name without a comma and an address: $(grep '^Maintainer' <<<"$control")"
# The extended description within 80 columns.
if dpkg-deb -f "$deb" Description | tail -n +2 | awk 'length($0) > 80' | grep -q .; then
  fail "description lines longer than 80 columns"
fi
# postinst and postrm (the udev rule applied), executable.
control_files="$(dpkg-deb -I "$deb")"
for script in postinst postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script +#!/bin/sh" <<<"$control_files" ||
    fail "no executable $script in the control data"
done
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
             'ENV{ID_MM_DEVICE_IGNORE}="1"' 'TAG+="uaccess"'; do
  grep -qF "$piece" <<<"$tty_rule" || fail "the udev rule for the tty lacks $piece"
done

# The programs run from the package, and the man pages render cleanly.
"$root/usr/bin/orvabsl" --version | grep -q "^orvabsl " || fail "the packaged orvabsl does not run"
"$root/usr/bin/orvasim" --help | grep -q "^usage: orvasim" || fail "the packaged orvasim does not run"
for page in orvabsl orvasim OrvaBSL_WinGUI; do
  file="$root/usr/share/man/man1/$page.1.gz"
  [ -f "$file" ] || continue  # reported above
  # gzip -9n: best compression (XFL 2), neither a name (FLG bit 3) nor a time.
  header="$(od -An -tu1 -N10 "$file" | tr -s ' ' | sed 's/^ //')"
  read -r id1 id2 _ flg m1 m2 m3 m4 xfl _ <<<"$header"
  [ "$id1 $id2" = "31 139" ] || fail "man $page is not gzip"
  [ $((flg & 8)) -eq 0 ] || fail "man $page keeps its file name in the gzip header (gzip -n)"
  [ "$m1$m2$m3$m4" = "0000" ] || fail "man $page keeps a time stamp in the gzip header (gzip -n)"
  [ "$xfl" = 2 ] || fail "man $page is not compressed with -9"
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null || true)"
  [ -z "$warnings" ] || fail "man $page: $warnings"
  zgrep -q "$version" "$file" || fail "man $page does not carry the version"
done
# The window's page: what it does, its switches, where it keeps things.
gui_page="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/OrvaBSL_WinGUI.1.gz" 2>/dev/null || true)"
for piece in "-rep" "-factory" "ENVIRONMENT" "ORVABSL_VERSION_SERVICE" "ORVABSL_SOFTWARE_SERVICE" \
             "~/.config/Corvane Devices, Inc/OrvaBSL.conf" "/Corvane/OrvaBSL/" "XDG_DATA_HOME" "orvabsl(1)"; do
  grep -qF -- "$piece" <<<"$gui_page" || fail "man OrvaBSL_WinGUI does not name $piece"
done

# Copyright in Debian's machine-readable format.
copyright="$root/usr/share/doc/orvabsl/copyright"
head -n 1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not machine-readable"
grep -q "^Files: \*$" "$copyright" || fail "the copyright file has no Files: * paragraph"
! grep -q "@[A-Z_]*@" "$copyright" || fail "the copyright file holds an unfilled @VARIABLE@"
# The changelog's newest entry is this version's.
head_entry="$(zcat "$root/usr/share/doc/orvabsl/changelog.gz" 2>/dev/null | head -n 1 || true)"
grep -Eq "^orvabsl \($(sed 's/\./\\./g' <<<"$version")\) [a-z-]+; urgency=" <<<"$head_entry" ||
  fail "the changelog does not begin with $version: $head_entry"

# The metainfo: the window's component, launched by the desktop entry, with
# the programs it provides and this version as its newest release.
metainfo="$root/usr/share/metainfo/com.corvane.orvabsl.metainfo.xml"
for piece in '<component type="desktop-application">' '<id>com.corvane.orvabsl</id>' \
             '<launchable type="desktop-id">orvabsl.desktop</launchable>' '<binary>OrvaBSL_WinGUI</binary>' \
             '<binary>orvabsl</binary>' '<binary>orvasim</binary>' "<release version=\"$version\""; do
  grep -qF "$piece" "$metainfo" || fail "the metainfo lacks $piece"
done

# The programs: stripped, and hardened as Debian's (RELRO, bind now, the
# stack protector, fortified libc calls).
for program in OrvaBSL_WinGUI orvabsl orvasim; do
  binary="$root/usr/bin/$program"
  sections="$(readelf -SW "$binary")"
  ! grep -q ' \.symtab ' <<<"$sections" || fail "$program is not stripped"
  ! grep -q ' \.comment ' <<<"$sections" || fail "$program keeps its .comment section"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
  readelf -dW "$binary" | grep -Eq '\((FLAGS|FLAGS_1)\).*\bNOW\b' || fail "$program is not linked with bind now"
  symbols="$(readelf --dyn-syms -W "$binary")"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -Eq ' __[a-z0-9_]+_chk@' <<<"$symbols" || grep -Eq ' __[a-z0-9_]+_chk$' <<<"$symbols" ||
    fail "$program calls no fortified libc function"
done
bash -n "$root/usr/share/bash-completion/completions/orvabsl" || fail "the bash completion does not parse"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $deb: all checks passed"
