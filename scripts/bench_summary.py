#!/usr/bin/env python3
"""One summary table from the benchmark programs' JSON output.

Usage: bench_summary.py RESULTS_DIR

RESULTS_DIR holds one Google Benchmark JSON file per program
(bench_component.json, bench_chain.json, ...; `--benchmark_out`) and, when
scripts/bench_jobs.py ran, jobs.json. Repeated runs count by their median;
a single run by its value. A benchmark that is missing or failed shows "—";
benchmarks this script does not know are ignored, so the programs may grow.
"""

import glob
import json
import os
import re
import statistics
import sys

MISSING = "—"
RATES = ["44.1", "48", "96", "192"]
BLOCKS = [1, 32, 256, 512, 1024, 4096]
SETUPS = [("defaults", "defaults"), ("glue100", "Glue On, 100 %"), ("lowlatency", "low latency")]

# Each stage alone at 48 kHz: the row's name, then the benchmarks that measure
# it, best first (the chain's block forms before the per-sample ones; the
# kernels this processor gets before the portable ones).
STAGES = [
    ("pitch corrector, voiced, tune on", ["BM_PitchProcessTuneOn/rate:48000/simd:2",
                                          "BM_PitchProcessTuneOn/rate:48000/simd:1",
                                          "BM_PitchStepTuneOn/rate:48000/simd:2", "BM_PitchStepTuneOn/rate:48000/simd:1",
                                          "BM_PitchStepTuneOn/rate:48000/simd:0", "BM_PitchStepTuneOn/rate:48000"]),
    ("gate (35 %)", ["BM_StageGateOn"]),
    ("PUNCH", ["BM_StagePunch"]),
    ("tone EQ", ["BM_StageToneEq"]),
    ("de-esser", ["BM_StageDeess"]),
    ("glue, amount 0", ["BM_GlueProcessOn/amount:0/simd:1", "BM_GlueStepOn/amount:0/simd:1"]),
    ("glue, amount 0.5", ["BM_GlueProcessOn/amount:50/simd:1", "BM_GlueStepOn/amount:50/simd:1"]),
    ("glue, amount 1", ["BM_GlueProcessOn/amount:100/simd:1", "BM_GlueStepOn/amount:100/simd:1"]),
    ("duck (50 %)", ["BM_StageDuckOn"]),
    ("reverb", ["BM_HallReverbProcess64", "BM_HallReverbStep"]),
    ("delay", ["BM_LoFiDelayProcess64/2", "BM_LoFiDelayProcess64/1", "BM_LoFiDelayProcess64", "BM_LoFiDelayStep/5"]),
    ("limiter", ["BM_StageLimiter"]),
]

# Google Benchmark appends these to a name when a benchmark sets them itself.
DECORATION = re.compile(r"/(min_time|min_warmup_time|repeats|iterations|threads):[^/]*|/(real_time|manual_time|process_time)")


class Results:
    """Every benchmark of every program, by name: the median of repeated runs."""

    def __init__(self, folder):
        self.medians, self.spread, self.runs, self.failed, self.context = {}, {}, {}, set(), None
        for path in sorted(glob.glob(os.path.join(folder, "bench_*.json"))):
            try:
                with open(path) as f:
                    data = json.load(f)
            except (OSError, ValueError) as e:
                print("bench_summary: %s unreadable (%s)" % (path, e), file=sys.stderr)
                continue
            self.context = self.context or data.get("context")
            for b in data.get("benchmarks", []):
                name = DECORATION.sub("", b.get("run_name", b.get("name", "")))
                if b.get("error_occurred"):
                    self.failed.add(name)
                elif b.get("run_type") == "aggregate":
                    if b.get("aggregate_name") == "median":
                        self.medians[name] = b
                    elif b.get("aggregate_name") == "cv":
                        self.spread[name] = b
                else:
                    self.runs.setdefault(name, []).append(b)

    def get(self, name, field):
        """The median figure of one benchmark, or None."""
        if name in self.failed:
            return None
        if name in self.medians and field in self.medians[name]:
            return float(self.medians[name][field])
        values = [float(b[field]) for b in self.runs.get(name, []) if field in b]
        return statistics.median(values) if values else None

    def noisy(self, name, field, limit=0.05):
        """True when the repeated runs of a benchmark differ by more than limit (coefficient of variation)."""
        cv = self.spread.get(name, {}).get(field)
        return cv is not None and float(cv) > limit

    def label(self, name):
        for b in self.runs.get(name, []) + [self.medians.get(name, {})]:
            if b.get("label"):
                return b["label"]
        return ""

    def ns_per_sample(self, name, rate=48000.0):
        """ns per stereo sample from whichever counter the program gives."""
        v = self.get(name, "ns/sample")
        if v is not None:
            return v
        v = self.get(name, "items_per_second")
        if v:
            return 1e9 / v
        for field in ("ms/s", "ms_per_s"):
            v = self.get(name, field)
            if v is not None:
                return v * 1e6 / rate
        return None


