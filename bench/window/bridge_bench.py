#!/usr/bin/env python3
"""get_connection_status through the real bridge: the application's window on a private X server,
the page's own `window.__HARROWLYNE_IPC__.invoke`, the shell's message handler, the dispatcher and
the reply back to the page's promise, timed in the page with performance.now().

    bridge_bench.py BUILD_DIR [CALLS]

The page's clock ticks in whole milliseconds (WebKit coarsens it), so one call's time is known only
to within a tick: the p50 comes from the mean call of each run of 20 calls in a row, and the p99 from
the single calls, as the bound its ticks allow (measured + 1 ms). Prints
`bridge_status_p50_ms=<ms> (goal < 1)` and `bridge_status_p99_ms=<ms> (goal < 5)`.
"""
import json
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from window_bench import SIGN_IN_TEXT, Driver, start_display  # noqa: E402

RUN = 20

# Sequential calls, as the page's one-second status poll makes them; the first few warm the path.
# Single calls first, then runs of RUN calls in a row.
TIMED_CALLS = """
const [calls, run, done] = arguments;
(async () => {
  const invoke = window.__HARROWLYNE_IPC__.invoke;
  for (let i = 0; i < 20; i++) await invoke('get_connection_status', {});
  const single = [], means = [];
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await invoke('get_connection_status', {});
    single.push(performance.now() - start);
  }
  for (let i = 0; i < calls / run; i++) {
    const start = performance.now();
    for (let j = 0; j < run; j++) await invoke('get_connection_status', {});
    means.push((performance.now() - start) / run);
  }
  done({single, means});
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
                                    {"script": TIMED_CALLS, "args": [calls, RUN]})
            finally:
                driver.close()
    finally:
        server.terminate()
        server.wait()
    if "error" in times:
        print(f"bridge_status: the calls failed: {times['error']}")
        return
    single, means = times["single"], times["means"]
    print(f"get_connection_status through the bridge: {len(single)} single calls (ticks of 1 ms: "
          f"p50 {percentile(single, 0.5):.0f}, p99 {percentile(single, 0.99):.0f}, max {max(single):.0f}), "
          f"{len(means)} runs of {RUN} (mean call p50 {percentile(means, 0.5):.3f} ms, "
          f"max {max(means):.3f} ms)")
    print(f"bridge_status_p50_ms={percentile(means, 0.5):.3f} (goal < 1)")
    print(f"bridge_status_p99_ms={percentile(single, 0.99) + 1:.0f} (goal < 5; at most, one tick over the measured)")

if __name__ == "__main__":
    main()
