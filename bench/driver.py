#!/usr/bin/env python3
"""Runs the benchmarks against the reference service and saves the results as
JSON; bench/report.py turns them into docs/performance.md and its chart.

bench/run starts this under one Xvfb after building; see docs/performance.md.
Every secret (config pass phrase, key-part authorization, A_P_K, sk) is made
here at run time and only ever written to 0600 files or pipes, never to argv
or a log. Signed page addresses carry a token, which is no secret.
"""

import argparse
import base64
import ctypes
import hashlib
import hmac
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
WINDOW = (1024, 768)  # the application's window size
SETTLE_S = 2.0  # after the load report, before memory is read
LOAD_TIMEOUT_S = 60.0


def log(message):
    print(f"==> {message}", flush=True)


def loadavg():
    with open("/proc/loadavg") as f:
        return tuple(float(x) for x in f.read().split()[:3])


def write_private(path, data):
    """Creates `path` readable by its owner only, before any byte is written."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w" if isinstance(data, str) else "wb") as f:
        f.write(data)


# --- Process trees ---------------------------------------------------------------


def processes():
    """pid -> (ppid, pgid, state) for every live process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), int(fields[2]), fields[0])
    return table


def descendants(root):
    """The root and every live process below it (renderers are grandchildren)."""
    table = processes()
    children = {}
    for pid, (ppid, _, state) in table.items():
        if state != "Z":
            children.setdefault(ppid, []).append(pid)
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in table and table[pid][2] != "Z":
            tree.append(pid)
            todo.extend(children.get(pid, []))
    return tree


def memory_kib(pid):
    """(PSS, USS) of one process. PSS splits each shared page among all the
    processes on the machine that map it; USS counts only its own pages."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def mapping_category(path):
    """Which part of a process a mapping belongs to, for the memory breakdown:
    our code, each library by name, heap, data files."""
    name = os.path.basename(path)
    if not path:
        return "anonymous (heaps, engine partitions, stacks)"
    if path == "[heap]":
        return "heap (brk)"
    if path.startswith("["):
        return "other kernel mappings"
    if "lumivane" in name or name == "bare-engine":
        return "the program itself"
    if name.startswith("libQt6"):
        return "Qt: " + name.split(".so")[0][len("libQt6"):]
    if ".so" in name:
        return "library: " + name.split(".so")[0]
    if path.startswith(("/dev/shm", "/memfd:")) or "(deleted)" in path:
        return "shared memory"
    return "data files (fonts, engine resources, profile)"


def memory_breakdown(pid):
    """PSS in KiB per mapping category of one process (/proc/PID/smaps)."""
    parts = {}
    category = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 5)
                if len(head) >= 5 and "-" in head[0] and not head[0].endswith(":"):
                    category = mapping_category(head[5].strip() if len(head) > 5 else "")
                elif line.startswith("Pss:") and category:
                    parts[category] = parts.get(category, 0) + int(line.split()[1])
    except OSError:
        pass
    return parts


def foreign_engine_processes(tree, engine_file):
    """Processes outside the run that map the run's engine code: they take a
    share of its pages off the run's PSS (other engineers' tests, say)."""
    count = 0
    mine = set(tree) | {os.getpid()}
    for pid, (_, _, state) in processes().items():
        if pid in mine or state == "Z":
            continue
        try:
            with open(f"/proc/{pid}/maps") as f:
                if engine_file in f.read():
                    count += 1
        except OSError:
            continue
    return count


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    """User + system time of a process and of its children it has waited for."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0.0
    fields = stat[stat.rfind(")") + 2:].split()
    return sum(int(x) for x in fields[11:15]) * 1000.0 / CLOCK_TICKS


