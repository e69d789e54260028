#!/usr/bin/env python3
"""get_connection_status through the real bridge: the application's window on a private X server,
the page's own `window.__HARROWLYNE_IPC__.invoke`, the shell's message handler, the dispatcher and
the reply back to the page's promise. Each call is timed in the page with performance.now().

    bridge_bench.py BUILD_DIR [CALLS]

Prints the call's p50 and p99 as `bridge_status_p50_ms=<ms> (goal < 1)` and
`bridge_status_p99_ms=<ms> (goal < 5)`.
"""
import json
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from window_bench import SIGN_IN_TEXT, Driver, start_display  # noqa: E402

# Sequential calls, as the page's one-second status poll makes them; the first few warm the path.
TIMED_CALLS = """
const [calls, done] = arguments;
(async () => {
  const invoke = window.__HARROWLYNE_IPC__.invoke;
  for (let i = 0; i < 20; i++) await invoke('get_connection_status', {});
  const times = [];
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await invoke('get_connection_status', {});
    times.push(performance.now() - start);
  }
  done(times);
})().catch((e) => done({error: String(e)}));
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * (len(ordered) - 1) + 0.5))]


def main():
    build = Path(sys.argv[1]).resolve()
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    server, display = start_display()
    try:
        with tempfile.TemporaryDirectory() as home:
            driver = Driver(display, home)
            try:
                driver.open(str(build / "src/main/harrowlyne"))
                if not driver.wait_for(f"return document.body.innerText.includes({json.dumps(SIGN_IN_TEXT)})", 30):
                    print("bridge_status: skipped, the application did not reach its sign-in screen")
                    return
                times = driver.call("POST", f"/session/{driver.session}/execute/async",
                                    {"script": TIMED_CALLS, "args": [calls]})
            finally:
                driver.close()
    finally:
        server.terminate()
        server.wait()
    if isinstance(times, dict):
        print(f"bridge_status: the calls failed: {times.get('error')}")
        return
    print(f"get_connection_status through the bridge: {len(times)} calls, "
          f"min {min(times):.3f} ms, max {max(times):.3f} ms")
    print(f"bridge_status_p50_ms={percentile(times, 0.5):.3f} (goal < 1)")
    print(f"bridge_status_p99_ms={percentile(times, 0.99):.3f} (goal < 5)")


if __name__ == "__main__":
    main()
