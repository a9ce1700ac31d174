"""One real web application, the reference service and one window on a private
X display, driven by xdotool and judged from the server's side.

Each application's file calls run(NAME, scenario, description). The scenario gets
a Session: it starts the application's server, then the window on it (the
installed Lumivane, or with --bare Debian's Chromium --app as the control that
tells a fault of the harness from a fault of our window), presses keys and
waits for what the server records. Everything it starts runs in a process
group of its own and is stopped at the end, also when the scenario fails.

Exit status: 0 passed, 1 failed, 77 skipped (a package it needs is absent).
"""

import argparse
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

SKIP = 77
REPO = Path(__file__).resolve().parents[2]
SCREEN = (1280, 800)


class Skip(Exception):
    pass


class Failed(Exception):
    pass


def say(text):
    print(f"[realapps] {text}", flush=True)


def wait_for(check, what, timeout=60.0, alive=None):
    """Polls check() until it answers something true; fails after timeout
    seconds naming what was awaited (and early, when alive() says a process
    the answer depends on has ended)."""
    deadline = time.monotonic() + timeout
    while True:
        answer = check()
        if answer:
            return answer
        if alive is not None and not alive():
            raise Failed(f"gave up waiting for {what}: a process it needs has ended")
        if time.monotonic() > deadline:
            raise Failed(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.1)


def press_until(window, keys, server, method, pattern, what, timeout=60.0, log=None):
    """Presses keys until the server sees the request they cause (or, with
    log, a line of its log matching it): a press that comes before the page
    takes keys is lost, so it is pressed again."""
    deadline = time.monotonic() + timeout
    while True:
        mark = server.log_mark(log) if log else server.mark()
        window.key(*keys)
        try:
            if log:
                return server.wait_log(log, what, since=mark, timeout=5)
            return server.wait_request(method, pattern, what, since=mark, timeout=5)
        except Failed:
            if time.monotonic() > deadline:
                raise Failed(f"no sign of {what} after pressing {'+'.join(keys)} for {timeout:.0f} s") from None


def write_private(path, text):
    # Created 0600 before anything is written, so a secret is never readable by others.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as out:
        out.write(text)


