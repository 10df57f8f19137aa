#!/usr/bin/env python3
"""The headless program at rest against its floor, in one run: the program (fresh data folder and
platform state folder, its name table empty, so nothing is looked up, no page open) and
start_floor (a trivial server linked against the same shared libraries, which never wakes) run
side by side; once both have printed their address and settled, each round reads the run time of
every thread of both (/proc/<pid>/task/<tid>/schedstat, in ns) and their wake-ups (context
switches) over the same stretch, in an order that turns every round.

    bench/core/rest.py [build dir] [rounds] [seconds]          (defaults: build, 3, 20)

Prints one JSON object: each round's share of one core and wake-ups per second of both, and the
totals over all rounds.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from start import TOP, program_env  # noqa: E402

SETTLE = 5.0


def threads(pid):
    """(run time in ns, context switches) summed over the process's threads."""
    run, switches = 0, 0
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/schedstat") as f:
                run += int(f.read().split()[0])
            with open(f"{base}/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return run, switches


def launch(command, env):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    for line in process.stdout:
        if line.startswith("Pylarix main window:"):
            return process
    raise RuntimeError(f"{command[0]} ended without an address")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    commands = {"program": [os.path.join(build, "src", "app", "pylarix")],
                "floor": [os.path.join(build, "bench", "core", "start_floor")]}
    report = {"rounds": rounds, "seconds": seconds, "program": [], "floor": []}
    with tempfile.TemporaryDirectory(prefix="pylarix-rest-") as work:
        processes = {}
        try:
            processes["program"] = launch(commands["program"], program_env(work))
            processes["floor"] = launch(commands["floor"], dict(os.environ))
            time.sleep(SETTLE)
            totals = {name: [0, 0] for name in processes}
            for i in range(rounds):
                order = ["program", "floor"] if i % 2 == 0 else ["floor", "program"]
                before = {name: threads(processes[name].pid) for name in order}
                begin = time.monotonic()
                time.sleep(seconds)
                after = {name: threads(processes[name].pid) for name in order}
                elapsed = time.monotonic() - begin
                for name in order:
                    run = after[name][0] - before[name][0]
                    switches = after[name][1] - before[name][1]
                    totals[name][0] += run
                    totals[name][1] += switches
                    report[name].append({"percent": run / 1e9 / elapsed * 100, "wakeups_per_s": switches / elapsed})
            span = rounds * seconds
            for name, (run, switches) in totals.items():
                report[f"{name}_percent"] = run / 1e9 / span * 100
                report[f"{name}_wakeups_per_s"] = switches / span
        finally:
            for process in processes.values():
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
