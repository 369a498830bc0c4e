#!/usr/bin/env python3
"""How `quelm process --jobs N` scales over N files.

Makes the demo vocal with `quelm demo` (20 s, 48 kHz), copies it once per
core, then for N = 1, 2, 4, 8, ... and the number of cores runs
`quelm process -q --jobs N` over N copies and measures the wall time and the
CPU time of the run. Throughput is seconds of audio per second of wall time;
the scaling is the throughput against the one-job run, and the target is at
least 0.8 x N. Beside each run it times the same files as N separate
`quelm process -q --jobs 1` processes started together: what the machine
itself gives N independent processes. Where those fall short too, the
machine, not the jobs, is what does not scale.

Usage: bench_jobs.py BUILD_DIR [--out FILE.json] [--max-jobs N] [--runs R]
The JSON file is what bench_summary.py reads; the table goes to stdout.
"""

import argparse
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time


def wav_seconds(path):
    """Length of a RIFF/WAVE file in seconds (any sample format)."""
    with open(path, "rb") as f:
        riff, _, wave = struct.unpack("<4sI4s", f.read(12))
        if riff != b"RIFF" or wave != b"WAVE":
            raise ValueError(path + ": not a WAV file")
        rate = block_align = None
        while True:
            header = f.read(8)
            if len(header) < 8:
                raise ValueError(path + ": no data chunk")
            chunk, size = struct.unpack("<4sI", header)
            if chunk == b"fmt ":
                fmt = f.read(size)
                rate, = struct.unpack_from("<I", fmt, 4)
                block_align, = struct.unpack_from("<H", fmt, 12)
                size = 0
            elif chunk == b"data":
                return size / block_align / rate
            f.seek(size + (size & 1), os.SEEK_CUR)


def job_counts(limit):
    counts, n = [], 1
    while n < limit:
        counts.append(n)
        n *= 2
    counts.append(limit)
    return counts


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed_run(command):
    """Wall and CPU seconds of one run; raises on failure."""
    cpu0, t0 = children_cpu(), time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall, cpu = time.perf_counter() - t0, children_cpu() - cpu0
    if result.returncode != 0:
        raise RuntimeError(" ".join(command[:4]) + " ... failed: " + result.stderr.strip())
    return wall, cpu


def timed_separate(commands):
    """Wall seconds of the commands run side by side as separate processes."""
    t0 = time.perf_counter()
    procs = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) for c in commands]
    errors = [p.communicate()[1] for p in procs]
    wall = time.perf_counter() - t0
    for p, err in zip(procs, errors):
        if p.returncode != 0:
            raise RuntimeError(" ".join(commands[0][:4]) + " ... failed: " + err.strip())
    return wall


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", help="build folder, e.g. build/release")
    ap.add_argument("--out", help="write the figures as JSON here")
    ap.add_argument("--max-jobs", type=int, default=os.cpu_count() or 1, help="largest N (default: the cores)")
    ap.add_argument("--runs", type=int, default=2, help="runs per N; the fastest counts (default 2)")
    args = ap.parse_args()

    quelm = os.path.join(args.build, "host", "quelm")
    if not os.access(quelm, os.X_OK):
        sys.exit("bench_jobs: no quelm at " + quelm + " (build it first)")
    cores = os.cpu_count() or 1
    limit = max(1, args.max_jobs)
    work = tempfile.mkdtemp(prefix="quelm-jobs-")
    try:
        subprocess.run([quelm, "demo", "-q", "-d", work], check=True, stdout=subprocess.DEVNULL)
        vocal = os.path.join(work, "demo-in.wav")
        seconds = wav_seconds(vocal)
        inputs = []
        for i in range(limit):
            path = os.path.join(work, "vocal-%02d.wav" % (i + 1))
            shutil.copyfile(vocal, path)
            inputs.append(path)

        rows = []
        for n in job_counts(limit):
            best = None
            for run in range(max(1, args.runs)):
                out = os.path.join(work, "out-%d-%d" % (n, run))
                load = os.getloadavg()[0]
                wall, cpu = timed_run([quelm, "process", "-q", "--jobs", str(n), "-d", out] + inputs[:n])
                shutil.rmtree(out, ignore_errors=True)
                if best is None or wall < best["wall_s"]:
                    best = {"jobs": n, "files": n, "wall_s": wall, "cpu_s": cpu, "load_before": load}
            separate = None
            for run in range(max(1, args.runs)):
                outs = [os.path.join(work, "separate-%d-%d-%d" % (n, run, i)) for i in range(n)]
                wall = timed_separate([[quelm, "process", "-q", "--jobs", "1", "-d", outs[i], inputs[i]]
                                       for i in range(n)])
                for o in outs:
                    shutil.rmtree(o, ignore_errors=True)
                separate = wall if separate is None else min(separate, wall)
            best["separate_wall_s"] = separate
            best["audio_s_per_s"] = n * seconds / best["wall_s"]
            best["busy_cores"] = best["cpu_s"] / best["wall_s"]
            best["cpu_s_per_file"] = best["cpu_s"] / n
            rows.append(best)
        one = rows[0]["audio_s_per_s"]
        for r in rows:
            r["scaling"] = r["audio_s_per_s"] / one
            r["separate_scaling"] = r["jobs"] * seconds / r["separate_wall_s"] / one
            r["target"] = 0.8 * r["jobs"]
            r["pass"] = r["scaling"] >= r["target"]
    finally:
        shutil.rmtree(work, ignore_errors=True)

    result = {"cores": cores, "audio_s_per_file": seconds, "rows": rows}
    if args.out:
        with open(args.out, "w") as f:
            json.dump(result, f, indent=1)
    print("quelm process --jobs N over N copies of the %.0f s demo vocal (%d cores)" % (seconds, cores))
    print("%5s %9s %10s %12s %12s %8s %9s %9s  %s" % ("jobs", "wall s", "audio s/s", "CPU s/file", "busy cores",
                                                        "scaling", "separate", "0.8 x N", "load before"))
    for r in rows:
        print("%5d %9.2f %10.1f %12.2f %12.2f %7.2fx %8.2fx %8.1fx  %4.1f %s" % (
            r["jobs"], r["wall_s"], r["audio_s_per_s"], r["cpu_s_per_file"], r["busy_cores"], r["scaling"],
            r["separate_scaling"], r["target"], r["load_before"], "pass" if r["pass"] else "FAIL"))


if __name__ == "__main__":
    main()
