# What Python reads as "action" from each query: one hex-encoded query a line
# on stdin, one JSON object a line on stdout. urllib.parse.parse_qs as the
# standard library gives it; Werkzeug's request.args (Flask) as an
# application reads it. More than one value is reported as the list.
import json
import sys
import urllib.parse

from werkzeug.test import EnvironBuilder
from werkzeug.wrappers import Request


def one_or_all(values):
    if not values:
        return None
    return values[0] if len(values) == 1 else values


for line in sys.stdin:
    query = bytes.fromhex(line.strip())
    read = {}
    try:
        read["parse_qs"] = one_or_all(urllib.parse.parse_qs(query.decode("latin-1")).get("action", []))
    except Exception as error:
        read["parse_qs"] = {"error": type(error).__name__}
    try:
        environ = EnvironBuilder(method="GET").get_environ()
        environ["QUERY_STRING"] = query.decode("latin-1")
        read["werkzeug"] = one_or_all(Request(environ).args.getlist("action"))
    except Exception as error:
        read["werkzeug"] = {"error": type(error).__name__}
    sys.stdout.write(json.dumps(read) + "\n")
