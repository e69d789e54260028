#!/usr/bin/env python3
"""The window's memory and first paint, each as a ratio to a bare WebKitGTK window in the same run.

    window_bench.py BUILD_DIR [RUNS]

Each run starts the application and the bare window (bare_window) on a private X server through
WebKitWebDriver, the way the window tests drive them. For each program it records:
- first paint: the page's first contentful paint, counted from the moment the session was asked
  for (the program is started then), in milliseconds;
- memory: once the page has settled (the application at its sign-in screen), the proportional set
  size (PSS) of the program's own process (for the application: its interface and backend) and of
  its web process.
Prints the medians of both programs, then `memory_ratio=<app/bare>` and `first_paint_ratio=<app/bare>`.
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

SETTLE_S = 3.0
SIGN_IN_TEXT = "Welcome Back"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_display():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read)
    return server, ":" + number.decode().strip()


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == pid:
            out.append(int(entry))
    return out


def name_of(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return ""
    return stat[stat.index("(") + 1:stat.rindex(")")]


def window_processes(program):
    # The program and its web process; the network process is left out, in both programs.
    return [program] + [p for p in children(program) if name_of(p) == "WebKitWebProces"]


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


class Driver:
    def __init__(self, display, home):
        self.port = free_port()
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=f"{home}/data",
                   XDG_CONFIG_HOME=f"{home}/config", XDG_CACHE_HOME=f"{home}/cache",
                   XDG_RUNTIME_DIR=f"{home}/runtime", DBUS_SESSION_BUS_ADDRESS="")
        os.makedirs(f"{home}/runtime", mode=0o700, exist_ok=True)
        # The service on loopback where nothing answers: the run reaches nothing outside.
        os.makedirs(f"{home}/data/harrowlyne", exist_ok=True)
        Path(f"{home}/data/harrowlyne/app-state.json").write_text(
            '{"settings":{"base_url":"http://127.0.0.1:9/api/v1"}}')
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                self.call("GET", "/status")
                break
            except OSError:
                time.sleep(0.02)
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method)
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.load(answer)["value"]

    def open(self, binary):
        self.session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})["sessionId"]

    def run(self, script):
        return self.call("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": []})

    def wait_for(self, script, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.run(script):
                return True
            time.sleep(0.05)
        return False

    def close(self):
        try:
            if self.session:
                self.call("DELETE", f"/session/{self.session}")
        finally:
            self.process.terminate()
            self.process.wait()


PAINTED = "return performance.getEntriesByName('first-contentful-paint').length > 0"
FIRST_PAINT = ("const p = performance.getEntriesByName('first-contentful-paint')[0];"
               "return p ? performance.timeOrigin + p.startTime : null;")


def measure(display, binary, ready_script):
    with tempfile.TemporaryDirectory() as home:
        driver = Driver(display, home)
        try:
            asked = time.time() * 1000
            driver.open(binary)
            ready = driver.wait_for(ready_script, 30)
            driver.wait_for(PAINTED, 10)
            painted = driver.run(FIRST_PAINT)
            time.sleep(SETTLE_S)
            program = children(driver.process.pid)
            memory = pss_kib(window_processes(program[0])) if program else 0
            screen = "" if ready else driver.run("return document.body.innerText.slice(0, 80)")
            return {"first_paint_ms": painted - asked if painted else None, "pss_kib": memory, "ready": ready,
                    "screen": screen}
        finally:
            driver.close()


def measure_retrying(display, binary, ready_script, attempts=2):
    # A session that never opens (seen once on a loaded machine, the driver's request timed out)
    # is a failed start of the driver, not a measurement: that run is made again.
    for attempt in range(attempts):
        try:
            return measure(display, binary, ready_script)
        except OSError as error:
            if attempt + 1 == attempts:
                raise
            print(f"note: a run was made again after the driver failed: {error}")


def main():
    build = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    app = build / "src/main/harrowlyne"
    bare = build / "bench/window/bare_window"
    server, display = start_display()
    results = {"app": [], "bare": []}
    try:
        for _ in range(runs):
            results["app"].append(measure_retrying(display, str(app),
                                          f"return document.body.innerText.includes({json.dumps(SIGN_IN_TEXT)})"))
            results["bare"].append(measure_retrying(display, str(bare), "return document.readyState === 'complete'"))
    finally:
        server.terminate()
        server.wait()

    app_runs, bare_runs = results["app"], results["bare"]
    if not all(r["ready"] for r in app_runs):
        print(f"note: the application did not reach its sign-in screen; it showed: {app_runs[-1]['screen']!r}")
    app_pss = statistics.median(r["pss_kib"] for r in app_runs)
    bare_pss = statistics.median(r["pss_kib"] for r in bare_runs)
    paints = [r["first_paint_ms"] for r in app_runs if r["first_paint_ms"] is not None]
    bare_paints = [r["first_paint_ms"] for r in bare_runs if r["first_paint_ms"] is not None]
    app_paint = statistics.median(paints) if paints else None
    bare_paint = statistics.median(bare_paints) if bare_paints else None
    print(f"application: PSS {app_pss / 1024:.1f} MiB, first paint {app_paint:.0f} ms" if app_paint else
          f"application: PSS {app_pss / 1024:.1f} MiB, no first paint")
    print(f"bare window: PSS {bare_pss / 1024:.1f} MiB, first paint {bare_paint:.0f} ms" if bare_paint else
          f"bare window: PSS {bare_pss / 1024:.1f} MiB, no first paint")
    print(f"memory_ratio={app_pss / bare_pss:.3f}")
    print(f"first_paint_ratio={app_paint / bare_paint:.3f}" if app_paint and bare_paint else
          "first_paint_ratio=none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