def need_commands(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise Skip(f"missing {' '.join(missing)} (scripts/install-deps installs it)")


def need_paths(*paths):
    missing = [str(p) for p in paths if not Path(p).exists()]
    if missing:
        raise Skip(f"missing {' '.join(missing)} (scripts/install-deps installs its package)")


class Server:
    """A PHP built-in server; its console is the access log (one line per
    request with the status)."""

    LINE = re.compile(r"\[(\d{3})\]: (\w+) (\S+)")

    def __init__(self, proc, log, port):
        self.proc, self.log, self.port = proc, log, port

    def requests(self):
        """(status, method, target) of every request answered so far."""
        text = self.log.read_text(errors="replace")
        return [(int(m[1]), m[2], m[3]) for m in self.LINE.finditer(text)]

    def mark(self):
        return len(self.requests())

    def log_mark(self, pattern=r"."):
        """How many lines of the log match pattern so far."""
        return len(re.findall(pattern, self.log.read_text(errors="replace"), re.M))

    def wait_log(self, pattern, what, since=0, timeout=60.0):
        """Waits for a line matching pattern beyond the first `since` such lines."""
        return wait_for(lambda: self.log_mark(pattern) > since, what, timeout,
                        alive=lambda: self.proc.poll() is None)

    def wait_request(self, method, pattern, what, since=0, status=None, timeout=60.0):
        """The first request after `since` whose target matches pattern."""
        rx = re.compile(pattern)

        def found():
            for s, m, target in self.requests()[since:]:
                if m == method and rx.search(target) and (status is None or s == status):
                    return (s, m, target)
            return None

        return wait_for(found, what, timeout, alive=lambda: self.proc.poll() is None)


class Window:
    """The X window of a browser process, reached by xdotool."""

    def __init__(self, session, proc, console):
        self.session, self.proc, self.console = session, proc, console
        self.id = None

    def xdotool(self, *args, check=True, text=None):
        result = subprocess.run(["xdotool", *args], env=self.session.x_env, capture_output=True, text=True,
                                input=text, timeout=60)
        if check and result.returncode != 0:
            raise Failed(f"xdotool {args[0]} failed: {result.stderr.strip()}")
        return result.stdout.strip()

    def visible(self, exclude=None, least=0):
        """The largest visible window of the process other than exclude, of at least least pixels."""
        best, area = None, 0
        for wid in self.xdotool("search", "--onlyvisible", "--pid", str(self.proc.pid), check=False).split():
            geometry = self.xdotool("getwindowgeometry", "--shell", wid, check=False)
            size = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
            pixels = int(size.get("WIDTH", 0)) * int(size.get("HEIGHT", 0))
            if wid != exclude and pixels > area and pixels >= least:
                best, area = wid, pixels
        return best

    def find(self):
        """The window (a start-up splash is smaller)."""
        self.id = wait_for(lambda: self.visible(least=400 * 300), "the window to show", 60, alive=self.alive)
        self.focus()
        return self

    def other(self, what, timeout=30):
        """Another window of the process, such as a dialog (a tooltip is a window too, but smaller)."""
        other = Window(self.session, self.proc, self.console)
        other.id = wait_for(lambda: self.visible(exclude=self.id, least=300 * 200), what, timeout, alive=self.alive)
        return other

    def choose_file(self, path):
        """Answers the file dialog the page opened: the full path typed, then
        Open by its mnemonic (GTK's and Qt's dialogs both name it "_Open"; a
        Return in GTK's location field may only complete the name)."""
        dialog = self.other("the file dialog")
        dialog.xdotool("windowfocus", dialog.id)
        dialog.xdotool("type", "--delay", "60", "--file", "-", text=str(path))
        dialog.xdotool("key", "alt+o")
        wait_for(lambda: self.other_gone(dialog.id), "the file dialog to close", 30, alive=self.alive)

    def other_gone(self, wid):
        return wid not in self.xdotool("search", "--onlyvisible", "--pid", str(self.proc.pid), check=False).split()

    def focus(self):
        # No window manager runs: the pointer over the window and the X focus
        # on it send the keys there.
        self.xdotool("mousemove", "--window", self.id, "5", "5")
        self.xdotool("windowfocus", self.id)

    def key(self, *keys):
        self.focus()
        self.xdotool("key", "--delay", "60", *keys)

    def type(self, text):
        # Through xdotool's input, so that a typed password is in no process's arguments.
        self.focus()
        self.xdotool("type", "--delay", "40", "--file", "-", text=text)

    def click_blank(self):
        """Clicks near the window's lower left corner, where these pages
        leave the background empty: the focus leaves any field, and Tab
        starts again from the page's beginning."""
        geometry = self.xdotool("getwindowgeometry", "--shell", self.id)
        size = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
        self.click(20, int(size["HEIGHT"]) - 20)

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.id, str(x), str(y))
        self.xdotool("click", "1")

    def alive(self):
        return self.proc.poll() is None


