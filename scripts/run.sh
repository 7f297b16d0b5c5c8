#!/usr/bin/env bash
# The main job: installs what is missing for building and running the
# programs (the test world is scripts/test.sh's; a virtual display only for
# the window where there is no display), builds the programs it runs (not
# the test suite: scripts/test.sh builds that), starts a simulated Tallix
# reader with older firmware (1.70) and settings and calibration of its own on
# a pseudo-terminal, and updates it as the window's Start button does:
#   1. orvabsl ports           the simulated port appears in the port list
#   2. orvabsl info            the reader runs firmware 1.70
#   3. orvabsl settings save   its settings before the update
#   4. orvabsl update          settings saved, loader started, flash erased and
#                              programmed, new firmware checked, settings
#                              restored, clock set, data erased
#   5. orvabsl info            the reader runs 1.73 ...
#   6. orvabsl settings save   ... with the same settings (compared)
# With --gui (or when a display is present) the window is started afterwards
# with the simulated port in its list; close it to end.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
gui=0
if [ "${1:-}" = "--gui" ] || [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then gui=1; fi

deps=(run)
[ "$gui" = 1 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && deps+=(xvfb)
"$here/scripts/install-deps.sh" "${deps[@]}"
programs=(orvabsl orvasim)
[ "$gui" = 1 ] && programs+=(OrvaBSL_WinGUI)
"$here/scripts/build.sh" "${programs[@]}"
build="${ORVABSL_BUILD_DIR:-$here/build}"
orvabsl="$build/src/cli/orvabsl"
orvasim="$build/sim/orvasim"

work="$(mktemp -d /tmp/orvabsl-run.XXXXXX)"
link="/tmp/orvasim"
if [ -e "$link" ]; then
  echo "$link exists already (is another orvasim running?); remove it and try again." >&2
  exit 1
fi
simpid=""
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The reader's own settings: serial number, name, contrast and calibration
# entries that differ from the factory's; all of them are lost when the
# loader erases the flash, so the update has to carry them across.
"$orvasim" --link "$link" --version 170 \
  --set sn=TX-20417 --set i=FIELD07 --set contr=11 \
  --set adc15="118 19 120 21 123 22" --set cal0="TE10 0.9975 0.0105" \
  --set cal3="PH44 1.0120 -0.0310" --set cal4="EC21 0.9890 0.0020" \
  --dump-settings "$work/sim-settings.txt" --dump-flash "$work/flash.bin" >"$work/sim.out" 2>"$work/sim.err" &
simpid=$!
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || { echo "orvasim did not start:" >&2; cat "$work/sim.err" >&2; exit 1; }
echo "Simulated Tallix reader on $link"
export ORVABSL_EXTRA_PORTS="$link"
log="$work/updater.errors.txt"

step() { echo; echo "\$ $*"; "$@"; }
step "$orvabsl" ports
step "$orvabsl" info --port "$link" --log "$log"
step "$orvabsl" settings save --port "$link" --file "$work/before.settings.txt" --log "$log"
cat "$work/before.settings.txt"
step "$orvabsl" update --port "$link" --log "$log"
step "$orvabsl" info --port "$link" --log "$log"
step "$orvabsl" settings save --port "$link" --file "$work/after.settings.txt" --log "$log"
cat "$work/after.settings.txt"
echo
if cmp -s "$work/before.settings.txt" "$work/after.settings.txt"; then
  echo "The reader came back with firmware 1.73 and the same settings as before the update."
else
  echo "The settings differ after the update:" >&2
  diff "$work/before.settings.txt" "$work/after.settings.txt" >&2 || true
  exit 1
fi
echo
echo "Diagnostic log of this run: $(wc -l <"$log") lines (last ones below)"
tail -n 5 "$log"

if [ "$gui" = 1 ]; then
  echo
  echo "Starting the window; pick $link from the port list. Close the window to end."
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$build/src/gui/OrvaBSL_WinGUI"
  else
    xvfb-run -a "$build/src/gui/OrvaBSL_WinGUI"
  fi
fi
