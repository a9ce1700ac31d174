#!/usr/bin/env python3
"""Debian's MediaWiki on SQLite behind PHP's built-in server: log in (a form
POST answered by a redirect), edit and save a page, upload a file through the
file dialog. Judged from the wiki's database, its upload folder and the
server's request log."""

import hashlib
import os
import secrets
import sqlite3
import struct
import subprocess
import zlib
from pathlib import Path

import realapps
from realapps import Failed, need_paths, press_until, say, wait_for

MEDIAWIKI = Path("/usr/share/mediawiki")
USER = "Admin"
PAGE = "Realapps_probe"
UPLOAD = "Realapps-upload.png"

# Beyond the installer's defaults: uploads on, into the private tree, and an
# access key on the upload form's file field (the edit summary's, free on that
# form), so the keyboard reaches it without counting links that differ
# between releases and without racing the page's focus.
SETTINGS = r"""
$wgEnableUploads = true;
$wgUploadDirectory = "{images}";
$wgUseInstantCommons = false;
$wgDefaultSkin = 'vector';
$wgHooks['UploadFormInitDescriptor'][] = static function ( &$descriptor ) {{
	$descriptor['UploadFile']['tooltip'] = 'summary';
}};
"""


def png(seed):
    """A small valid PNG whose pixels depend on seed, so its hash is new to the wiki."""
    width = height = 8
    rows = b"".join(b"\x00" + bytes((seed[(x + y) % len(seed)] for x in range(width * 3))) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def query(db, sql, *params):
    # The wiki writes while we read: a fresh connection each time sees its last commit.
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10) as con:
        return con.execute(sql, params).fetchall()


def laid_out(server, since, what):
    server.wait_request("GET", r"^/skins/.*\.svg", f"{what} laid out", since=since, timeout=60)


def takes_keys(window, server, what):
    """Waits until the page answers keys: the search box (by its access key)
    asks the wiki for suggestions once the page's scripts run. The skin puts
    the search box after the page's content, so the content is there too."""
    press_until(window, ("alt+shift+f", "R"), server, "GET", r"opensearch|/search/title", f"{what} taking keys")