class Session:
    def __init__(self, name, args):
        self.name, self.args = name, args
        self.bin_dir = Path(args.bin_dir).resolve() if args.bin_dir else REPO / "build" / "bin"
        os.umask(0o077)
        self.tree = Path(tempfile.mkdtemp(prefix=f"realapps-{name}-"))
        self.logs = self.tree / "logs"
        self.home = self.tree / "home"
        for d in (self.logs, self.home / "runtime", self.home / "Downloads", self.tree / "secrets"):
            d.mkdir(parents=True, mode=0o700)
        self.procs = []
        self.x_env = None
        self.window = None
        self.console = None

    # --- processes -------------------------------------------------------------

    def spawn(self, label, argv, env=None, cwd=None, pass_fds=()):
        log = self.logs / f"{label}.log"
        with open(log, "wb") as out:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    env=env or os.environ, cwd=cwd, start_new_session=True, pass_fds=pass_fds)
        self.procs.append(proc)
        return proc, log

    def close(self):
        for proc in reversed(self.procs):
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            try:
                proc.wait(timeout=8)
            except subprocess.TimeoutExpired:
                pass
            # Helpers of an ended leader may still be in its group.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if proc.poll() is None:
                proc.wait()
        # A helper that left its group (Chromium's crash handler does) still
        # names the private tree on its command line.
        for stray in self.strays():
            try:
                os.kill(stray, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def strays(self):
        found = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit() and int(entry.name) != os.getpid():
                try:
                    if str(self.tree).encode() in (entry / "cmdline").read_bytes():
                        found.append(int(entry.name))
                except OSError:
                    pass
        return found

    # --- servers -----------------------------------------------------------------

    def php_server(self, label, docroot, router=None, env=None, user=None, php_args=()):
        """php -S on 127.0.0.1 and a port the kernel picks (as user, when given)."""
        need_commands("php")
        run_env = dict(os.environ, **(env or {}))
        # A page's scripts and styles arrive in parallel, as from a real server.
        run_env["PHP_CLI_SERVER_WORKERS"] = "4"
        argv = ["php", *php_args, "-S", "127.0.0.1:0", "-t", str(docroot)]
        if user:
            argv = ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups", *argv]
        if router:
            argv.append(str(router))
        proc, log = self.spawn(label, argv, env=run_env, cwd=str(docroot))

        def port():
            m = re.search(r"Development Server \(http://127\.0\.0\.1:(\d+)\) started", log.read_text())
            return m and int(m[1])

        return Server(proc, log, wait_for(port, f"{label} to listen", 30, alive=lambda: proc.poll() is None))

    def refservice(self):
        """The key-part endpoint our window fetches its half of the key from."""
        binary = self.bin_dir / "lumivane-refservice"
        need_paths(binary)
        self.app_key_part = str(secrets.randbelow(9 * 10**9) + 10**9)
        secrets_file = self.tree / "secrets" / "refservice.json"
        self.authorization = "Bearer " + secrets.token_hex(32)
        write_private(secrets_file, json.dumps({"authorization": self.authorization, "sk": secrets.token_hex(32),
                                                "appKeyPart": self.app_key_part}))
        proc, log = self.spawn("refservice", [str(binary), "--secrets", str(secrets_file), "--port", "0"])

        def port():
            m = re.search(r"^listening on http://127\.0\.0\.1:(\d+)$", log.read_text(), re.M)
            return m and int(m[1])

        return wait_for(port, "the reference service to listen", 30, alive=lambda: proc.poll() is None)

    def display(self):
        """A private Xvfb on a display number drawn from a range of its own.
        Xvfb's -displayfd is not used: twice a window could not connect to the
        display it had announced (its probing may remove the socket file of a
        server already on a number it tries)."""
        need_commands("Xvfb", "xdotool")
        for _ in range(20):
            number = secrets.randbelow(600) + 300
            if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
                continue
            proc, _log = self.spawn(f"xvfb-{number}", ["Xvfb", f":{number}", "-screen", "0",
                                                       f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"])
            env = dict(os.environ, DISPLAY=f":{number}")
            env.pop("XAUTHORITY", None)

            def answers():
                return subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True,
                                      timeout=30).returncode == 0

            try:
                wait_for(answers, f"display :{number}", 30, alive=lambda: proc.poll() is None)
            except Failed:
                continue
            say(f"display :{number}")
            return f":{number}"
        raise Failed("no free display for Xvfb")

    # --- the window ----------------------------------------------------------------

    def browser_env(self, display):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_LOGGING", "QTWEBENGINE_CHROMIUM_FLAGS", "CHROMIUM_FLAGS"))}
        env.update({
            "DISPLAY": display,
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.home / "runtime"),
            "QT_QPA_PLATFORM": "xcb",
            "NO_PROXY": "localhost,.localhost,127.0.0.1",
            "no_proxy": "localhost,.localhost,127.0.0.1",
            "LANG": "C.UTF-8",
        })
        for key in ("WAYLAND_DISPLAY", "XAUTHORITY", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            env.pop(key, None)
        if os.geteuid() == 0:
            # The engine's sandbox cannot start as root; only for that reason it is off.
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        return env

    def open_window(self, url, service_domain):
        """The window showing url: Lumivane from a private installation, or
        Chromium --app with --bare."""
        display = self.display()
        env = self.browser_env(display)
        self.x_env = dict(os.environ, DISPLAY=display)
        self.x_env.pop("XAUTHORITY", None)
        if self.args.bare:
            need_commands("chromium")
            profile = self.tree / "chromium"
            (profile / "Default").mkdir(parents=True)
            # No offer to save the password covers the page after a log-in.
            (profile / "Default" / "Preferences").write_text(json.dumps({
                "credentials_enable_service": False, "profile": {"password_manager_enabled": False},
                "download": {"default_directory": str(self.home / "Downloads"), "prompt_for_download": False}}))
            argv = ["chromium", f"--app={url}", f"--user-data-dir={profile}", "--window-position=0,0",
                    f"--window-size={SCREEN[0]},{SCREEN[1]}", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--no-default-browser-check", "--password-store=basic", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--disable-features=Translate",
                    "--disable-breakpad",
                    # Without a window manager Chromium may take its window for hidden and hold back
                    # the pages' timers and idle callbacks, which our window's engine does not.
                    "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
                    "--disable-background-timer-throttling"]
            proc, console = self.spawn("chromium", argv, env=env)
        else:
            binary = self.bin_dir / "lumivane"
            need_paths(binary, self.bin_dir / "lumivane-config")
            key_port = self.refservice()
            install = self.tree / "install"
            data = install / "share" / "lumivane"
            (install / "bin").mkdir(parents=True)
            (data / "assets" / "env").mkdir(parents=True)
            (data / "assets" / "images").mkdir(parents=True)
            # A copy, not a link: the application finds its data next to its real path.
            shutil.copy2(binary, install / "bin" / "lumivane")
            shutil.copy2(REPO / "assets" / "images" / "logo_t.png", data / "assets" / "images" / "logo_t.png")
            passphrase = secrets.token_hex(32)
            passphrase_file = self.tree / "secrets" / "config-passphrase"
            write_private(passphrase_file, passphrase + "\n")
            # The plain configuration goes through a pipe, never through argv.
            plain = (f"WEB_URL={url}\nA_P_K={self.app_key_part}\n"
                     f"LOGOUT_ENDPOINT=http://127.0.0.1:{key_port}/key-part\n")
            subprocess.run([str(self.bin_dir / "lumivane-config"), "seal", "--passphrase-file", str(passphrase_file),
                            "-", "-o", str(data / "assets" / "env" / ".env")], input=plain.encode(), check=True,
                           stdout=subprocess.DEVNULL)
            write_private(data / "deployment.json", json.dumps({
                "configPassphrase": passphrase, "keyPartAuthorization": self.authorization,
                "serviceDomain": service_domain,
                # Required fields; no page of these applications links there.
                "videoSiteDomain": "video.localhost", "podcastSiteDomain": "podcasts.localhost",
                "spellCheckLanguages": []}, indent=2))
            proc, console = self.spawn("lumivane", [str(install / "bin" / "lumivane")], env=env)
        self.console = console
        self.window = Window(self, proc, console).find()
        return self.window

    def downloads(self):
        return self.home / "Downloads"


def run(name, scenario, description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--bin-dir", help="the build's bin directory (default: build/bin)")
    parser.add_argument("--bare", action="store_true",
                        help="drive Debian's Chromium --app instead of Lumivane (the harness's control)")
    parser.add_argument("--keep", action="store_true", help="keep the private tree (logs, databases) afterwards")
    args = parser.parse_args()
    # A stop from outside (ctest's timeout, Ctrl+C) still cleans up.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda number, frame: sys.exit(128 + number))
    session = None
    status = 1
    started = time.monotonic()
    try:
        session = Session(name, args)
        say(f"{name} on {'Chromium --app' if args.bare else 'Lumivane'}; tree {session.tree}")
        scenario(session)
        status = 0
        say(f"PASSED in {time.monotonic() - started:.0f} s")
    except Skip as skip:
        status = SKIP
        say(f"SKIPPED: {skip}")
    except Failed as failure:
        say(f"FAILED: {failure}")
    except subprocess.CalledProcessError as error:
        say(f"FAILED: {error.cmd[0]} ended with {error.returncode}")
    except Exception:  # noqa: BLE001 - a fault of the harness still cleans up and fails
        say(f"FAILED: {traceback.format_exc()}")
    finally:
        if session is not None:
            if status == 1 and session.x_env is not None and shutil.which("import"):
                # For the reader of a failure only; nothing is judged from it.
                subprocess.run(["import", "-window", "root", str(session.logs / "screen.png")], env=session.x_env,
                               capture_output=True, timeout=30)
            session.close()
            if status == 1 and session.console is not None:
                say("the window's console (its last lines):")
                for line in session.console.read_text(errors="replace").splitlines()[-60:]:
                    print(f"    {line}")
            if status == 1 or args.keep:
                say(f"kept {session.tree} (logs/ holds every process's output)")
            else:
                shutil.rmtree(session.tree, ignore_errors=True)
    sys.exit(status)
