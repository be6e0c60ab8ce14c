#!/usr/bin/env python3
"""Token server for registry tests: issues RS256 tokens with an x5c header for a registry's
token authentication, to callers presenting the one Basic user. Logs each request's path and
whether it carried the expected credentials, one line each.

usage: token_server.py PORT CERT KEY ISSUER USER PASSWORD LOG
"""
import base64, http.server, json, ssl, subprocess, sys, time, urllib.parse

port, cert, key, issuer, user, password, log = sys.argv[1:8]
with open(cert) as f:
    pem = f.read()
der = base64.b64encode(ssl.PEM_cert_to_DER_cert(pem)).decode()
expected = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def sign(claims):
    header = {"alg": "RS256", "typ": "JWT", "x5c": [der]}
    unsigned = b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(claims).encode())
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=unsigned.encode(),
                               capture_output=True, check=True).stdout
    return unsigned + "." + b64url(signature)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        authorized = self.headers.get("Authorization") == expected
        with open(log, "a") as f:
            f.write(json.dumps({"path": url.path, "query": url.query, "authorized": authorized}) + "\n")
        if not authorized:
            self.send_response(401)
            self.end_headers()
            return
        access = []
        for scope in query.get("scope", []):
            kind, name, actions = scope.split(":")
            access.append({"type": kind, "name": name, "actions": actions.split(",")})
        now = int(time.time())
        claims = {"iss": issuer, "sub": user, "aud": query.get("service", [""])[0], "exp": now + 300,
                  "nbf": now - 10, "iat": now, "jti": str(now), "access": access}
        body = json.dumps({"access_token": sign(claims), "expires_in": 300}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
# Port 0 asks the kernel for one; the handlers name the one it gave.
port = str(server.server_address[1])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
