#!/usr/bin/python3
"""Benchmark of the whole application process tree (the program, its web process and network process).

    scripts/bench-app [--runs N] [--idle-seconds S]

Runs the test build (build/meterbloom, made with -DMB_AUTOMATION=ON: its MB_RENDERED_MARKER hook is
the "page rendered" marker) under scripts/e2e-session, with HOME on the synthetic log tree
(MB_BENCH_TREE_DIR, else one of MB_BENCH_TREE_MB megabytes, default 1024, written by synthetic-tree) and
a fresh data folder per start. It prints:
  - exec to page rendered, with the logs in the page cache (median of the runs) and, where the machine
    lets this process drop the page cache, without;
  - the proportional set size (PSS) of the whole process tree after 10 s idle;
  - the CPU time the tree used during S seconds idle (default 60) after that;
  - for the tray application: exec to the tray item registered (with a StatusNotifierWatcher of the
    end-to-end tests on the bus) and the popup shown; the PSS after 10 s idle and the CPU in S seconds
    idle when started hidden ("--autostarted"); and the event loop's CPU time per tick, with the test
    build's one-second tick, while the logs do not change.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("MB_BUILD_DIR", os.path.join(ROOT, "build"))
APP = os.path.join(BUILD, "meterbloom")
TICK = os.sysconf("SC_CLK_TCK")
DESKTOP_BUS = os.path.join(ROOT, "tests", "e2e", "lib", "desktop_bus.py")


class Desktop:
    """The end-to-end tests' StatusNotifierWatcher and bus client, one JSON request per line."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", DESKTOP_BUS, "--watcher"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.next_id = 0
        self.proc.stdout.readline()  # ready: the watcher is on the bus

    def ask(self, op, **args):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "op": op, **args}) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            sys.exit(f"desktop bus: {answer['error']}")
        return answer["ok"]

    def close(self):
        self.proc.kill()
        self.proc.wait()


