#!/usr/bin/env bash
# Runs the package's postinst and postrm, as the package holds them, over a
# umockdev sysfs of three USB devices (usb-adapters.umockdev: the maker's
# adapter 1-1, a 7b2e without the maker's serial 1-2, another product with
# such a serial 1-3), with a udevadm of our own that records its calls and
# plays a running udev, a udev that does not answer, or one that refuses.
# Usage: check_maintainer_scripts.sh DEB UMOCKDEV_FILE
set -euo pipefail
deb="$1"
devices="$2"
for tool in dpkg-deb umockdev-run; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
[ -f "$deb" ] || { echo "FAIL: no $deb (package_build makes it)"; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/orvabsl-scripts.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  [ -f "$work/control/$script" ] || { echo "FAIL: the package has no $script"; exit 1; }
done

# udevadm as a running udev (ping answered, everything done), a udev that
# does not run (nobody answers the ping) or one that refuses every request
# (a container without the right to it).
mkdir -p "$work/running" "$work/absent" "$work/refusing" "$work/nothing"
calls="$work/calls"
cat >"$work/running/udevadm" <<FAKE
#!/bin/sh
echo "\$*" >>"$calls"
exit 0
FAKE
cat >"$work/absent/udevadm" <<FAKE
#!/bin/sh
echo "\$*" >>"$calls"
case "\$*" in *--ping*) echo "Failed to connect to udev daemon" >&2; exit 1 ;; esac
exit 0
FAKE
cat >"$work/refusing/udevadm" <<FAKE
#!/bin/sh
echo "\$*" >>"$calls"
case "\$*" in *--ping*) exit 0 ;; esac
echo "udevadm: Operation not permitted" >&2
exit 1
FAKE
chmod 755 "$work"/*/udevadm
# A PATH without udevadm still has what the scripts use besides it.
ln -s "$(command -v cat)" "$work/nothing/cat"

# run UDEVADM_DIR SCRIPT ARGS...: the script's exit status in $status, the
# udevadm calls in $recorded.
run() {
  local dir="$1" script="$2"
  shift 2
  local path="$dir:/usr/bin:/bin"
  [ "$dir" = "$work/nothing" ] && path="$dir"
  rm -f "$calls"
  status=0
  umockdev-run -d "$devices" -- env PATH="$path" /bin/sh "$work/control/$script" "$@" >"$work/out" 2>&1 ||
    status=$?
  recorded="$(cat "$calls" 2>/dev/null || true)"
}
expect_status0() {
  [ "$status" -eq 0 ] || { fail "$1: exit status $status"; cat "$work/out"; }
}

# The adapter already plugged in gets the rule: the rules reloaded, then a
# change event for the maker's adapter and what hangs below it, its tty.
for case in "postinst configure" "postrm remove" "postrm purge"; do
  # shellcheck disable=SC2086
  run "$work/running" $case
  expect_status0 "$case with udev running"
  grep -qx -- "control --reload-rules" <<<"$recorded" || fail "$case did not reload the rules: $recorded"
  grep -qx -- "trigger --action=change --parent-match=/sys/bus/usb/devices/1-1" <<<"$recorded" ||
    fail "$case did not trigger the maker's adapter: $recorded"
  [ "$(grep -c '^trigger' <<<"$recorded")" -eq 1 ] || fail "$case triggered other devices: $recorded"
  # Rules are reloaded before the event, or the event sees the old rules.
  reload_line="$(grep -n -- '--reload-rules' <<<"$recorded" | head -n 1 | cut -d: -f1)"
  trigger_line="$(grep -n '^trigger' <<<"$recorded" | head -n 1 | cut -d: -f1)"
  [ -n "$reload_line" ] && [ -n "$trigger_line" ] && [ "$reload_line" -lt "$trigger_line" ] ||
    fail "$case did not reload the rules before the event"
done

# Where udev does not run, nothing is asked of it beyond the question, and
# the installation goes on.
for case in "postinst configure" "postrm remove"; do
  # shellcheck disable=SC2086
  run "$work/absent" $case
  expect_status0 "$case without a running udev"
  ! grep -qE -- '--reload-rules|^trigger' <<<"$recorded" || fail "$case asked a udev that does not run: $recorded"
  # shellcheck disable=SC2086
  run "$work/refusing" $case
  expect_status0 "$case with a udev that refuses"
  grep -q -- "--ping" <<<"$recorded" || fail "$case did not ask whether udev runs: $recorded"
  # shellcheck disable=SC2086
  run "$work/nothing" $case
  expect_status0 "$case without udevadm"
done

# Other steps of dpkg leave udev alone.
for case in "postinst abort-upgrade" "postinst abort-remove" "postrm upgrade" "postrm failed-upgrade 1.0"; do
  # shellcheck disable=SC2086
  run "$work/running" $case
  expect_status0 "$case"
  [ -z "$recorded" ] || fail "$case called udevadm: $recorded"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "postinst and postrm: the maker's adapter triggered where udev runs, no failure where it does not"