def fmt(v, digits=2, suffix=""):
    return MISSING if v is None else ("%.*f%s" % (digits, v, suffix))


def mark(ok):
    return MISSING if ok is None else ("pass" if ok else "FAIL")


def table(headers, rows, right_from=1):
    """Plain text table; columns from right_from on are right-aligned."""
    widths = [max(len(str(r[i])) for r in [headers] + rows) for i in range(len(headers))]
    def line(r):
        cells = [str(c).ljust(w) if i < right_from else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths))]
        return "  ".join(cells).rstrip()
    out = [line(headers), "  ".join("-" * w for w in widths)]
    out += [line(r) for r in rows]
    return "\n".join(out)


def render_name(setup, rate, block):
    return "AudioUnitRender/%s/%skHz/%d" % (setup, rate, block)


def render_ms(res, setup, rate, block):
    return res.get(render_name(setup, rate, block), "ms/s")


def render_cell(res, setup, rate, block):
    """ms/s of one cell; a * marks repeated runs that differ by more than 5 %."""
    v = render_ms(res, setup, rate, block)
    return fmt(v) + ("*" if v is not None and res.noisy(render_name(setup, rate, block), "ms/s") else "")


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def section_render(res):
    out = ["Whole render through the component (AudioUnitRender, stereo, sung voice)",
           "CPU ms per second of audio (lower is better), by block size in frames:", ""]
    headers = ["setup", "rate kHz"] + [str(b) for b in BLOCKS]
    rows = []
    for key, title in SETUPS:
        for rate in RATES:
            rows.append([title, rate] + [render_cell(res, key, rate, b) for b in BLOCKS])
    out.append(table(headers, rows, 2))
    out.append("(* the repeated runs of this cell differ by more than 5 %: read it with care)")
    out += ["", "Real-time factor (seconds of audio per second of one core's CPU), by block size:", ""]
    rows = []
    for key, title in SETUPS:
        for rate in RATES:
            rows.append([title, rate] + [fmt(res.get(render_name(key, rate, b), "xRT"), 0, "x") for b in BLOCKS])
    out.append(table(headers, rows, 2))
    return out


def cells_noisy(res, cells):
    return any(res.noisy(render_name(*c), "ms/s") for c in cells)


def pair_name(setup, a, b):
    return "AudioUnitRenderPair/%s/%skHz_%d_vs_%skHz_%d" % (setup, a[0], a[1], b[0], b[1])


def paired_ratio(res, setup, a, b):
    """Cell a's cost over cell b's: from the paired benchmark (both instances
    taking turns, so a drifting machine speed cancels) where it ran, else
    from the two cells."""
    r = res.get(pair_name(setup, a, b), "ratio")
    return r if r is not None else ratio(render_ms(res, setup, *a), render_ms(res, setup, *b))


def against_512(res, setup, block):
    """A 48 kHz block size's cost per sample over the 512-frame one's."""
    return 1.0 if block == 512 else paired_ratio(res, setup, ("48", block), ("48", 512))


def growth(res, setup):
    """The largest step up in cost per sample from one block size to the next (48 kHz)."""
    worst, where = None, ""
    for small, large in zip(BLOCKS, BLOCKS[1:]):
        r = ratio(against_512(res, setup, large), against_512(res, setup, small))
        if r is None:
            return None, ""
        if worst is None or r > worst:
            worst, where = r, "%d->%d" % (small, large)
    return worst, where


