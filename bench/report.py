#!/usr/bin/env python3
"""Writes docs/performance.md and the chart from the driver's JSON results.

usage: report.py RESULTS.json DOC.md CHART.png [--wall-seconds S] [--beside OTHER.json ...]

--beside: results of the same benchmarks on the other supported Debian
releases, summed up in one table beside this run's.
"""

import argparse
import json
import re
import statistics
import subprocess
import tempfile
from pathlib import Path

ORDER = ["lumivane", "bare-engine-sw", "bare-engine", "bare-engine-persistent", "chromium"]
LABEL = {
    "lumivane": "Lumivane",
    "bare-engine": "bare engine, default",
    "bare-engine-sw": "bare engine, software scene graph",
    "bare-engine-persistent": "bare engine, software scene graph + persistent profile",
    "chromium": "Chromium `--app`",
}
CHART_LABEL = {
    "lumivane": "Lumivane",
    "bare-engine": "bare engine\\n(default)",
    "bare-engine-sw": "bare engine\\n(software SG)",
    "bare-engine-persistent": "bare engine\\n(software SG +\\npersistent profile)",
    "chromium": "Chromium --app",
}
# The goals: Lumivane's start ÷ the bare engine's, and its total PSS over it.
START_GOAL = 1.10
OWN_MEMORY_GOAL_MB = 5  # what our own code may add to the engine keeping its profile on disk
MEMORY_GOAL_MB = 10

# Parts of the memory breakdown ("process|mapping") that bench/findings.md names.
PARTS = {
    "crypto": "main|library: libcrypto",
    "network": "main|Qt: Network",
    "program": "main|the program itself",
    "heap": "main|heap (brk)",
    "widgets": "main|Qt: Widgets",
    "gui": "main|Qt: Gui",
    "qtcore": "main|Qt: Core",
    "x11": "main|library: libX11",
    "png": "main|library: libpng16",
    "r_anon": "renderer|anonymous (heaps, engine partitions, stacks)",
    "r_engine": "renderer|Qt: WebEngineCore",
}

MICRO = [
    ("BM_EnvParser20Lines", "`EnvParser` on a 20-line configuration"),
    ("BM_EnvDecrypt1KiB", "`EnvEncryption::decrypt`, 1 KiB container"),
    ("BM_HmacSha256", "`crypto::hmacSha256` (one token)"),
    ("BM_GenerateSecureUrl", "`SecurityUtil::generateSecureUrl`"),
    ("BM_DecideUnsignedService", "`decideNavigation`: unsigned service address (signing included)"),
    ("BM_DecideOtherSite", "`decideNavigation`: other site"),
]


def med(values):
    return statistics.median(values)


def span(values, fmt="{:.0f}"):
    return f"{fmt.format(min(values))}–{fmt.format(max(values))}"


def by_contender(starts, key):
    out = {}
    for r in starts:
        if r.get(key) is not None:
            out.setdefault(r["contender"], []).append(r[key])
    return out


def paired_ratios(starts, a, b, key):
    """Per round a/b: the spread of the ratio when both ran side by side."""
    rounds = {}
    for r in starts:
        rounds.setdefault(r["round"], {})[r["contender"]] = r[key]
    return [x[a] / x[b] for x in rounds.values() if a in x and b in x]


def memory_runs(results, least=5):
    """The runs without another process mapping the same engine, when every
    contender has `least` of them; else all runs."""
    starts = results["starts"]
    clean = [r for r in starts if not r.get("foreign_engine_processes")]
    counts = by_contender(clean, "pss_total_mb")
    if all(len(counts.get(c, [])) >= least for c in results["settings"]["contenders"]):
        return clean, True
    return starts, False


def most_common(values):
    return max(set(values), key=values.count)


def paired_differences(starts, a, b):
    rounds = {}
    for r in starts:
        rounds.setdefault(r["round"], {})[r["contender"]] = r["start_ms"]
    return [x[a] - x[b] for x in rounds.values() if a in x and b in x]


def headline(results):
    """The figures the goals are about, from one run."""
    start = by_contender(results["starts"], "start_ms")
    pss = by_contender(memory_runs(results)[0], "pss_total_mb")
    hop = results["hop"]
    return {
        "start_lv": med(start["lumivane"]),
        "ratio_sw": med(start["lumivane"]) / med(start["bare-engine-sw"]),
        "mem_sw": med(pss["lumivane"]) - med(pss["bare-engine-sw"]),
        # The application keeps its profile on disk; what is left is our own.
        "mem_persist": med(pss["lumivane"]) - med(pss["bare-engine-persistent"]),
        "hop_diff": med(hop["unsigned_ms"]) - med(hop["signed_ms"]),
        "decide_us": med(results["micro"]["BM_DecideUnsignedService"]),
    }


