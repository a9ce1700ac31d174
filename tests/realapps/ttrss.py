#!/usr/bin/env python3
"""Debian's Tiny Tiny RSS on a private PostgreSQL behind PHP's built-in server,
with a feed served locally: log in, subscribe to the feed (its dialog by the
hotkey), read an article, open it in a new window (tt-rss opens an empty
window and posts a form into it, answered by a redirect to the article's own
site). Judged from the database, the server's log and the feed server's log."""

import hashlib
import os
import re
import secrets
import shutil
import subprocess
import time
from pathlib import Path

import realapps
from realapps import Failed, need_commands, need_paths, press_until, say, wait_for

TTRSS = Path("/usr/share/tt-rss/www")
USER = "admin"
# tt-rss refuses to run as root, so its PHP runs as Debian's web server user.
WEB_USER = "www-data"
DB_USER = "postgres"

# tt-rss fetches feeds never from the loopback, where the test's feed is. This
# system plugin fetches *.localhost feeds from the loopback itself, through
# tt-rss's own hooks for subscribing and updating.
FEED_PLUGIN = r"""<?php
class Realapps_Feed extends Plugin {
	function about() {
		return array(1.0, "Fetches *.localhost feeds from the loopback", "realapps", true);
	}
	function init($host) {
		error_log("realapps feed: loaded");
		$host->add_hook($host::HOOK_SUBSCRIBE_FEED, $this);
		$host->add_hook($host::HOOK_FETCH_FEED, $this);
		$host->add_hook($host::HOOK_FEED_BASIC_INFO, $this);
	}
	private function loopback($url) {
		$parts = parse_url($url);
		if (!isset($parts['host']) || !preg_match('/(^|\.)localhost$/', $parts['host'])) return false;
		$port = $parts['port'] ?? 80;
		error_log("realapps feed: fetching $url from the loopback");
		$context = stream_context_create(array('http' => array('header' => "Host: {$parts['host']}:$port\r\n")));
		return @file_get_contents("http://127.0.0.1:$port" . ($parts['path'] ?? '/'), false, $context);
	}
	function hook_subscribe_feed($contents, $url, $auth_login, $auth_pass) {
		return $contents ? $contents : $this->loopback($url);
	}
	function hook_fetch_feed($feed_data, $fetch_url, $owner_uid, $feed, $last_article_timestamp, $auth_login, $auth_pass) {
		return $feed_data ? $feed_data : $this->loopback($fetch_url);
	}
	function hook_feed_basic_info($basic_info, $fetch_url, $owner_uid, $feed, $auth_login, $auth_pass) {
		$data = $basic_info ? false : $this->loopback($fetch_url);
		if (!$data) return $basic_info;
		$rss = new FeedParser(trim($data));
		$rss->init();
		return $rss->error() ? $basic_info : array('title' => mb_substr(clean($rss->get_title()), 0, 199),
			'site_url' => mb_substr(clean($rss->get_link()), 0, 245));
	}
	function api_version() {
		return 2;
	}
}
"""

# Names each backend call (tt-rss sends its operation in the POST body) in the
# server's log, with the feed address or user name it is about (never a
# password), so the test can wait for the call a key press causes.
ROUTER = r"""<?php
if (isset($_REQUEST['op'])) {
	error_log(sprintf("realapps call: %s op=%s method=%s feed=%s login=%s",
		parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH), $_REQUEST['op'], $_REQUEST['method'] ?? '',
		$_REQUEST['feed'] ?? '', $_REQUEST['op'] === 'getprofiles' ? ($_REQUEST['login'] ?? '') : ''));
}
return false;
"""