def section_targets(res, jobs):
    rows = []

    def target(what, value, text, limit, ok, cells, pair=None):
        m = mark(None if value is None else ok(value))
        pairs = [] if pair is None else ([pair] if isinstance(pair, str) else pair)
        if pairs and all(res.get(p, "ratio") is not None for p in pairs):
            noisy = any(res.noisy(p, "ratio") for p in pairs)  # the pairs' own runs decide
        else:
            noisy = cells_noisy(res, cells)
        if value is not None and noisy:
            m += "?"
        rows.append([what, text, limit, m])

    glue = render_ms(res, "glue100", "48", 512)
    target("Glue On 100 %, 48 kHz, 512 frames", glue, fmt(glue, 2, " ms/s"), "<= 20 ms/s", lambda v: v <= 20,
           [("glue100", "48", 512)])
    target("  stretch", glue, fmt(glue, 2, " ms/s"), "<= 13 ms/s", lambda v: v <= 13, [("glue100", "48", 512)])
    plain = render_ms(res, "defaults", "48", 512)
    target("defaults, 48 kHz, 512 frames", plain, fmt(plain, 2, " ms/s"), "<= 10 ms/s", lambda v: v <= 10,
           [("defaults", "48", 512)])
    for key, title in SETUPS:
        worst, where = growth(res, key)
        target("%s: cost/sample vs block size (48 kHz)" % title, worst,
               MISSING if worst is None else "%.3fx at %s" % (worst, where), "no step up > 1.05x",
               lambda v: v <= 1.05, [(key, "48", b) for b in BLOCKS],
               [pair_name(key, ("48", b), ("48", 512)) for b in BLOCKS if b != 512])
    for key, title in SETUPS:
        r = paired_ratio(res, key, ("48", 32), ("48", 512))
        target("%s: 32 vs 512 frames (48 kHz)" % title, r, fmt(r, 3, "x"), "<= 1.15x", lambda v: v <= 1.15,
               [(key, "48", 32), (key, "48", 512)], pair_name(key, ("48", 32), ("48", 512)))
    for key, title in SETUPS:
        r = paired_ratio(res, key, ("192", 512), ("48", 512))
        target("%s: 192 vs 48 kHz (512 frames)" % title, r, fmt(r, 2, "x"), "<= 4.5x", lambda v: v <= 4.5,
               [(key, "192", 512), (key, "48", 512)], pair_name(key, ("192", 512), ("48", 512)))
    if jobs:
        cores = jobs.get("cores", 0)
        for r in jobs.get("rows", [])[1:]:
            # Other programs held cores the jobs needed: the load average
            # left fewer idle cores than jobs.
            crowded = r["load_before"] + r["jobs"] > cores
            # The same files as separate one-job processes fell short too:
            # the machine did not give the jobs its cores.
            starved = r.get("separate_scaling", r["target"]) < r["target"]
            rows.append(["quelm process --jobs %d over %d files" % (r["jobs"], r["files"]), "%.2fx" % r["scaling"],
                         ">= %.1fx" % r["target"],
                         mark(r["scaling"] >= r["target"]) + ("?" if crowded or starved else "")])
    else:
        rows.append(["quelm process --jobs N scaling", MISSING, ">= 0.8 x N", MISSING])
    return ["Targets (one core, stereo, CPU ms per second of audio)", "",
            table(["target", "measured", "limit", "mark"], rows, 1),
            "(? the figure is not to be trusted: runs it rests on differ by more than 5 %, other programs held cores\n"
            " the jobs needed, or the same files as separate processes did not scale either; measure again on a\n"
            " quieter machine)"]


def section_stages(res):
    rows = []
    for title, names in STAGES:
        found = next((n for n in names if res.ns_per_sample(n) is not None), None)
        v = res.ns_per_sample(found) if found else None
        ms = None if v is None else v * 48000 / 1e6
        rows.append([title, fmt(v, 1), fmt(ms, 2), found or MISSING, res.label(found) if found else ""])
    return ["Each stage alone at 48 kHz", "",
            table(["stage", "ns/sample", "ms/s", "benchmark", "kernels"], rows, 1)]


def section_memory(res):
    rows = []
    for rate in RATES:
        name = "InstanceMemory/%skHz" % rate
        b = res.get(name, "instance_bytes")
        o = res.get(name, "open_bytes")
        left = res.get(name, "left_after_dispose")
        rows.append([rate, fmt(None if b is None else b / 1048576, 2), fmt(None if o is None else o / 1024, 1),
                     fmt(left, 0)])
    return ["Memory of one instance, object plus heap (stereo, 4096-frame limit)", "",
            table(["rate kHz", "after Initialize MiB", "after open KiB", "left after dispose B"], rows, 1)]


def section_jobs(jobs):
    if not jobs:
        return ["quelm process --jobs N: not measured (scripts/bench_jobs.py)"]
    rows = [[r["jobs"], "%.2f" % r["wall_s"], "%.1f" % r["audio_s_per_s"], "%.2f" % r["cpu_s_per_file"],
             "%.2f" % r["busy_cores"], "%.2fx" % r["scaling"],
             "%.2fx" % r["separate_scaling"] if "separate_scaling" in r else MISSING, "%.1fx" % r["target"],
             mark(r["pass"]), "%.1f" % r["load_before"]] for r in jobs.get("rows", [])]
    return ["quelm process --jobs N over N copies of the %.0f s demo vocal (%d cores)" % (
        jobs.get("audio_s_per_file", 0), jobs.get("cores", 0)), "",
        table(["jobs", "wall s", "audio s/s", "CPU s/file", "busy cores", "scaling", "separate", "0.8 x N", "mark",
               "load before"], rows, 1),
        "(separate: the same files as N separate one-job processes started together, against the one-job run)"]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    res = Results(folder)
    jobs = None
    try:
        with open(os.path.join(folder, "jobs.json")) as f:
            jobs = json.load(f)
    except (OSError, ValueError):
        pass
    ctx = res.context or {}
    head = "QUELM benchmark summary"
    if ctx:
        head += " — %s, %s CPUs at %s MHz, %s" % (ctx.get("host_name", "?"), ctx.get("num_cpus", "?"),
                                                ctx.get("mhz_per_cpu", "?"), ctx.get("date", "?"))
    parts = [[head, "=" * len(head)], section_targets(res, jobs), section_render(res), section_stages(res),
             section_memory(res), section_jobs(jobs)]
    print("\n\n".join("\n".join(p) for p in parts))


if __name__ == "__main__":
    main()
