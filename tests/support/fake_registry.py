#!/usr/bin/env python3
"""A registry that misbehaves on purpose, over TLS, one repository per fault. Logs every
request as a JSON line: method, host, path and the Authorization header it carried.

usage: fake_registry.py PORT CERT KEY LOG
"""
import base64, hashlib, http.server, json, ssl, sys

port, cert, key, log = sys.argv[1:5]
LAYER = b"layer bytes"
DIGEST = "sha256:" + hashlib.sha256(LAYER).hexdigest()
BASIC = "Basic " + base64.b64encode(b"user:pass").decode()
OCI_MANIFEST = "application/vnd.oci.image.manifest.v1+json"
OCI_INDEX = "application/vnd.oci.image.index.v1+json"


def digest_of(body):
    return "sha256:" + hashlib.sha256(body).hexdigest()


def manifest(layers):
    config = {"mediaType": "application/vnd.oci.image.config.v1+json", "digest": DIGEST, "size": len(LAYER)}
    return json.dumps({"schemaVersion": 2, "mediaType": OCI_MANIFEST, "config": config,
                       "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar", "digest": d,
                                   "size": len(LAYER)} for d in layers]}).encode()


def index(entries):
    return json.dumps({"schemaVersion": 2, "mediaType": OCI_INDEX, "manifests": [
        {"mediaType": t, "digest": digest_of(b), "size": len(b), "platform": {"os": "linux", "architecture": a}}
        for t, b, a in entries]}).encode()


IMAGE = manifest([DIGEST])
INNER_INDEX = index([(OCI_MANIFEST, IMAGE, "amd64")])
MANIFESTS = {
    "empty": IMAGE, "mismatch": IMAGE, "redirect": IMAGE, "headerdigest": IMAGE,
    "zero": manifest([]), "twice": manifest([DIGEST, DIGEST]),
    "noamd64": index([(OCI_MANIFEST, IMAGE, "arm64")]),
    "nested": index([(OCI_INDEX, INNER_INDEX, "amd64")]),
    # No Content-Type: the document's own mediaType decides.
    "untyped": IMAGE,
}
BY_DIGEST = {digest_of(b): b for b in [IMAGE, INNER_INDEX, manifest([])]}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(log, "a") as f:
            f.write(json.dumps({"host": self.headers.get("Host"), "path": self.path,
                                "authorization": self.headers.get("Authorization")}) + "\n")
        parts = self.path.split("/")
        if self.path.startswith("/storage/"):
            return self.reply(200, LAYER)
        if self.path.split("?")[0] == "/token":
            return self.reply(200, b'{"token": "loop-token"}', [("Content-Type", "application/json")])
        if len(parts) != 5 or parts[1] != "v2":
            return self.reply(404)
        repo, kind, ref = parts[2], parts[3], parts[4]
        if repo == "loop":
            realm = f"https://127.0.0.1:{port}/token"
            return self.reply(401, b"", [("WWW-Authenticate", f'Bearer realm="{realm}",service="fake"')])
        if repo == "httprealm":
            return self.reply(401, b"", [("WWW-Authenticate", 'Bearer realm="http://127.0.0.1:9/token"')])
        if repo == "redirect" and self.headers.get("Authorization") != BASIC:
            return self.reply(401, b"", [("WWW-Authenticate", 'Basic realm="fake"')])
        if kind == "manifests":
            body = BY_DIGEST.get(ref) if ref.startswith("sha256:") else MANIFESTS.get(repo)
            if body is None:
                return self.reply(404, b'{"errors":[{"code":"MANIFEST_UNKNOWN","message":"manifest unknown"}]}')
            media = json.loads(body)["mediaType"]
            headers = [] if repo == "untyped" else [("Content-Type", media)]
            return self.reply(200, body, headers + [("Docker-Content-Digest", digest_of(body))])
        if kind == "blobs":
            if repo == "empty":
                return self.reply(200, b"")
            if repo == "mismatch":
                return self.reply(200, b"other bytes")
            if repo == "headerdigest":
                return self.reply(200, LAYER, [("Docker-Content-Digest", digest_of(b"other"))])
            if repo == "redirect":
                # Another host name for the same server: the credentials must not follow.
                return self.reply(307, b"", [("Location", f"https://localhost:{port}/storage/{ref}")])
            return self.reply(200, LAYER, [("Docker-Content-Digest", ref)])
        return self.reply(404)


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
# Port 0 asks the kernel for one; the handlers name the one it gave.
port = str(server.server_address[1])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