def tree_pids(root_pid):
    """The process and every descendant, from /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(name))
    pids, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(children.get(pid, []))
    return pids


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def drop_page_cache():
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def start(profile, marker, args=()):
    config = tempfile.mkdtemp(prefix="mb-bench-config-")
    env = dict(os.environ, HOME=profile, XDG_CONFIG_HOME=config, MB_RENDERED_MARKER=marker)
    if os.path.exists(marker):
        os.unlink(marker)
    t0 = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    proc = subprocess.Popen([APP, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, t0, config


def wait_rendered(proc, marker, t0, timeout=120):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"the application ended with {proc.returncode} before it rendered")
        try:
            with open(marker) as f:
                text = f.read().strip()
            if text:
                return (int(text) - t0) / 1e9
        except OSError:
            pass
        time.sleep(0.002)
    sys.exit("the page did not render in time")


def thread_cpu_seconds(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def wait_tray_and_render(desktop, proc, marker, t0, known, timeout=120):
    """Seconds from exec until both the tray item has registered and the page has rendered."""
    deadline = time.monotonic() + timeout
    tray = None
    while time.monotonic() < deadline and tray is None:
        if proc.poll() is not None:
            sys.exit(f"the application ended with {proc.returncode}")
        if len(desktop.ask("registrations")) > known:
            tray = (time.clock_gettime_ns(time.CLOCK_MONOTONIC) - t0) / 1e9
        else:
            time.sleep(0.005)
    if tray is None:
        sys.exit("the tray item did not register in time")
    return max(tray, wait_rendered(proc, marker, t0))


def stop(proc, config):
    proc.kill()
    proc.wait()
    shutil.rmtree(config, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--profile", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or not os.environ.get("DISPLAY"):
        sys.exit("run through scripts/bench-app (it starts the closed desktop session)")
    if not os.access(APP, os.X_OK):
        sys.exit(f"{APP} is missing: build it with -DMB_AUTOMATION=ON (scripts/test does)")
    profile = opts.profile
    work = tempfile.mkdtemp(prefix="mb-bench-")
    marker = os.path.join(work, "rendered")
    try:
        # The first start reads every log into the page cache and is not counted.
        proc, t0, config = start(profile, marker)
        wait_rendered(proc, marker, t0)
        stop(proc, config)

        warm = []
        for _ in range(opts.runs):
            proc, t0, config = start(profile, marker)
            warm.append(wait_rendered(proc, marker, t0))
            stop(proc, config)
        print(f"exec to page rendered, logs cached: median {statistics.median(warm):.3f} s "
              f"(min {min(warm):.3f}, max {max(warm):.3f}, {len(warm)} runs)")

        if drop_page_cache():
            cold = []
            for _ in range(max(1, opts.runs // 2)):
                drop_page_cache()
                proc, t0, config = start(profile, marker)
                cold.append(wait_rendered(proc, marker, t0))
                stop(proc, config)
            print(f"exec to page rendered, page cache dropped: median {statistics.median(cold):.3f} s "
                  f"({len(cold)} runs)")
        else:
            print("exec to page rendered, page cache dropped: not measured (this machine does not let "
                  "the benchmark drop the page cache)")

        proc, t0, config = start(profile, marker)
        wait_rendered(proc, marker, t0)
        time.sleep(10)
        pids = tree_pids(proc.pid)
        parts = [(process_name(p), pss_kib(p)) for p in pids]
        total = sum(k for _, k in parts)
        print(f"PSS of the process tree after 10 s idle: {total / 1024:.1f} MiB (" +
              ", ".join(f"{n} {k / 1024:.1f}" for n, k in parts) + ")")
        before = {p: cpu_seconds(p) for p in tree_pids(proc.pid)}
        time.sleep(opts.idle_seconds)
        after = {p: cpu_seconds(p) for p in tree_pids(proc.pid)}
        used = sum(after[p] - before.get(p, 0.0) for p in after)
        print(f"CPU time of the process tree in {opts.idle_seconds} s idle: {used:.2f} s")
        stop(proc, config)

        desktop = Desktop()
        try:
            shown = []
            for _ in range(opts.runs):
                known = len(desktop.ask("registrations"))
                proc, t0, config = start(profile, marker)
                shown.append(wait_tray_and_render(desktop, proc, marker, t0, known))
                stop(proc, config)
            print(f"exec to tray item registered and popup shown: median {statistics.median(shown):.3f} s "
                  f"(min {min(shown):.3f}, max {max(shown):.3f})")

            proc, t0, config = start(profile, marker, ["--autostarted"])
            time.sleep(10)
            total = sum(pss_kib(p) for p in tree_pids(proc.pid))
            print(f"PSS of the process tree after 10 s idle, started hidden: {total / 1024:.1f} MiB")
            before = {p: cpu_seconds(p) for p in tree_pids(proc.pid)}
            time.sleep(opts.idle_seconds)
            after = {p: cpu_seconds(p) for p in tree_pids(proc.pid)}
            used = sum(after[p] - before.get(p, 0.0) for p in after)
            print(f"CPU time of the process tree in {opts.idle_seconds} s idle, hidden, one tick: {used:.2f} s")
            stop(proc, config)

            os.environ["MB_TEST_TICK_SECONDS"] = "1"
            proc, t0, config = start(profile, marker, ["--autostarted"])
            time.sleep(5)
            ticks = 30
            loop0, all0 = thread_cpu_seconds(proc.pid, proc.pid), cpu_seconds(proc.pid)
            time.sleep(ticks)
            loop1, all1 = thread_cpu_seconds(proc.pid, proc.pid), cpu_seconds(proc.pid)
            print(f"per tick, logs unchanged: event loop {1000 * (loop1 - loop0) / ticks:.2f} ms CPU, "
                  f"whole program {1000 * (all1 - all0) / ticks:.2f} ms CPU ({ticks} one-second ticks)")
            stop(proc, config)
            del os.environ["MB_TEST_TICK_SECONDS"]
        finally:
            desktop.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