def engine_type(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            # Chromium rewrites its command line as one text with spaces.
            args = f.read().replace(b"\0", b" ").split()
    except OSError:
        return "?"
    kinds = [a[len(b"--type="):].decode() for a in args if a.startswith(b"--type=")]
    return kinds[0] if kinds else "other"


def process_kind(pid, root, table):
    """"main" for the spawned process, else the engine's --type= (renderer,
    zygote, gpu-process, ...). Qt's renderers keep the command line of the
    zygote that forked them, so a zygote's child counts as a renderer."""
    if pid == root:
        return "main"
    kind = engine_type(pid)
    parent = table.get(pid, (0,))[0]
    if kind == "zygote" and parent != root and engine_type(parent) == "zygote":
        return "renderer"
    return kind


def group_alive(pgid):
    return any(g == pgid and state != "Z" for _, g, state in processes().values())


def reap_group(pgid):
    # The driver is a subreaper, so the group's orphans come back to it.
    while True:
        try:
            pid, _ = os.waitpid(-pgid, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def stop_group(proc, grace_s=8.0):
    """SIGTERM to the run's process group, SIGKILL after the grace time; returns
    once no process of the group is left."""
    pgid = proc.pid
    try:
        os.killpg(pgid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + grace_s
    while time.monotonic() < deadline:
        reap_group(pgid)
        if not group_alive(pgid):
            break
        time.sleep(0.05)
    else:
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        while group_alive(pgid):
            reap_group(pgid)
            time.sleep(0.05)
    proc.wait()
    reap_group(pgid)


# --- Reference service -------------------------------------------------------------


class RefService:
    """lumivane-refservice on 127.0.0.1; its request log (one line per request,
    on stderr) is read by a thread that stamps each line with the monotonic
    clock as it arrives."""

    def __init__(self, binary, secrets_file, site, log_path):
        self.proc = subprocess.Popen(
            [str(binary), "--secrets", str(secrets_file), "--site", str(site), "--port", "0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        first = self.proc.stdout.readline().decode()
        match = re.match(r"listening on http://127\.0\.0\.1:(\d+)", first)
        if not match:
            raise SystemExit(f"the reference service did not start: {first!r} {self.proc.stderr.read().decode()!r}")
        self.port = int(match.group(1))
        self.lines = []  # (monotonic ns, text)
        self.cond = threading.Condition()
        self.log = open(log_path, "w")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            stamp = time.monotonic_ns()
            text = raw.decode(errors="replace").rstrip("\n")
            with self.cond:
                self.lines.append((stamp, text))
                self.cond.notify_all()
            self.log.write(text + "\n")
            self.log.flush()

    def mark(self):
        with self.cond:
            return len(self.lines)

    def wait_for(self, pattern, since, timeout_s, alive=lambda: True):
        """The arrival time of the first line from index `since` matching `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout_s
        with self.cond:
            index = since
            while True:
                while index < len(self.lines):
                    stamp, text = self.lines[index]
                    index += 1
                    if regex.search(text):
                        return stamp
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not alive():
                    return None
                self.cond.wait(min(remaining, 0.25))

    def stamped_since(self, since):
        with self.cond:
            return list(self.lines[since:])

    def lines_since(self, since):
        with self.cond:
            return [text for _, text in self.lines[since:]]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# --- The bench --------------------------------------------------------------------


BENCH_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Lumivane bench</title>
<style>body{font:16px sans-serif;margin:24px}</style></head>
<body><h1>Bench page</h1><p>A small page of the service; its load event reports back.</p>
<script>
addEventListener('load', function () {
  var run = new URLSearchParams(location.search).get('run');
  new Image().src = '/loaded/' + encodeURIComponent(run);
});
</script></body></html>
"""

HOP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>{title}</title></head>
<body><p>{title}</p><a id="next" href="/hop/p.html">next</a></body></html>
"""


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = Path(args.build).resolve()
        self.bin = self.build / "bin"
        self.work = Path(tempfile.mkdtemp(prefix="lumivane-bench-"))
        os.chmod(self.work, 0o700)
        self.is_root = os.geteuid() == 0

        # Fresh secrets for this run, the same kinds scripts/demo makes.
        self.passphrase = secrets.token_hex(32)
        self.authorization = "Bearer " + secrets.token_hex(32)
        self.sk = secrets.token_hex(32)
        self.app_key_part = str(secrets.randbelow(9 * 10**9) + 10**9)
        self.secrets_dir = self.work / "secrets"
        self.secrets_dir.mkdir(mode=0o700)
        self.passphrase_file = self.secrets_dir / "config-passphrase"
        write_private(self.passphrase_file, self.passphrase + "\n")
        self.service_secrets = self.secrets_dir / "refservice.json"
        write_private(self.service_secrets, json.dumps(
            {"authorization": self.authorization, "sk": self.sk, "appKeyPart": self.app_key_part}))

        site = self.work / "site"
        (site / "hop").mkdir(parents=True)
        (site / "bench.html").write_text(BENCH_PAGE)
        (site / "hop" / "start.html").write_text(HOP_PAGE.format(title="start"))
        (site / "hop" / "p.html").write_text(HOP_PAGE.format(title="p"))
        self.service = RefService(self.bin / "lumivane-refservice", self.service_secrets, site,
                                  self.work / "refservice.log")
        self.origin = f"http://app.localhost:{self.service.port}"
        self._make_install_tree()
        self.run_counter = 0

    def _make_install_tree(self):
        """bin/lumivane beside share/lumivane/ as scripts/demo lays it out."""
        self.tree = self.work / "install"
        data = self.tree / "share" / "lumivane"
        (self.tree / "bin").mkdir(parents=True)
        (data / "assets" / "images").mkdir(parents=True)
        (data / "assets" / "env").mkdir(parents=True)
        # A copy, not a link: the app finds its data next to its own real path.
        shutil.copy2(self.bin / "lumivane", self.tree / "bin" / "lumivane")
        shutil.copy2(REPO / "assets" / "images" / "logo_t.png", data / "assets" / "images" / "logo_t.png")
        write_private(data / "deployment.json", json.dumps({
            "configPassphrase": self.passphrase,
            "keyPartAuthorization": self.authorization,
            "serviceDomain": "app.localhost",
            "videoSiteDomain": "video.localhost",
            "podcastSiteDomain": "podcasts.localhost",
        }, indent=2))
        self.env_asset = data / "assets" / "env" / ".env"

    def seal_configuration(self, web_url):
        # The plain text (with A_P_K) goes through a pipe, never argv.
        text = (f"WEB_URL={web_url}\nA_P_K={self.app_key_part}\n"
                f"LOGOUT_ENDPOINT=http://127.0.0.1:{self.service.port}/key-part\n")
        subprocess.run([str(self.bin / "lumivane-config"), "seal", "--passphrase-file", str(self.passphrase_file),
                        "-", "-o", str(self.env_asset)], input=text.encode(), check=True,
                       stdout=subprocess.DEVNULL)
        os.chmod(self.env_asset, 0o600)

    def sign(self, address):
        """What SecurityUtil::generateSecureUrl makes, for the contenders that
        are not the application (the service checks it all the same)."""
        timestamp = str(int(time.time() * 1000))
        mac = hmac.new((self.app_key_part + self.sk).encode(), timestamp.encode(), hashlib.sha256).digest()
        token = urllib.parse.quote(base64.b64encode(mac).decode(), safe="")
        separator = "&" if "?" in address else "?"
        return f"{address}{separator}token={token}&timestamp={timestamp}"

    def run_environment(self, home):
        env = dict(os.environ)
        for key in list(env):
            if key.startswith(("QT_LOGGING", "QTWEBENGINE_CHROMIUM_FLAGS", "QT_QUICK_BACKEND", "CHROMIUM_FLAGS")):
                del env[key]
        runtime = home / "runtime"
        runtime.mkdir(parents=True, mode=0o700)
        env.update({
            "HOME": str(home),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_RUNTIME_DIR": str(runtime),
            "QT_QPA_PLATFORM": "xcb",
            "NO_PROXY": "localhost,.localhost,127.0.0.1",
            "no_proxy": "localhost,.localhost,127.0.0.1",
        })
        env.pop("WAYLAND_DISPLAY", None)
        if self.is_root:
            # The engine's sandbox cannot start as root; only for that reason it is
            # off here (Chromium gets --no-sandbox for the same reason).
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        return env

    def command(self, contender, run_id, home):
        """The command line and the address it loads."""
        page = f"{self.origin}/bench.html?run={run_id}"
        if contender == "lumivane":
            self.seal_configuration(page)
            return [str(self.tree / "bin" / "lumivane")]
        if contender == "bare-engine":
            return [str(self.bin / "bare-engine"), self.sign(page)]
        if contender == "bare-engine-sw":
            return [str(self.bin / "bare-engine"), "--software", self.sign(page)]
        if contender == "bare-engine-persistent":
            return [str(self.bin / "bare-engine"), "--software", "--persistent", str(home / "webview_data"),
                    self.sign(page)]
        if contender == "chromium":
            return ["chromium", f"--app={self.sign(page)}", f"--user-data-dir={home / 'chromium'}",
                    f"--window-size={WINDOW[0]},{WINDOW[1]}",
                    "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--disable-quic", "--disable-gpu"]
        raise ValueError(contender)

    def start_run(self, contender):
        """One cold start: spawn -> the page's load report; then memory after 2 s."""
        self.run_counter += 1
        run_id = f"{contender}-{self.run_counter}"
        run_dir = self.work / "runs" / run_id
        home = run_dir / "home"
        home.mkdir(parents=True)
        env = self.run_environment(home)
        cmd = self.command(contender, run_id, home)
        load_before = loadavg()[0]
        mark = self.service.mark()
        with open(run_dir / "stdout.log", "wb") as out, open(run_dir / "stderr.log", "wb") as err:
            t0 = time.monotonic_ns()
            proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    start_new_session=True)
        try:
            stamp = self.service.wait_for(rf"^GET app\.localhost /loaded/{re.escape(run_id)} ", mark,
                                          LOAD_TIMEOUT_S, alive=lambda: proc.poll() is None)
            if stamp is None:
                raise RuntimeError(f"{run_id}: no load report (see {run_dir})")
            start_ms = (stamp - t0) / 1e6
            # The page itself must have been accepted as signed (a refused one answers 401).
            requests = self.service.lines_since(mark)
            page_at = next((t for t, line in self.service.stamped_since(mark)
                            if line.startswith("GET app.localhost /bench.html -> 200")), None)
            if page_at is None:
                raise RuntimeError(f"{run_id}: the service did not accept the page: {requests}")
            key_at = next((t for t, line in self.service.stamped_since(mark)
                           if line.startswith("GET 127.0.0.1 /key-part ")), None)
            time.sleep(SETTLE_S)
            tree = descendants(proc.pid)
            memory = {pid: memory_kib(pid) for pid in tree}
            table = processes()
            breakdown = {}
            if contender in ("lumivane", "bare-engine-persistent"):
                for pid in tree:
                    kind = process_kind(pid, proc.pid, table)
                    for category, kib in memory_breakdown(pid).items():
                        key = f"{kind}|{category}"
                        breakdown[key] = breakdown.get(key, 0) + kib
            cpu = sum(cpu_ms(pid) for pid in tree)
            largest_pid = max(memory, key=lambda pid: memory[pid][0])
            largest_kind = process_kind(largest_pid, proc.pid, table)
            kinds = sorted(process_kind(pid, proc.pid, table) for pid in tree)
            foreign = foreign_engine_processes(
                tree, "/usr/lib/chromium/chromium" if contender == "chromium" else "libQt6WebEngineCore.so")
        finally:
            stop_group(proc)
        shutil.rmtree(home, ignore_errors=True)
        return {
            "contender": contender,
            "start_ms": start_ms,
            # Where the time went: the key-part answer (the application only),
            # the page answer, and the load report, each from the spawn.
            "key_part_ms": (key_at - t0) / 1e6 if key_at else None,
            "page_request_ms": (page_at - t0) / 1e6,
            "pss_total_mb": sum(p for p, _ in memory.values()) / 1024.0,
            "pss_largest_mb": max(p for p, _ in memory.values()) / 1024.0,
            "uss_total_mb": sum(u for _, u in memory.values()) / 1024.0,
            "foreign_engine_processes": foreign,
            # PSS in KiB by "process kind|mapping category".
            "pss_breakdown_kib": breakdown,
            "processes": len(tree),
            "process_kinds": kinds,
            "largest_kind": largest_kind,
            "cpu_ms": cpu,
            "load1": load_before,
        }

    def resign_hop(self, runs):
        out = self.work / "hop.json"
        home = self.work / "hop-home"
        env = self.run_environment(home)
        mark = self.service.mark()
        with open(self.work / "hop-console.log", "wb") as console:
            subprocess.run([str(self.bin / "resign-hop"), "--port", str(self.service.port), "--secrets",
                            str(self.service_secrets), "--runs", str(runs), "--out", str(out)],
                           env=env, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT,
                           check=True, timeout=600, start_new_session=True)
        result = json.loads(out.read_text())
        hops = [line for line in self.service.lines_since(mark) if line.startswith("GET app.localhost /hop/p.html")]
        expected = 2 * (runs + result["warm_up"])
        accepted = sum(1 for line in hops if line.endswith("-> 200"))
        if accepted != expected or len(hops) != expected:
            raise RuntimeError(f"re-sign hop: {accepted} of {len(hops)} hop requests accepted, {expected} expected")
        result["requests_checked"] = accepted
        return result

    def micro(self, repetitions, min_time):
        out = self.work / "micro.json"
        subprocess.run([str(self.bin / "lumivane-micro"), f"--benchmark_repetitions={repetitions}",
                        f"--benchmark_min_time={min_time}", "--benchmark_report_aggregates_only=false",
                        f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=600)
        data = json.loads(out.read_text())
        times = {}
        for b in data["benchmarks"]:
            if b.get("run_type") != "iteration":
                continue
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
            times.setdefault(b["run_name"], []).append(b["real_time"] * scale)
        return times, data.get("context", {})

    def close(self):
        self.service.stop()
        shutil.rmtree(self.work, ignore_errors=True)


# --- Statistics and report ----------------------------------------------------------


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    return {"cpus": os.cpu_count(), "cpu": cpu, "mem_gib": mem_kib / 1024 / 1024,
            "kernel": os.uname().release}


def package_version(name):
    # Debian 13 renamed some libraries with a t64 suffix.
    for candidate in (name, name + "t64"):
        try:
            return subprocess.run(["dpkg-query", "-W", "-f=${Version}", candidate], capture_output=True,
                                  text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            pass
    return "?"


def system_name():
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return "unknown system"


def wait_for_quiet(threshold, max_wait_s):
    """Polls the 1-minute load every 30 s until it is below the threshold."""
    started = time.monotonic()
    first = loadavg()
    while loadavg()[0] >= threshold and time.monotonic() - started + 30 <= max_wait_s:
        log(f"load {loadavg()[0]:.2f} >= {threshold}: waiting for a quieter machine")
        time.sleep(30)
    return {"first": first, "waited_s": time.monotonic() - started, "at_start": loadavg(),
            "quiet": loadavg()[0] < threshold}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=11, help="cold starts per contender")
    parser.add_argument("--hop-runs", type=int, default=50)
    parser.add_argument("--micro-repetitions", type=int, default=9)
    parser.add_argument("--micro-min-time", type=float, default=0.2)
    parser.add_argument("--quiet-load", type=float, default=0.6)
    parser.add_argument("--quiet-wait", type=float, default=600, help="longest wait for the quiet load, seconds")
    parser.add_argument("--contenders", default="lumivane,bare-engine,bare-engine-sw,bare-engine-persistent,chromium")
    parser.add_argument("--results", required=True, help="JSON results file")
    args = parser.parse_args()

    # Orphans of the runs (the engines' helpers) come back to this process, so
    # each run can be waited for until nothing of it is left.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER

    contenders = args.contenders.split(",")
    started_wall = time.time()
    results = {"date": subprocess.run(["date"], capture_output=True, text=True).stdout.strip(),
               "machine": machine(),
               "system": system_name(),
               "versions": {"qt6-webengine": package_version("libqt6webenginecore6"),
                            "chromium": package_version("chromium")},
               "settings": {"runs": args.runs, "hop_runs": args.hop_runs, "settle_s": SETTLE_S,
                            "micro_repetitions": args.micro_repetitions, "contenders": contenders}}

    quiet = wait_for_quiet(args.quiet_load, args.quiet_wait)
    results["load"] = {"before_wait": quiet["first"], "waited_s": quiet["waited_s"], "before": quiet["at_start"],
                       "quiet_reached": quiet["quiet"], "threshold": args.quiet_load, "max_wait_s": args.quiet_wait}
    log(f"load before the runs: {quiet['at_start']}")

    bench = Bench(args)
    try:
        failures = []

        def start(contender):
            # One retry, so that a single lost run does not cost the whole sitting; it is recorded.
            try:
                return bench.start_run(contender)
            except RuntimeError as error:
                log(f"run failed, trying once more: {error}")
                failures.append(str(error))
                return bench.start_run(contender)

        log("warm-up: one start of each contender, not counted")
        for contender in contenders:
            start(contender)
        runs = []
        for round_index in range(args.runs):
            for contender in contenders:
                r = start(contender)
                r["round"] = round_index
                runs.append(r)
                log(f"round {round_index + 1}/{args.runs} {contender}: {r['start_ms']:.0f} ms, "
                    f"PSS {r['pss_total_mb']:.0f} MB in {r['processes']} processes")
        results["starts"] = runs
        results["failed_runs"] = failures
        log(f"re-sign hop: {args.hop_runs} navigations of each kind, in process")
        results["hop"] = bench.resign_hop(args.hop_runs)
        log("micro-benchmarks")
        results["micro"], results["micro_context"] = bench.micro(args.micro_repetitions, args.micro_min_time)
    finally:
        bench.close()
    results["load"]["after"] = loadavg()
    results["load"]["during"] = [r["load1"] for r in results.get("starts", [])]
    results["driver_seconds"] = time.time() - started_wall
    Path(args.results).write_text(json.dumps(results, indent=1))
    log(f"results: {args.results}")


if __name__ == "__main__":
    sys.exit(main())
