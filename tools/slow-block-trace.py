#!/usr/bin/env python3
"""What the kernel saw on one CPU while a slow block ran.

Record the benchmark under a system-wide trace on CLOCK_MONOTONIC, the clock its
slowest blocks are told by, with the CPU sampled every millisecond:

  perf record -a -k CLOCK_MONOTONIC -o trace.data -e cpu-clock -c 1000000 \\
    -e irq:irq_handler_entry,irq:irq_handler_exit,irq:softirq_entry,irq:softirq_exit \\
    -e irq_vectors:local_timer_entry,irq_vectors:local_timer_exit \\
    -e irq_vectors:call_function_entry,irq_vectors:call_function_exit \\
    -e irq_vectors:call_function_single_entry,irq_vectors:call_function_single_exit \\
    -e irq_vectors:reschedule_entry,irq_vectors:reschedule_exit,sched:sched_switch \\
    -e timer:hrtimer_start,timer:hrtimer_expire_entry \\
    build-bench/bench/TapewellBench --only stray

then, for a block the benchmark names ("from S s of CLOCK_MONOTONIC, on CPU C")
and its length in ms:

  tools/slow-block-trace.py trace.data S MS C

It prints the interrupts and switches on that CPU around the block, where the
samples inside it fell, how late each timer that ran inside it came, and the
longest stretch inside it with no sample and no interrupt. The sampling timer
fires every millisecond on a CPU that runs anything, user code included, and a timer
is late only while its CPU cannot take the interrupt: a stretch far longer than
the sampling period, or a timer milliseconds late, is time the virtual CPU did
not run the guest at all.
"""
import collections
import re
import subprocess
import sys

SAMPLE_EVENT = "cpu-clock"


def events(data, cpu, start, end):
    out = subprocess.run(
        ["perf", "script", "-i", data, "-C", str(cpu), "--time", "%.6f,%.6f" % (start, end), "-F",
         "comm,tid,time,event,trace,ip,sym"],
        check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r"\s*(.+?)\s+(\d+)\s+([\d.]+):\s+(?:\d+\s+)?(\S+?):?\s+(.*)", line)
        if m:
            yield m.group(1), int(m.group(2)), float(m.group(3)), m.group(4), m.group(5).strip()


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    data, start, ms, cpu = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    end = start + ms / 1000.0

    seen, places, busy, opened, expiries, late = [start], collections.Counter(), 0.0, {}, {}, []
    for comm, tid, t, event, rest in events(data, cpu, start - 0.010, end + 0.002):
        inside = start <= t <= end
        if event == "timer:hrtimer_start":
            m = re.search(r"hrtimer=(\S+) function=(\S+) expires=(\d+)", rest)
            if m and int(m.group(3)) / 1e9 > t:  # one set for a time already past is not late
                expiries[m.group(1)] = (m.group(2), int(m.group(3)))
            elif m:
                expiries.pop(m.group(1), None)
            continue
        if event == "timer:hrtimer_expire_entry":
            m = re.search(r"hrtimer=(\S+) function=(\S+) now=(\d+)", rest)
            if m and m.group(1) in expiries and start <= int(m.group(3)) / 1e9 <= end + 0.001:
                function, due = expiries.pop(m.group(1))
                late.append((int(m.group(3)) / 1e9, due / 1e9, function))
            continue
        if t < start - 0.002:
            continue
        if inside:
            seen.append(t)
        if event.startswith(SAMPLE_EVENT):
            if inside:
                places["%s in %s" % (comm, " ".join(rest.split()[1:]) or "?")] += 1
            continue
        print("%s %+9.3f ms  %-16s %-7d %s %s" % ("*" if inside else " ", (t - start) * 1000.0, comm, tid, event, rest))
        name = event.rsplit("_", 1)[0]
        if event.endswith("_entry"):
            opened[name] = t
        elif event.endswith("_exit") and name in opened:
            begun = opened.pop(name)
            busy += max(0.0, min(t, end) - max(begun, start))
    seen.append(end)

    gaps = [(b - a, a) for a, b in zip(seen, seen[1:])]
    longest, at = max(gaps)
    print("\nthe block: %.3f ms on CPU %d" % (ms, cpu))
    print("interrupts and softirqs inside it: %.3f ms; the rest, the thread's own: %.3f ms" % (busy * 1000.0, ms - busy * 1000.0))
    print("samples inside it: %d; where they fell:" % sum(places.values()))
    for place, count in places.most_common(8):
        print("  %5d  %s" % (count, place))
    for ran, due, function in late:
        print("timer %s due at %+.3f ms ran at %+.3f ms: %.3f ms late" % (function, (due - start) * 1000.0,
                                                                         (ran - start) * 1000.0, (ran - due) * 1000.0))
    print("longest stretch with no sample and no interrupt: %.3f ms, from %+.3f ms" % (longest * 1000.0, (at - start) * 1000.0))


if __name__ == "__main__":
    main()