def breakdown_table(runs):
    """Median PSS per "kind|category" for Lumivane and the bare engine with
    the persistent profile, and where they differ."""
    parts = {}
    for r in runs:
        if r["contender"] in ("lumivane", "bare-engine-persistent") and r.get("pss_breakdown_kib"):
            parts.setdefault(r["contender"], []).append(r["pss_breakdown_kib"])
    if len(parts) < 2:
        return None
    keys = sorted(set().union(*(b.keys() for runs_of in parts.values() for b in runs_of)))
    rows = []
    for key in keys:
        lv = med([b.get(key, 0) for b in parts["lumivane"]]) / 1024.0
        bare = med([b.get(key, 0) for b in parts["bare-engine-persistent"]]) / 1024.0
        rows.append((key, lv, bare))
    return rows


def status(ok):
    return "**PASS**" if ok else "**MISS**"


def chart(results, path):
    starts = results["starts"]
    contenders = [c for c in ORDER if c in results["settings"]["contenders"]]
    start = by_contender(starts, "start_ms")
    pss = by_contender(memory_runs(results)[0], "pss_total_mb")
    with tempfile.TemporaryDirectory() as tmp:
        data = Path(tmp) / "data.txt"
        with open(data, "w") as f:
            for c in contenders:
                f.write(f"\"{CHART_LABEL[c]}\" {med(start[c]):.1f} {min(start[c]):.1f} {max(start[c]):.1f} "
                        f"{med(pss[c]):.1f} {min(pss[c]):.1f} {max(pss[c]):.1f}\n")
        script = f"""
set terminal pngcairo size 1400,560 font "DejaVu Sans,11"
set output "{path}"
set multiplot layout 1,2 title "Lumivane against its engine and Chromium ({results['settings']['runs']} cold starts each, alternating; bars: median, whiskers: min–max)"
set style data histogram
set style histogram errorbars gap 1 lw 1.5
set style fill solid 0.75 border -1
set boxwidth 0.8
set grid ytics
set yrange [0:*]
set key off
set xtics scale 0 font ",9"
set bmargin 5
set title "Cold start to the page's load event (ms)"
plot "{data}" using 2:3:4:xtic(1) lc rgb "#3b6ea5"
set title "Total PSS of the process tree, page loaded + 2 s (MB)"
plot "{data}" using 5:6:7:xtic(1) lc rgb "#c0703a"
unset multiplot
"""
        subprocess.run(["gnuplot"], input=script.encode(), check=True)


