#!/usr/bin/env python3
"""The program's start against its floor, in one run: each round starts the headless program on a
fresh data folder and platform state folder (its name table empty, so nothing is looked up), and
start_floor (a trivial server linked against the same shared libraries), in an order that turns
every round, and times each from its start to the address line on its standard output. The
program's figure is the time to "Pylarix main window: …", the floor's to its own such line.

    bench/core/start.py [build dir] [rounds]          (defaults: build, 20)

Prints one JSON object: the medians and fastest starts of both, and the ratio of the medians.
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def started(command, env):
    """Seconds from the start to the address line, then the process is ended."""
    begin = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    try:
        for line in process.stdout:
            if line.startswith("Pylarix main window:"):
                return time.perf_counter() - begin
        raise RuntimeError(f"{command[0]} ended without an address")
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def program_env(work):
    for name in ("home", "data", "state"):
        path = os.path.join(work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    # An empty name table: the program looks up no name at all.
    open(os.path.join(work, "state", "network-names"), "w").close()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    home = os.path.join(work, "home")
    env.update(HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_STATE_HOME=os.path.join(home, "state"),
               PYLARIX_DATA_DIR=os.path.join(work, "data"), PYLARIX_PLATFORM_STATE=os.path.join(work, "state"),
               PYLARIX_HOST="headless", PYLARIX_PORT="0")
    return env


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    program = [os.path.join(build, "src", "app", "pylarix")]
    floor = [os.path.join(build, "bench", "core", "start_floor")]
    times = {"program": [], "floor": []}
    with tempfile.TemporaryDirectory(prefix="pylarix-start-") as work:
        for i in range(rounds):
            order = ["program", "floor"] if i % 2 == 0 else ["floor", "program"]
            for name in order:
                if name == "program":
                    times[name].append(started(program, program_env(work)))
                else:
                    times[name].append(started(floor, dict(os.environ)))
    report = {}
    for name, values in times.items():
        report[f"{name}_median_ms"] = statistics.median(values) * 1e3
        report[f"{name}_fastest_ms"] = min(values) * 1e3
    report["ratio_median"] = report["program_median_ms"] / report["floor_median_ms"]
    report["ratio_fastest"] = report["program_fastest_ms"] / report["floor_fastest_ms"]
    report["rounds"] = rounds
    print(json.dumps(report))


if __name__ == "__main__":
    main()