def scenario(s):
    need_paths(MEDIAWIKI / "index.php")
    # Newer releases run maintenance scripts through run.php; install.php is the older way.
    if (MEDIAWIKI / "maintenance" / "install.php").exists():
        installer = ["php", str(MEDIAWIKI / "maintenance" / "install.php")]
    else:
        need_paths(MEDIAWIKI / "maintenance" / "run.php")
        installer = ["php", str(MEDIAWIKI / "maintenance" / "run.php"), "install"]
    # A tree of links to Debian's installation with a LocalSettings.php of our
    # own beside them: MW_INSTALL_PATH makes it the wiki's root.
    root = s.tree / "wiki"
    root.mkdir()
    for entry in MEDIAWIKI.iterdir():
        if entry.name not in ("LocalSettings.php", "images"):
            (root / entry.name).symlink_to(entry)
    images, data = root / "images", s.tree / "wiki-data"
    images.mkdir()
    data.mkdir()
    env = {"MW_INSTALL_PATH": str(root)}
    server = s.php_server("mediawiki", root, env=env)
    origin = f"http://wiki.localhost:{server.port}"

    password = secrets.token_urlsafe(16)
    password_file = s.tree / "secrets" / "wiki-password"
    realapps.write_private(password_file, password)
    installed = subprocess.run(
        [*installer, f"--confpath={root}", "--dbtype=sqlite",
         f"--dbpath={data}", "--dbname=wiki", f"--server={origin}", "--scriptpath=", f"--passfile={password_file}",
         "--lang=en", "Realapps Wiki", USER],
        env=dict(os.environ, **env), capture_output=True, text=True, timeout=300)
    if installed.returncode != 0:
        raise Failed(f"the wiki's installer failed: {installed.stdout[-2000:]}{installed.stderr[-2000:]}")
    with open(root / "LocalSettings.php", "a") as settings:
        settings.write(SETTINGS.format(images=images))
    db = data / "wiki.sqlite"

    start = f"{origin}/index.php?title=Special:UserLogin&returnto={PAGE}&returntoquery=action%3Dedit"
    window = s.open_window(start, "wiki.localhost")

    # Log in. The name field takes the focus once the page is laid out (the
    # skin's pictures, asked for by its styles, tell); the window's first page
    # is waited for until its icon is asked for, after the page's load.
    server.wait_request("GET", r"title=Special(:|%3A)UserLogin", "the log-in page", status=200, timeout=90)
    laid_out(server, 0, "the log-in page")
    server.wait_request("GET", r"favicon", "the log-in page loaded", timeout=60)
    mark = server.mark()
    window.type(USER)
    window.key("Tab")
    window.type(password)
    window.key("Return")
    server.wait_request("POST", r"title=Special(:|%3A)UserLogin", "the log-in form", since=mark)
    edit = server.wait_request("GET", rf"title={PAGE}&action=edit", "the edit form after logging in", since=mark,
                               timeout=60)
    if edit[0] != 200:
        raise Failed(f"the edit form answered {edit[0]}")
    say("logged in; the edit form is open")

    # Edit and save: the text box and Save by their access keys.
    marker = f"Realapps marker {secrets.token_hex(6)}"
    takes_keys(window, server, "the edit form")
    mark = server.mark()
    window.key("alt+comma")
    window.type(f"{marker} written through the window.")
    window.key("alt+shift+s")
    server.wait_request("POST", rf"title={PAGE}&action=submit", "the saved edit", since=mark, timeout=60)

    def saved():
        rows = query(db, """SELECT actor_name, old_text FROM page
                            JOIN revision ON rev_id = page_latest JOIN actor ON actor_id = rev_actor
                            JOIN slots ON slot_revision_id = rev_id JOIN content ON content_id = slot_content_id
                            JOIN text ON content_address = 'tt:' || old_id
                            WHERE page_namespace = 0 AND page_title = ?""", PAGE)
        return rows[0] if rows else None

    actor, text = wait_for(saved, "the page's revision in the database", 30)
    if actor != USER or marker not in text:
        raise Failed(f"the saved revision is by {actor!r} with text {text!r}")
    say(f"the page is saved by {actor} with the marker")

    # Upload through the file dialog: the sidebar's link by its access key.
    picture = s.tree / UPLOAD
    content = png(secrets.token_bytes(24))
    picture.write_bytes(content)
    server.wait_request("GET", rf"^/index\.php(/|\?title=){PAGE}", "the saved page", since=mark, status=200)
    press_until(window, ("alt+shift+u",), server, "GET", r"Special(:|%3A)Upload", "the upload form")
    takes_keys(window, server, "the upload form")
    mark = server.mark()
    window.key("alt+shift+b")
    window.choose_file(picture)
    # The chosen file fills in the destination name; the form's Upload button by its access key.
    window.key("alt+shift+s")
    server.wait_request("POST", r"Special(:|%3A)Upload", "the upload form sent", since=mark, timeout=60)

    def uploaded():
        rows = query(db, "SELECT img_size, img_sha1 FROM image WHERE img_name = ?", UPLOAD)
        return rows[0] if rows else None

    size, _ = wait_for(uploaded, "the upload's row in the database", 30)
    digest = hashlib.md5(UPLOAD.encode()).hexdigest()
    stored = images / digest[0] / digest[:2] / UPLOAD
    if size != len(content) or not stored.is_file() or stored.read_bytes() != content:
        raise Failed(f"the uploaded file differs: {size} bytes in the database, {stored} present: {stored.is_file()}")
    uploader = query(db, """SELECT actor_name FROM image JOIN actor ON actor_id = img_actor WHERE img_name = ?""",
                     UPLOAD)
    if uploader != [(USER,)]:
        raise Failed(f"the upload is recorded as by {uploader}")
    say(f"the file is in the wiki: {stored.relative_to(s.tree)}")


if __name__ == "__main__":
    realapps.run("mediawiki", scenario, __doc__)