FEED = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0"><channel>
<title>Realapps news</title><link>{site}/</link><description>A feed served for the test</description>
<item><title>{title}</title><link>{site}/article-1.html</link><guid>{site}/article-1.html</guid>
<pubDate>Mon, 14 Dec 2026 10:00:00 +0000</pubDate><description>The body of {title}.</description></item>
</channel></rss>
"""


def copy_tree(target):
    """Debian's tt-rss, copied so that it reads a configuration of our own;
    its relative links to Debian's libraries become absolute ones."""
    shutil.copytree(TTRSS, target, symlinks=True)
    for link in [p for p in target.rglob("*") if p.is_symlink()]:
        original = TTRSS / link.relative_to(target)
        link.unlink()
        if link.name not in ("config.php", "feed-icons"):
            link.symlink_to(os.path.realpath(original))


def postgres_bin(name):
    found = sorted(Path("/usr/lib/postgresql").glob(f"*/bin/{name}"))
    return found[-1] if found else None


def as_user(user, argv):
    return ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups", *argv]


def scenario(s):
    need_paths(TTRSS / "index.php", Path("/etc/tt-rss/config.php"))
    need_commands("setpriv", "psql")
    if postgres_bin("postgres") is None:
        raise realapps.Skip("PostgreSQL's server is absent (scripts/install-deps installs postgresql)")
    if os.geteuid() != 0:
        raise realapps.Skip("needs root: tt-rss's PHP runs as the web server's user and the feed on port 80")
    # The web server's and the database's users reach their folders through the private tree.
    os.chmod(s.tree, 0o711)
    # PostgreSQL, not MariaDB: this tt-rss takes MySQL's flags for strings, and
    # PHP 8.1 and later give them as numbers, so every article would show as read.
    data, run = s.tree / "postgres", s.tree / "postgres-run"
    for d in (data, run):
        d.mkdir()
        shutil.chown(d, DB_USER, DB_USER)
    run.chmod(0o711)
    subprocess.run(as_user(DB_USER, [str(postgres_bin("initdb")), "-D", str(data), "-U", DB_USER, "--auth=trust",
                                     "--no-sync"]), check=True, capture_output=True, timeout=120)
    db_proc, _ = s.spawn("postgres", as_user(DB_USER, [str(postgres_bin("postgres")), "-D", str(data), "-k", str(run),
                                                      "-c", "listen_addresses=", "-c", "fsync=off"]))
    wait_for((run / ".s.PGSQL.5432").exists, "PostgreSQL to listen", 60, alive=lambda: db_proc.poll() is None)

    def sql(statements, database="ttrss"):
        result = subprocess.run(as_user(DB_USER, ["psql", "-h", str(run), "-U", DB_USER, "-d", database, "-X", "-q",
                                                  "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1"]),
                                input=statements, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise Failed(f"PostgreSQL refused: {result.stderr.strip()[-500:]}")
        return [line.split("\t") for line in result.stdout.splitlines() if line]

    wait_for(lambda: subprocess.run(as_user(DB_USER, ["psql", "-h", str(run), "-U", DB_USER, "-d", "postgres", "-c",
                                                      "SELECT 1"]), capture_output=True).returncode == 0,
             "PostgreSQL to answer", 60, alive=lambda: db_proc.poll() is None)
    sql("CREATE DATABASE ttrss;", database="postgres")
    sql((TTRSS.parent / "schema" / "ttrss_schema_pgsql.sql").read_text())
    password = secrets.token_urlsafe(16)
    salt = secrets.token_hex(125)
    sql(f"UPDATE ttrss_users SET salt = '{salt}', "
        f"pwd_hash = 'MODE2:{hashlib.sha256((salt + password).encode()).hexdigest()}' WHERE login = '{USER}';")
    # The user reads in separate panels, where opening an article marks it read at once.
    sql(f"INSERT INTO ttrss_user_prefs (owner_uid, pref_name, value) SELECT id, 'COMBINED_DISPLAY_MODE', 'false' "
        f"FROM ttrss_users WHERE login = '{USER}';")

    # The feed and its article, on a site under the service's domain. This
    # tt-rss drops the port from feed and article addresses (its URL builder
    # leaves it out), so this one server listens on port 80 of the loopback.
    site_dir = s.tree / "site"
    site_dir.mkdir()
    feed_proc, feed_log = s.spawn("feed", ["python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "80",
                                           "--directory", str(site_dir)])
    wait_for(lambda: "port 80 " in feed_log.read_text(), "the feed server to listen on port 80", 30,
             alive=lambda: feed_proc.poll() is None)
    site = "http://news.rss.localhost"
    title = f"Realapps article {secrets.token_hex(4)}"
    (site_dir / "feed.xml").write_text(FEED.format(site=site, title=title))
    (site_dir / "article-1.html").write_text(f"<!DOCTYPE html><title>{title}</title><p>{title} in full.")

    www = s.tree / "ttrss"
    copy_tree(www)
    for d in ("lock", "cache/images", "cache/upload", "cache/export", "www-feed-icons"):
        (s.tree / "ttrss-var" / d).mkdir(parents=True)
    (www / "feed-icons").symlink_to(s.tree / "ttrss-var" / "www-feed-icons")
    (www / "plugins.local" / "realapps_feed").mkdir(parents=True, exist_ok=True)
    (www / "plugins.local" / "realapps_feed" / "init.php").write_text(FEED_PLUGIN)
    router = s.tree / "ttrss-router.php"
    router.write_text(ROUTER)
    router.chmod(0o644)
    server = s.php_server("ttrss", www, router=router, user=WEB_USER)
    origin = f"http://rss.localhost:{server.port}"
    # Debian's configuration, with our database, address and folders.
    config = Path("/etc/tt-rss/config.php").read_text()
    settings = {"DB_TYPE": "pgsql", "DB_HOST": str(run), "DB_PORT": "", "DB_USER": DB_USER, "DB_NAME": "ttrss",
                "DB_PASS": "", "SELF_URL_PATH": f"{origin}/", "LOCK_DIRECTORY": str(s.tree / "ttrss-var" / "lock"),
                "CACHE_DIR": str(s.tree / "ttrss-var" / "cache"), "LOG_DESTINATION": "sql",
                "CHECK_FOR_UPDATES": False, "PLUGINS": "auth_internal, note, realapps_feed"}
    config = config.replace("include_once('/etc/tt-rss/database.php');", "")
    for name, value in settings.items():
        literal = repr(value) if isinstance(value, str) else ("true" if value else "false")
        config, n = re.subn(rf"define\('{name}',[^;]*\);", f"define('{name}', {literal});", config)
        if n != 1:
            raise Failed(f"tt-rss's configuration has no single {name}")
    (www / "config.php").write_text(config)
    subprocess.run(["chown", "-R", f"{WEB_USER}:", str(www), str(s.tree / "ttrss-var")], check=True)

    window = s.open_window(f"{origin}/", "rss.localhost")

    # Log in. The page's widgets give the name field the focus once its
    # scripts have arrived, which the server cannot tell; leaving the field
    # asks tt-rss for the user's profiles, which it can. So each attempt
    # clicks the empty page beside the form and tabs to the name field, the
    # page's first; a name the page's late widgets swallowed is typed again.
    server.wait_request("GET", r"^/(index\.php)?(\?|$)", "the log-in page", status=200, timeout=90)
    mark = server.mark()
    views = server.log_mark(r"op=feeds method=view")
    named = rf"op=getprofiles .*login={USER}$"
    deadline = time.monotonic() + 60
    while True:
        before = server.log_mark(named)
        window.click_blank()
        window.key("Tab", "ctrl+a")
        window.type(USER)
        window.key("Tab")
        try:
            server.wait_log(named, "the user name typed", since=before, timeout=5)
            break
        except Failed:
            if time.monotonic() > deadline:
                raise
    window.type(password)
    window.key("Return")
    server.wait_request("POST", r"^/public\.php", "the log-in form", since=mark, status=302)
    server.wait_log(r"op=feeds method=view", "the headlines after logging in", since=views, timeout=90)
    say("logged in; the headlines are shown")

    # Subscribe: the dialog by its hotkey, the address typed, Return.
    feed_url = f"{site}/feed.xml"
    press_until(window, ("f", "s"), server, None, None, "the subscribe dialog",
                log=r"op=feeds method=quickAddFeed")
    # The dialog's content is in the page once its hidden spinner is asked
    # for; its address field takes the focus only after the dialog has faded
    # in, which the server cannot see. Typing before that loses the first
    # letters, and tt-rss answers that the address is invalid and keeps the
    # dialog open with the field focused: then the whole address is typed again.
    server.wait_request("GET", r"^/images/indicator_white\.gif", "the subscribe dialog's content")
    sent = r"op=rpc method=addfeed feed="
    for _ in range(3):
        before = server.log_mark(sent)
        window.key("ctrl+a")
        window.type(feed_url)
        window.key("Return")
        server.wait_log(sent, "the subscription sent", since=before, timeout=30)
        if server.log_mark(r"op=rpc method=addfeed feed=" + re.escape(feed_url) + " ") > 0:
            break
    else:
        raise Failed("the subscribe dialog never got the whole address")
    rows = wait_for(lambda: sql(f"SELECT id FROM ttrss_feeds WHERE feed_url = '{feed_url}';"),
                    "the feed's row in the database", 30)
    feed_id = rows[0][0]
    say(f"subscribed: feed {feed_id}")

    # The feed is fetched as tt-rss's updater does it.
    with open(s.logs / "ttrss-update.log", "wb") as out:
        subprocess.run(as_user(WEB_USER, ["php", "update.php", "--feeds"]), cwd=www, check=True, stdout=out,
                       stderr=subprocess.STDOUT, timeout=120)
    entry = wait_for(lambda: sql(f"SELECT e.id, ue.int_id FROM ttrss_entries e JOIN ttrss_user_entries ue "
                                 f"ON ue.ref_id = e.id WHERE ue.feed_id = {feed_id} AND e.title = '{title}';"),
                     "the article in the database", 30)[0]
    say("the feed is fetched")

    # Read it: all articles by hotkey, then the next article.
    press_until(window, ("g", "a"), server, None, None, "all articles", log=r"op=feeds method=view feed=-4 ")
    # The next article opens once the headlines are in; tt-rss then reports it read.
    press_until(window, ("n",), server, None, None, "the article reported read", log=r"op=rpc method=catchupSelected ")
    wait_for(lambda: sql(f"SELECT unread FROM ttrss_user_entries WHERE int_id = {entry[1]};") == [["f"]],
             "the article marked read", 30)
    say("the article is read")

    # Open it in a new window: an empty window gets a form posted into it,
    # answered by a redirect to the article on its own site. The window still
    # refuses a form sent to an empty window it opened ("Refused a form sent to
    # a new window"), as its empty windows are shown in the opener; that step
    # runs on the control alone until empty windows become windows of their own.
    if not s.args.bare:
        say("not opened in a new window: the window refuses a form sent to an empty window (see docs/realapps.md)")
        return
    mark = server.mark()
    feed_mark = len(re.findall(r'"GET /article-1\.html', feed_log.read_text()))
    # tt-rss may reload the headlines on its own when it notices the new
    # feed, which closes the article: the next article is opened again first.
    press_until(window, ("n", "o"), server, None, None, "the article's redirect asked for",
                log=r"op=article method=redirect ")
    server.wait_request("POST", r"^/backend\.php", "the article's redirect answered", since=mark, status=302)
    wait_for(lambda: len(re.findall(r'"GET /article-1\.html[^"]*" 200', feed_log.read_text())) > feed_mark,
             "the article's page asked for from its site", 60)
    say("the article opened in a new window")


if __name__ == "__main__":
    realapps.run("ttrss", scenario, __doc__)
