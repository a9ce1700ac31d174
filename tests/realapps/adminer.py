#!/usr/bin/env python3
"""Debian's Adminer on an SQLite database behind PHP's built-in server: log in
(a form POST answered by a redirect to the same address), run a query, export
the database (a download) and import an SQL file (an upload through the file
dialog). Judged from the database, the downloaded file and the server's log."""

import secrets
import sqlite3
import subprocess
from pathlib import Path

import realapps
from realapps import Failed, need_paths, say, wait_for

ADMINER = Path("/usr/share/adminer")
USER = "admin"

# Debian's way to configure Adminer is a page of one's own that loads it with
# plugins. Ours logs in to SQLite with a password (Adminer refuses password-less
# databases), gives the menu links and the export and file controls access
# keys, so the keyboard reaches them without counting links and fields, and
# asks for /loaded.txt when a page has loaded: after that its keys reach it.
INDEX = r"""<?php
function adminer_object() {
	include_once "{adminer}/plugins/plugin.php";
	include_once "{adminer}/plugins/login-password-less.php";
	include_once "{adminer}/plugins/version-noverify.php";
	class RealappsAccessKeys {
		function head() {
			echo script("addEventListener('DOMContentLoaded', function () {
				for (const link of document.querySelectorAll('#menu .links a'))
					link.accessKey = link.textContent.trim()[0].toLowerCase();
				for (const [selector, key] of [['input[type=file]', 'f'], ['input[name=output][value=file]', 'o'],
						['input[type=submit][value=Export]', 'x']]) {
					const control = document.querySelector(selector);
					if (control) control.accessKey = key;
				}
			});
			addEventListener('load', function () { fetch('/loaded.txt?' + Date.now()); });");
		}
	}
	// Ours first: a plugin's head() that answers ends the chain.
	return new AdminerPlugin(array(
		new RealappsAccessKeys(),
		new AdminerLoginPasswordLess('{hash}'),
		new AdminerVersionNoverify(),
	));
}
include "{adminer}/adminer.php";
"""


def rows(db, sql, *params):
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10) as con:
        return con.execute(sql, params).fetchall()


def scenario(s):
    need_paths(ADMINER / "adminer.php", ADMINER / "plugins" / "login-password-less.php")
    root = s.tree / "adminer"
    root.mkdir()
    # Beside the page, named without a folder: Adminer then redirects its
    # log-in to the very address the form was posted to (a folder's slashes
    # would come back percent-encoded).
    db = root / "realapps.sqlite"
    with sqlite3.connect(db) as con:
        con.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL)")
        con.execute("INSERT INTO notes (body) VALUES ('already there')")
    password = secrets.token_urlsafe(16)
    # The hash is made by PHP itself from the password on its input.
    hashed = subprocess.run(["php", "-r", "echo password_hash(trim(fgets(STDIN)), PASSWORD_DEFAULT);"],
                            input=password + "\n", capture_output=True, text=True, check=True).stdout
    (root / "index.php").write_text(INDEX.replace("{adminer}", str(ADMINER)).replace("{hash}", hashed))
    (root / "loaded.txt").write_text("")
    server = s.php_server("adminer", root)

    def loaded(since, what):
        server.wait_request("GET", r"^/loaded\.txt", f"{what} loaded", since=since, timeout=60)

    start = f"http://adminer.localhost:{server.port}/?sqlite=&username={USER}&db={db.name}&sql="
    window = s.open_window(start, "adminer.localhost")

    # Log in: the user name is filled in from the address and has the focus.
    server.wait_request("GET", r"^/\?sqlite=.*&sql=", "the log-in page", timeout=90)
    loaded(0, "the log-in page")
    mark = server.mark()
    window.key("Tab")
    window.type(password)
    window.key("Return")
    posted = server.wait_request("POST", r"^/\?sqlite=.*&sql=", "the log-in form", since=mark, status=302)
    shown = server.wait_request("GET", r"^/\?sqlite=.*&sql=", "the SQL command page after logging in", since=mark,
                                status=200, timeout=60)
    if shown[2] != posted[2]:
        raise Failed(f"the log-in was meant to redirect to its own address: {posted[2]} then {shown[2]}")
    loaded(mark, "the SQL command page")
    say("logged in; the SQL command page is open")

    # A query: the text box has the focus; Ctrl+Return runs it.
    marker = f"marker {secrets.token_hex(6)}"
    mark = server.mark()
    window.type(f"INSERT INTO notes (body) VALUES ('{marker}');")
    window.key("ctrl+Return")
    server.wait_request("POST", r"&sql=", "the query sent", since=mark)
    wait_for(lambda: rows(db, "SELECT id FROM notes WHERE body = ?", marker), "the query's row in the database", 30)
    say("the query inserted its row")

    # Export: the menu's Export, then output "save" and Export, by their access keys.
    before = set(s.downloads().iterdir())
    loaded(mark, "the query's result")
    mark = server.mark()
    window.key("alt+shift+e")
    server.wait_request("GET", r"&dump=", "the export page", since=mark, status=200)
    loaded(mark, "the export page")
    mark = server.mark()
    window.key("alt+shift+o")
    window.key("alt+shift+x")
    server.wait_request("POST", r"&dump=", "the export form", since=mark, status=200)

    def exported():
        for path in set(s.downloads().iterdir()) - before:
            if path.suffix not in (".crdownload", ".part") and marker in path.read_text(errors="replace"):
                return path
        return None

    dump = wait_for(exported, "the export in the Downloads folder with the inserted row", 30)
    if "CREATE TABLE" not in dump.read_text(errors="replace"):
        raise Failed(f"the export {dump.name} holds no table definition")
    say(f"exported to {dump.name}")

    # Import: the menu's Import, the file field by its access key, then Execute beside it.
    imported = f"imported {secrets.token_hex(6)}"
    sql_file = s.tree / "realapps-import.sql"
    sql_file.write_text(f"INSERT INTO notes (body) VALUES ('{imported}');\n")
    mark = server.mark()
    window.key("alt+shift+i")
    server.wait_request("GET", r"&import=", "the import page", since=mark, status=200)
    loaded(mark, "the import page")
    mark = server.mark()
    window.key("alt+shift+f")
    window.choose_file(sql_file)
    window.key("Tab")
    window.key("Return")
    server.wait_request("POST", r"&import=", "the import form", since=mark)
    wait_for(lambda: rows(db, "SELECT id FROM notes WHERE body = ?", imported), "the imported row in the database",
             30)
    say("the imported file's row is in the database")


if __name__ == "__main__":
    realapps.run("adminer", scenario, __doc__)
