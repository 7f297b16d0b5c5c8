#!/usr/bin/env python3
"""How close orvabsl comes to the least time the serial line allows.

Runs orvabsl flash (and orvabsl update, where the build has it) against
orvasim with a realistic line and flash (--baud-pacing --flash-timing msp430)
and prints for each run:

  wall    the time the command took, start to exit
  floor   what no host can beat on that line:
            wire   every character that crossed the line, both ways, 10 bits a
                   character at the rate it went at (orvasim --summary counts
                   them as they cross)
            flash  the instrument's modelled flash time (orvasim --summary)
            waits  the pauses the protocols prescribe, each counted as often as
                   the run made it (from orvasim's and orvabsl's counts)
  ratio   wall / floor
  cpu     orvabsl's CPU time (user + system, getrusage of the child) as a share
          of one core over the wall time

Run by hand, in no test (it takes about a minute a run):

    python3 bench/update_floor.py [--build build] [--runs N] [--only flash] [--orvabsl PATH]
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

# The pauses the protocols prescribe, in milliseconds.
DEVICE_OPEN_PAUSE = 100        # QUORIN_Protocol's connect, after opening the port
LOADER_OPEN_PAUSE = 1000       # BSLConnect, after opening the port
BOOT_PAUSE = 750               # BSLInvocation, after "boot KRAB"
HANDSHAKE_PAUSE = 100          # BSLInvocation, after the carriage return and after "P"
REFUSAL_PAUSE = 175            # after a refused frame or handshake
VECTOR_PAUSE = 50              # BSLSendVectors, before the "V" frame
LOADER_CLOSE_PAUSE = 100       # BSLClose
DISCONNECT_PAUSE = 100         # Orva_protocol's OPDisconnect, after closing the port (update only)
RESTART_WAIT = 2000            # the update run, after the vectors: the reader's restart wait
SUMMARY = re.compile(r"orvasim: summary: (.*)$", re.M)


def parse_summary(stderr):
    match = SUMMARY.search(stderr)
    if not match:
        raise RuntimeError("orvasim gave no summary:\n" + stderr)
    values = {}
    for pair in match.group(1).split():
        key, value = pair.split("=")
        values[key] = float(value)
    return values


def count_log(log_text, piece):
    return sum(1 for line in log_text.splitlines() if piece in line)


def prescribed_waits(command, summary, log_text):
    """The pauses of this run, counted from what it did."""
    loader_links = count_log(log_text, "BSLConnect connected to device") + count_log(
        log_text, "BSLConnect failed to connect")
    opens = count_log(log_text, "OSOpen successfully opened")
    device_opens = opens - loader_links
    waits = {
        "device opens": DEVICE_OPEN_PAUSE * device_opens,
        "loader opens": LOADER_OPEN_PAUSE * loader_links,
        "boot": BOOT_PAUSE * summary["boots"],
        "handshake": HANDSHAKE_PAUSE * (summary["prompts"] + summary["connects"]),
        "refusals": REFUSAL_PAUSE * summary["refusals"],
        "vectors": VECTOR_PAUSE * summary["vectors"],
        "loader close": LOADER_CLOSE_PAUSE * loader_links,
    }
    if command == "update":
        # flash's identification closes the port without OPDisconnect's pause.
        waits["disconnects"] = DISCONNECT_PAUSE * count_log(log_text, "DisconnectDevice successful")
        waits["restart"] = RESTART_WAIT * count_log(log_text, "BSLSendVectors successful")
    return waits


def start_sim(orvasim, folder, extra):
    link = os.path.join(folder, "port")
    sim = subprocess.Popen(
        [orvasim, "--baud-pacing", "--flash-timing", "msp430", "--summary", "--link", link] + extra,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    port = sim.stdout.readline().strip()
    if not port:
        sim.kill()
        raise RuntimeError("orvasim did not start: " + sim.stderr.read())
    return sim, link


def run_once(build, orvabsl, command, sim_extra):
    orvasim = os.path.join(build, "sim", "orvasim")
    with tempfile.TemporaryDirectory(prefix="orva-floor-") as folder:
        sim, port = start_sim(orvasim, folder, sim_extra)
        log = os.path.join(folder, "log.txt")
        env = dict(os.environ, XDG_DATA_HOME=folder)
        out = open(os.path.join(folder, "out.txt"), "w")
        start = time.monotonic()
        extra_args = ["--yes"] if command == "update" else []
        child = subprocess.Popen([orvabsl, command, "--port", port, "--log", log] + extra_args,
                                 stdout=out, stderr=subprocess.STDOUT, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.close()
        sim.send_signal(signal.SIGTERM)
        _, sim_err = sim.communicate(timeout=10)
        output = open(os.path.join(folder, "out.txt")).read()
        if child.returncode != 0:
            raise RuntimeError("orvabsl %s failed (%d):\n%s" % (command, child.returncode, output))
        log_text = open(log, errors="replace").read()
        summary = parse_summary(sim_err)
        waits = prescribed_waits(command, summary, log_text)
        cpu = usage.ru_utime + usage.ru_stime
        return {
            "wall": wall,
            "wire": summary["wire-ms"] / 1000.0,
            "flash": summary["flash-ms"] / 1000.0,
            "waits": sum(waits.values()) / 1000.0,
            "wait parts": waits,
            "cpu": cpu,
            "summary": summary,
        }


def has_command(orvabsl, command):
    run = subprocess.run([orvabsl, "--help"], capture_output=True, text=True)
    return re.search(r"^\s+%s\b" % command, run.stdout + run.stderr, re.M) is not None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each command (default: 1)")
    parser.add_argument("--only", help="flash or update")
    parser.add_argument("--orvabsl", help="the orvabsl to measure (default: the build's), e.g. another version's")
    args = parser.parse_args()
    orvabsl = args.orvabsl or os.path.join(args.build, "src", "cli", "orvabsl")

    commands = [("flash", 1.03, [])]
    if has_command(orvabsl, "update"):
        commands.append(("update", 1.05, []))
    if args.only:
        commands = [c for c in commands if c[0] == args.only]
        if not commands:
            sys.exit("update_floor: no such command in this build: " + args.only)

    print("%-7s %8s %8s %8s %8s %8s %7s %6s %6s" %
          ("command", "wall s", "floor s", "wire s", "flash s", "waits s", "ratio", "cpu %", "goal"))
    for command, goal, extra in commands:
        for _ in range(args.runs):
            r = run_once(args.build, orvabsl, command, extra)
            floor = r["wire"] + r["flash"] + r["waits"]
            ratio = r["wall"] / floor
            share = 100.0 * r["cpu"] / r["wall"]
            met = ratio <= goal and share <= 2.0
            print("%-7s %8.3f %8.3f %8.3f %8.3f %8.3f %7.4f %6.2f %6s" %
                  (command, r["wall"], floor, r["wire"], r["flash"], r["waits"], ratio, share,
                   ("ok" if met else "over") + " %.2f" % goal))
            s = r["summary"]
            print("        %d characters to the instrument, %d back, %d frames; waits: %s" %
                  (s["host-chars"], s["instrument-chars"], s["frames"],
                   ", ".join("%s %.0f ms" % (k, v) for k, v in r["wait parts"].items() if v)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
