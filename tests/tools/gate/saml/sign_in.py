# A browser's part in a company sign-in, without a browser: follows the
# service's login page to the identity provider, signs in there as alice,
# posts the provider's answer to the service's Assertion Consumer Service,
# and follows the service back to its login page. Host names map to ports:
#   sign_in.py SVC_PORT IDP_PORT [QUERY_FOR_THE_ACS]
# The password comes in SAML_PASSWORD. One line per request on stdout,
# "METHOD URL STATUS", then "RESULT <what the last page said>".
import html
import http.client
import os
import re
import sys
import urllib.parse

ports = {"svc.example": int(sys.argv[1]), "idp.example": int(sys.argv[2])}
acs_query = sys.argv[3] if len(sys.argv) > 3 else ""
cookies = {}


def request(method, url, form=None):
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection("127.0.0.1", ports[parts.hostname], timeout=30)
    headers = {"Host": parts.hostname}
    jar = cookies.get(parts.hostname, {})
    if jar:
        headers["Cookie"] = "; ".join(f"{name}={value}" for name, value in jar.items())
    body = None
    if form is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
        body = urllib.parse.urlencode(form)
    connection.request(method, parts.path + ("?" + parts.query if parts.query else ""), body=body, headers=headers)
    response = connection.getresponse()
    text = response.read().decode("utf-8", "replace")
    for name, value in response.getheaders():
        if name.lower() == "set-cookie":
            pair = value.split(";")[0].split("=", 1)
            cookies.setdefault(parts.hostname, {})[pair[0]] = pair[1]
    # Without the query: it holds the provider's request.
    print(method, url.split("?")[0], response.status, flush=True)
    return response.status, response.getheader("Location"), text


def form_of(text):
    action = re.search(r'<form[^>]*action="([^"]+)"', text)
    fields = re.findall(r'<input[^>]*name="([^"]+)"[^>]*value="([^"]*)"', text)
    return (html.unescape(action.group(1)) if action else None), {n: html.unescape(v) for n, v in fields}


url, method, form = "http://svc.example/login.php?action=login", "GET", None
for _ in range(12):
    status, location, text = request(method, url, form)
    if status in (301, 302, 303, 307) and location:
        url, method, form = urllib.parse.urljoin(url, location), "GET", None
        continue
    if status != 200:
        print("RESULT stopped at", status, " ".join(text.split())[:200])
        break
    if "signed in as" in text:
        print("RESULT", text.strip())
        break
    action, fields = form_of(text)
    if "AuthState" in fields and "password" in text:
        fields.update(username="alice", password=os.environ["SAML_PASSWORD"])
        url, method, form = urllib.parse.urljoin(url, action), "POST", fields
    elif "SAMLResponse" in fields:
        # The provider's page auto-submits this form to the service.
        url = action + ("?" + acs_query if acs_query else "")
        method, form = "POST", {k: fields[k] for k in ("SAMLResponse", "RelayState") if k in fields}
    else:
        print("RESULT no way on:", " ".join(text.split())[:200])
        break
else:
    print("RESULT too many steps")
