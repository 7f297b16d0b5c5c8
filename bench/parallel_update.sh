#!/bin/bash
# Wall time of orvabsl update on 1, 2 and 4 simulated readers at once, each
# orvasim sending no faster than a real line at the host's baud rate
# (--baud-pacing). Not a test: run it by hand after building orvabsl and
# orvasim into build/ (or name the build folder as the first argument).
#
#   bash bench/parallel_update.sh [BUILD] [ROUNDS]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
orvabsl=$(find "$build" -name orvabsl -type f -perm -u+x | head -1)
orvasim=$(find "$build" -name orvasim -type f -perm -u+x | head -1)
work=$(mktemp -d /tmp/orva-parallel-bench-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "instruments  round  wall seconds  per-instrument seconds"
for n in 1 2 4; do
    for round in $(seq 1 "$rounds"); do
        ports=()
        pids=()
        for i in $(seq 1 "$n"); do
            "$orvasim" --baud-pacing --version 170 --set "sn=TX-$i" --link "$work/r$i" >/dev/null 2>&1 &
            pids+=($!)
            ports+=(--port "$work/r$i")
        done
        for i in $(seq 1 "$n"); do
            while [ ! -e "$work/r$i" ]; do sleep 0.05; done
        done
        start=$(date +%s.%N)
        status=0
        XDG_DATA_HOME="$work/data" "$orvabsl" update "${ports[@]}" --log "$work/log.txt" >"$work/out.txt" 2>&1 ||
            status=$?
        end=$(date +%s.%N)
        if [ "$status" -ne 0 ]; then
            echo "update of $n failed (exit status $status):" >&2
            cat "$work/out.txt" >&2
            exit 1
        fi
        # The seconds column of the table (several), or none (one).
        each=$(awk '/^r[0-9]+ / {printf "%s ", $NF}' "$work/out.txt")
        printf "%11d  %5d  %12.2f  %s\n" "$n" "$round" "$(echo "$end - $start" | bc)" "${each:--}"
        for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
        wait 2>/dev/null || true
        pids=()
        rm -rf "$work/data"
    done
done