def report(results, wall_seconds):
    s = results["settings"]
    m = results["machine"]
    load = results["load"]
    starts = results["starts"]
    contenders = [c for c in ORDER if c in s["contenders"]]
    start = by_contender(starts, "start_ms")
    mem_runs, mem_clean = memory_runs(results)
    pss = by_contender(mem_runs, "pss_total_mb")
    largest = by_contender(mem_runs, "pss_largest_mb")
    procs = by_contender(mem_runs, "processes")
    uss = by_contender(mem_runs, "uss_total_mb")
    largest_kind = {c: most_common(v) for c, v in by_contender(mem_runs, "largest_kind").items()}
    page_req = by_contender(starts, "page_request_ms")
    key_part = by_contender(starts, "key_part_ms")
    cpu = by_contender(starts, "cpu_ms")
    hop = results["hop"]
    micro = results["micro"]

    def ratio(a, b, values=start):
        return med(values[a]) / med(values[b])

    L = []
    w = L.append
    values = {}
    w("# Performance\n")
    w("## How to run\n")
    w("```sh\nbench/run            # 5–15 minutes; rewrites this file and docs/images/performance.png\n"
      "bench/run --runs 3   # a quick look (the committed results use the default, 11)\n```\n")
    w("`bench/run` installs what is missing (`scripts/install-deps`), builds `build-bench/` in Release with "
      "`-DLUMIVANE_BENCH=ON`, waits (polling every 30 s, at most 10 minutes, and never past a 15-minute "
      "budget for the whole) until the 1-minute load in `/proc/loadavg` is below 0.6, then runs `bench/driver.py` under one Xvfb "
      "(`xvfb-run -a -s \"-screen 0 1280x800x24\"`) against `lumivane-refservice` on 127.0.0.1, and "
      "`bench/report.py` writes this page. Everything is generated by that run: do not edit the numbers by "
      "hand. `--no-wait` skips the wait for a quiet machine; `bench/run --help` lists the rest.\n")
    w("As on a developer's machine the engine runs as root here, so its sandbox is off "
      "(`QTWEBENGINE_DISABLE_SANDBOX=1` for Lumivane and the bare engine, `--no-sandbox` for Chromium); "
      "that is the only reason for it.\n")

    w(f"## Results of {results['date']}\n")
    w(f"- Machine: {m['cpus']} CPUs ({m['cpu']}), {m['mem_gib']:.0f} GiB RAM, Linux {m['kernel']}, {system(results)}; "
      f"Qt WebEngine {results['versions']['qt6-webengine']}, Chromium {results['versions']['chromium']}.")
    during = load["during"]
    w(f"- Load (`/proc/loadavg`, 1/5/15 min): {fmt_load(load['before'])} before the runs, "
      f"{fmt_load(load['after'])} after; the 1-minute figure at each spawn ranged {min(during):.2f}–"
      f"{max(during):.2f} (median {med(during):.2f}); that figure includes the benchmark's own engines, "
      "which keep about one core busy while they start. "
      + ("The wait for a quiet machine was skipped (`--no-wait`)." if not load.get("max_wait_s", 1) else
         f"Before the runs, bench/run waited {load['waited_s']:.0f} s for a 1-minute load below "
         f"{load['threshold']} (it was {load['before_wait'][0]:.2f} when the wait began)"
         + (" and got it." if load["quiet_reached"] else
            " and did not get it: the machine is shared and others were busy, so absolute times are "
            "inflated; the alternation keeps the comparisons fair.")))
    w(f"- Wall time of `bench/run`: {wall_seconds / 60:.1f} min (build, wait and runs).\n" if wall_seconds else "")
    w(f"Cold starts: {s['runs']} counted per contender after one warm-up each, run in turn "
      f"({', '.join(s['contenders'])}, then again), each with a fresh HOME, XDG folders and user data folder. "
      "The page is the same signed service address for all of them: `http://app.localhost:PORT/bench.html?run=ID` "
      "with a fresh token and time stamp; Lumivane signs it itself at start-up, the driver signs it for the "
      "others with the same HMAC, and every run is checked to have been accepted by the service (200). The "
      "page's `load` handler requests `/loaded/ID`; the time is from the driver's spawn to the moment the "
      "service's request log shows that request (monotonic clock). Memory is read 2 s later: the sum of `Pss` "
      "from `/proc/PID/smaps_rollup` over the process and all its descendants.\n")

    failed = results.get("failed_runs", [])
    if failed:
        w(f"{len(failed)} run(s) failed and were run again: " + "; ".join(f"`{f}`" for f in failed) + "\n")
    w("### Cold start to the first page loaded\n")
    w("| Contender | Median | Min–max | ÷ bare engine, software SG | ÷ bare engine, default | ÷ Chromium |")
    w("| --- | ---: | ---: | ---: | ---: | ---: |")
    for c in contenders:
        w(f"| {LABEL[c]} | {med(start[c]):.0f} ms | {span(start[c])} ms | {ratio(c, 'bare-engine-sw'):.2f} | "
          f"{ratio(c, 'bare-engine'):.2f} | {ratio(c, 'chromium'):.2f} |")
    w("")
    pr = paired_ratios(starts, "lumivane", "bare-engine-sw", "start_ms")
    w(f"Lumivane ÷ bare engine (software SG) run by run, side by side in each round: median {med(pr):.2f}, "
      f"{span(pr, '{:.2f}')}.\n")
    w("Where the time goes (medians, ms from the spawn, from the service's request log), and the CPU time "
      "the whole process tree had used by the time memory was read (user + system, all cores):\n")
    w("| Contender | Key part answered | Page answered | Page answered → load reported | CPU time, page loaded + 2 s |")
    w("| --- | ---: | ---: | ---: | ---: |")
    for c in contenders:
        tail = [a - b for a, b in zip(start[c], page_req[c])]
        kp = f"{med(key_part[c]):.0f}" if c in key_part else "—"
        w(f"| {LABEL[c]} | {kp} | {med(page_req[c]):.0f} | {med(tail):.0f} | {med(cpu[c]):.0f} ms |")
    w("")

    w("### Memory, page loaded and settled 2 s\n")
    w("| Contender | Total PSS, median | Min–max | − bare engine, software SG | Largest process PSS, median (which) | Processes | Total USS, median |")
    w("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for c in contenders:
        w(f"| {LABEL[c]} | {med(pss[c]):.0f} MB | {span(pss[c])} MB | "
          f"{med(pss[c]) - med(pss['bare-engine-sw']):+.0f} MB | {med(largest[c]):.0f} MB ({largest_kind[c]}) | "
          f"{span(procs[c], '{}')} | {med(uss[c]):.0f} MB |")
    w("")
    w("The processes, as the engines name them (`--type=`; \"main\" is the process that was started):\n")
    for c in contenders:
        kinds = most_common([", ".join(r["process_kinds"]) for r in mem_runs if r["contender"] == c])
        w(f"- {LABEL[c]}: {kinds}")
    w("")
    disturbed = sum(1 for r in starts if r.get("foreign_engine_processes"))
    w("PSS shares each page among every process on the machine that maps it, so another process of the "
      "same engine running at the time (a colleague's engine tests) lowers the figure of the run; USS (the "
      "processes' own pages) does not move with it. "
      + ("No run had such a process beside it." if not disturbed else
         f"{disturbed} of {len(starts)} runs had such processes beside them; "
         + ("the memory figures above leave those runs out." if mem_clean else
            "too many to leave out, so the figures above include them (compare the USS column).")) + "\n")
    w("![Cold start and memory of Lumivane, the bare engine and Chromium](images/performance.png)\n")

    rows = breakdown_table(mem_runs)
    if rows:
        w("### Where Lumivane's memory goes, beside the bare engine with the persistent profile\n")
        w("PSS by process and by mapping (`/proc/PID/smaps`), medians over the runs: the program itself, each "
          "Qt library, the other libraries, the heaps (`[heap]` and anonymous mappings: malloc's arenas, the "
          "engine's partitions, stacks), shared memory, and files mapped for data (fonts, the engine's "
          "resources, the profile's databases). Rows where the two differ by less than 0.3 MB are summed "
          "in the last row of each process.\n")
        w("| Process | Part | Lumivane | Bare engine, persistent profile | Difference |")
        w("| --- | --- | ---: | ---: | ---: |")
        kinds = sorted({key.split("|")[0] for key, _, _ in rows}, key=lambda k: (k != "main", k))
        total_lv = total_bare = 0.0
        for kind in kinds:
            small_lv = small_bare = 0.0
            for key, lv, bare in rows:
                if key.split("|")[0] != kind:
                    continue
                total_lv += lv
                total_bare += bare
                if abs(lv - bare) < 0.3:
                    small_lv += lv
                    small_bare += bare
                    continue
                w(f"| {kind} | {key.split('|', 1)[1]} | {lv:.1f} MB | {bare:.1f} MB | {lv - bare:+.1f} MB |")
            w(f"| {kind} | everything else | {small_lv:.1f} MB | {small_bare:.1f} MB | {small_lv - small_bare:+.1f} MB |")
        w(f"| **all** | | **{total_lv:.1f} MB** | **{total_bare:.1f} MB** | **{total_lv - total_bare:+.1f} MB** |")
        w("")
        w("(The sums of the medians differ a little from the medians of the sums above.)\n")

    u, sg = hop["unsigned_ms"], hop["signed_ms"]
    diffs = [a - b for a, b in zip(u, sg)]
    w("### Re-sign hop\n")
    w(f"In one process (`bench/resign-hop`): the application's window and navigation policy against the "
      f"reference service, {len(u)} navigations of each kind after {hop['warm_up']} warm-ups, alternating. The "
      "page runs `window.location.href = …` to an unsigned service address (the policy cancels it and loads a "
      "freshly signed one) or to the same address signed beforehand; the time runs from the script call to the "
      f"signed page's `loadFinished`. All {hop['requests_checked']} requests were accepted by the service.\n")
    w("| Navigation | Median | Min–max |")
    w("| --- | ---: | ---: |")
    w(f"| unsigned → re-signed | {med(u):.1f} ms | {span(u, '{:.1f}')} ms |")
    w(f"| already signed | {med(sg):.1f} ms | {span(sg, '{:.1f}')} ms |")
    w(f"| difference of the medians | {med(u) - med(sg):.1f} ms | |")
    w(f"| median of the paired differences | {med(diffs):.1f} ms | {span(diffs, '{:.1f}')} ms |")
    w("")

    w("### Micro-benchmarks\n")
    w(f"Google Benchmark (`bench/lumivane-micro`), {s['micro_repetitions']} repetitions, wall time per call; "
      "console lines go to a sink that drops them.\n")
    w("| Work | Median | Min–max |")
    w("| --- | ---: | ---: |")
    for key, label in MICRO:
        if key in micro:
            w(f"| {label} | {med(micro[key]):.2f} µs | {span(micro[key], '{:.2f}')} µs |")
    w("")

    # Goals. Memory to one decimal: a whole number would round a miss at +5.4 MB down to the line.
    lv = med(start["lumivane"])
    goals = []
    for base in ("bare-engine-sw", "bare-engine"):
        r = ratio("lumivane", base)
        goals.append((f"Start ≤ {START_GOAL:.2f} × {LABEL[base]}", f"{r:.2f} ×", r <= START_GOAL))
    goals.append(("Start below Chromium `--app`", f"{lv:.0f} ms against {med(start['chromium']):.0f} ms",
                  lv < med(start["chromium"])))
    for base in ("bare-engine-sw", "bare-engine"):
        d = med(pss["lumivane"]) - med(pss[base])
        goals.append((f"Total PSS ≤ {LABEL[base]} + {MEMORY_GOAL_MB} MB", f"{d:+.1f} MB", d <= MEMORY_GOAL_MB))
    d = med(pss["lumivane"]) - med(pss["bare-engine-persistent"])
    goals.append((f"Total PSS ≤ {LABEL['bare-engine-persistent']} + {OWN_MEMORY_GOAL_MB} MB", f"{d:+.1f} MB",
                  d <= OWN_MEMORY_GOAL_MB))
    values.update(headline(results))
    # Each part of our addition, for the findings' explanation of what is left.
    diffs = {key: lv - bare for key, lv, bare in (breakdown_table(mem_runs) or [])}
    for name, key in PARTS.items():
        values["mb_" + name] = diffs.get(key, 0.0)
    # What stays while the application decrypts, signs and fetches in its own process, and isolates its page scripts.
    values["structural"] = sum(values["mb_" + name] for name in ("crypto", "network", "program", "r_anon", "r_engine"))
    own = values["mem_persist"]
    values["own_verdict"] = (f"within the goal of +{OWN_MEMORY_GOAL_MB} MB" if own <= OWN_MEMORY_GOAL_MB
                             else f"{own - OWN_MEMORY_GOAL_MB:.1f} MB over the goal of +{OWN_MEMORY_GOAL_MB} MB")
    hop_d, dec = values["hop_diff"], values["decide_us"]
    goals.append(("Re-sign hop ≤ 10 ms over the signed link", f"{hop_d:+.1f} ms", hop_d <= 10))
    goals.append(("Decision + signing < 20 µs", f"{dec:.1f} µs", dec < 20))
    values.update({
        "gap_sw": lv - med(start["bare-engine-sw"]),
        "persist_cost": med(start["bare-engine-persistent"]) - med(start["bare-engine-sw"]),
        "gap_persist": lv - med(start["bare-engine-persistent"]),
        "pair_sw": med(paired_differences(starts, "lumivane", "bare-engine-sw")),
        "pair_persist": med(paired_differences(starts, "lumivane", "bare-engine-persistent")),
        "spread_lv": max(start["lumivane"]) - min(start["lumivane"]),
        "key_ms": med(key_part["lumivane"]),
        "page_lv": med(page_req["lumivane"]),
        "gl_ms": med(start["bare-engine"]) - med(start["bare-engine-sw"]),
        "gl_mb": med(pss["bare-engine"]) - med(pss["bare-engine-sw"]),
        "chr_ms": med(start["chromium"]) - lv,
        "chr_mb": med(pss["chromium"]) - med(pss["lumivane"]),
        "persist_mb": med(pss["bare-engine-persistent"]) - med(pss["bare-engine-sw"]),
        "largest_lv": largest_kind["lumivane"],
        "hop_signed": med(sg),
        "hmac_us": med(micro["BM_HmacSha256"]),
    })
    w("## Goals\n")
    w("| Goal | Where we stand (medians) | |")
    w("| --- | --- | --- |")
    for name, value, ok in goals:
        w(f"| {name} | {value} | {status(ok)} |")
    w("")
    return "\n".join(L), values


def system(results):
    # Runs from before the system was recorded were all on Debian 12.
    return results.get("system", "Debian GNU/Linux 12 (bookworm)")


def releases(all_results):
    """One row per Debian release: what the goals are about, side by side."""
    L = ["## Debian 12 and Debian 13\n",
         "Each row is the latest `bench/run` on that release, on this machine (the system's own packages; "
         "the results are kept in `bench/results/`, one file per release, and this page is written from the "
         "newest run with the others beside it).\n",
         "| System | Qt WebEngine | Run | Lumivane start, median | ÷ bare engine, software SG | "
         "Total PSS − bare engine, software SG | − the same with the persistent profile (ours) | Re-sign hop | Decision + signing |",
         "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for r in sorted(all_results, key=system):
        h = headline(r)
        L.append(f"| {system(r)} | {r['versions']['qt6-webengine']} | {r['date']}, {r['settings']['runs']} starts each | "
                 f"{h['start_lv']:.0f} ms | {h['ratio_sw']:.2f} × {status(h['ratio_sw'] <= START_GOAL)} | "
                 f"{h['mem_sw']:+.1f} MB {status(h['mem_sw'] <= MEMORY_GOAL_MB)} | "
                 f"{h['mem_persist']:+.1f} MB {status(h['mem_persist'] <= OWN_MEMORY_GOAL_MB)} | "
                 f"{h['hop_diff']:+.1f} ms | {h['decide_us']:.1f} µs |")
    L.append("")
    L += breakdown_by_release(all_results)
    return "\n".join(L)


def breakdown_by_release(all_results):
    """What Lumivane adds over the bare engine with the persistent profile, part by part, one column per
    release: the rows that differ by 0.3 MB or more on any of them."""
    columns = []
    for r in sorted(all_results, key=system):
        rows = breakdown_table(memory_runs(r)[0])
        if rows:
            columns.append((system(r), {key: lv - bare for key, lv, bare in rows}))
    if not columns:
        return []
    keys = sorted({k for _, diffs in columns for k, d in diffs.items() if abs(d) >= 0.3},
                  key=lambda k: (k.split("|")[0] != "main", k))
    L = ["Where the addition over the bare engine with the persistent profile lies, release by release "
         "(medians of each part, as in the table above; parts within 0.3 MB everywhere are summed in the last row):\n",
         "| Process | Part | " + " | ".join(name for name, _ in columns) + " |",
         "| --- | --- | " + " | ".join("---:" for _ in columns) + " |"]
    for key in keys:
        kind, part = key.split("|", 1)
        L.append(f"| {kind} | {part} | " + " | ".join(f"{diffs.get(key, 0):+.1f} MB" for _, diffs in columns) + " |")
    rest = [sum(d for k, d in diffs.items() if k not in keys) for _, diffs in columns]
    L.append("| all | everything else | " + " | ".join(f"{d:+.1f} MB" for d in rest) + " |")
    L.append("| **all** | | " + " | ".join(f"**{sum(diffs.values()):+.1f} MB**" for _, diffs in columns) + " |")
    L.append("")
    return L


def fmt_load(triple):
    return " / ".join(f"{x:.2f}" for x in triple)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("doc")
    parser.add_argument("chart")
    parser.add_argument("--findings", help="Markdown appended after the goals")
    parser.add_argument("--wall-seconds", type=float)
    parser.add_argument("--beside", nargs="*", default=[], help="results of the other Debian releases")
    args = parser.parse_args()
    results = json.loads(Path(args.results).read_text())
    text, values = report(results, args.wall_seconds)
    others = [json.loads(Path(p).read_text()) for p in args.beside]
    if others:
        text += "\n" + releases([results] + others)
    if args.findings:
        text += "\n" + Path(args.findings).read_text().format(**values)
    # bench/gate-load writes its own section; it is kept as it is.
    doc = Path(args.doc)
    kept = re.search(r"<!-- gate-load:begin.*?<!-- gate-load:end -->\n", doc.read_text() if doc.exists() else "", re.S)
    if kept:
        text = text.rstrip("\n") + "\n\n" + kept.group(0)
    doc.write_text(text)
    chart(results, Path(args.chart).resolve())


if __name__ == "__main__":
    main()
