#!/usr/bin/env python3
"""Stand-in for the maker's web service, over HTTPS on 127.0.0.1 only.

Started by a test, which talks to it over stdin and stdout, one JSON object a line each way:

  python3 web_service.py --folder DIR [--name HOST]... [--lifetime SECONDS]

On start it makes a CA and certificates under DIR (fresh for every run), opens three listeners on
ephemeral ports and prints one line:

  {"port": P, "untrusted_port": U, "wrong_name_port": W, "ca": "DIR/ca.pem"}

- port: a certificate for localhost, 127.0.0.1 and every --name, signed by the CA;
- untrusted_port: the same names under a CA nobody trusts;
- wrong_name_port: a certificate of the trusted CA for "wrong-name.invalid" only.

It ends when stdin closes, on {"op": "stop"}, or after --lifetime seconds (default 600), whatever
happens to its tests.

Built-in routes (any path prefix before "/api/" is accepted, so a base address may carry a path):
  GET  .../api/cloud/settings        the copies stored under the bearer token, newest first:
                                     {"used", "quota", "history", "snapshots": [{"id", "created_at", "size"}]}
  GET  .../api/cloud/settings/<id>   one stored copy, 404 when there is none
  PUT  .../api/cloud/settings/<id>   stores the body; echoes {"id": <id>, "digest": sha256 hex}
A request without "Authorization: Bearer <token>" gets 401 on these routes.
Update routes (no authorization):
  GET  .../pylarix/api/updates/...    the published manifest answer (404 while none is published)
  GET  <published package path>       the published package's bytes
Anything else 404.

Community preset library (bearer token required, 401 without; the token is the user):
  GET    .../api/community/presets?sort=top|new&offset=N&limit=N[&process=P]
                                         {"items": [preset...], "more": bool}; "top" by likes, "new"
                                         newest first; each preset with "liked", "likes", "mine", "installs"
  POST   .../api/community/presets       publishes the JSON body: 201 with the preset; 422 {"error"}
                                         without a "title" text or a "process" ending in ".exe"
  POST   .../api/community/presets/<id>/like     toggles the user's like: {"liked", "likes"}
  POST   .../api/community/presets/<id>/install  {"installs": N}
  POST   .../api/community/presets/<id>/report   204, no body
  DELETE .../api/community/presets/<id>          {"deleted": true}; 403 {"error"} when not the user's
  An unknown id gets 404.
Changelog (no authorisation):
  GET    .../api/changelog               the changelog text set by {"op": "changelog"}, "[]" before

Commands (each answered with one line, {"ok": true, ...}):
  {"op": "respond", ...}  a scripted answer for matching requests, tried before the routes:
      "method", "path" (the path without query ends with it), "times" (default 1, -1 always),
      "status" (default 200), "headers" {name: value}, "body" (text) or "body_size" (that many
      "a"), "length": "declared" (default) | "absent" (no Content-Length, connection closed at the
      end) | "chunked" | a number (declared instead of the real size), "chunks": [sizes] with
      "pause_ms" between them (chunked, or raw pieces when a length is declared),
      "stall": "headers" (nothing is sent) | "body" (the head and "stall_after" bytes, then
      nothing), "reset_after": N bytes of the body, "pause_ms" (default 300) and a TCP reset,
      "echo": "upper_digest" | "numeric_id" | "array" | "wrong_digest" | "wrong_id" (PUT of a copy
      is stored and answered with that fault).
  {"op": "log"}        -> {"ok": true, "requests": [...], "tls_failures": N}; each request is
      {"listener", "method", "path", "query": [[k, v]...], "headers": [[name, value]...], "body"}
  {"op": "clear_log"}, {"op": "clear_rules"}, {"op": "reset"} (rules, log, stored copies, presets
      and the changelog)
  {"op": "put", "token": T, "id": I, "body": text[, "created_at": seconds]}   stores a copy as if uploaded
  {"op": "copies", "token": T}  -> {"ok": true, "copies": {id: body}}
  {"op": "update_manifest", "status": S (default 200), "manifest": {...} or "body": text}
      publishes the answer of every manifest request
  {"op": "update_package", "path": P, "file": F, "length": "declared" | "absent",
      "chunks": [sizes], "pause_ms": M}   publishes the bytes of file F under the path P
  {"op": "changelog", "body": text}   what GET .../api/changelog answers from now on
  {"op": "stop"}

Held answers (the cloud backup's tests): a "respond" rule with "hold": NAME keeps its request
waiting, after it was logged and its body read, until {"op": "release", "name": NAME}, the client
closes the connection, or the service stops; it is then answered as the rule's other members say, or by the routes when the
rule gives no answer of its own ("status", "body", "body_size", "length", "chunks", "stall",
"reset_after"). {"op": "wait_held", "name": NAME, "count": N[, "timeout": seconds, default 60]}
answers once N requests wait under NAME at the same time: {"ok": true, "held": count}, or
{"ok": false, "held": count} when the time ran out first.
"""

import argparse
import hashlib
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

CLOUD_PATH = "/api/cloud/settings"
UPDATES_MANIFEST_PATH = "/pylarix/api/updates/"

lock = threading.Lock()
stopping = threading.Event()
requests_log = []
tls_failures = 0
scripted = []
stores = {}  # token -> {id: bytes}
stored_at = {}  # (token, id) -> seconds since 1970 when the copy was stored
CLOUD_QUOTA = 10 * 1048576
CLOUD_HISTORY = 5
updates = {"manifest": None, "packages": {}}  # the update routes' published answers


def make_certificates(folder, names):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    def ca(stem):
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=Pylarix test CA " + stem,
            "-keyout", f"{folder}/{stem}.key", "-out", f"{folder}/{stem}.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def leaf(stem, ca_stem, san):
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + stem, "-keyout", f"{folder}/{stem}.key",
            "-out", f"{folder}/{stem}.csr")
        with open(f"{folder}/{stem}.cnf", "w") as ext:
            ext.write("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        run("x509", "-req", "-in", f"{folder}/{stem}.csr", "-CA", f"{folder}/{ca_stem}.pem", "-CAkey",
            f"{folder}/{ca_stem}.key", "-CAcreateserial", "-days", "2", "-extfile", f"{folder}/{stem}.cnf",
            "-out", f"{folder}/{stem}.pem")

    san = ",".join(["DNS:localhost", "IP:127.0.0.1"] + ["DNS:" + name for name in names])
    ca("ca")
    ca("untrusted-ca")
    leaf("server", "ca", san)
    leaf("untrusted", "untrusted-ca", san)
    leaf("wrong-name", "ca", "DNS:wrong-name.invalid")


def matches(rule, method, path):
    if rule.get("method") and rule["method"] != method:
        return False
    if rule.get("path") and not path.endswith(rule["path"]):
        return False
    return rule.get("times", 1) != 0


def take_rule(method, path):
    with lock:
        for rule in scripted:
            if matches(rule, method, path):
                if rule.get("times", 1) > 0:
                    rule["times"] = rule.get("times", 1) - 1
                return dict(rule)
    return None


def copy_list(token, store):
    # Called with the lock held. Newest first; copies of the same second in the order stored.
    ids = list(store)
    ids.sort(key=lambda copy_id: -stored_at.get((token, copy_id), 0))
    return {"used": sum(len(data) for data in store.values()), "quota": CLOUD_QUOTA, "history": CLOUD_HISTORY,
            "snapshots": [{"id": copy_id, "created_at": stored_at.get((token, copy_id), 0), "size": len(store[copy_id])}
                          for copy_id in ids]}


def bearer(headers):
    value = headers.get("Authorization", "")
    return value[len("Bearer "):] if value.startswith("Bearer ") else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PylarixTestService"

    def log_message(self, *args):
        pass

    def handle_one(self):
        split = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {
            "listener": self.server.name,
            "method": self.command,
            "path": split.path,
            "query": urllib.parse.parse_qsl(split.query, keep_blank_values=True),
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        }
        with lock:
            requests_log.append(entry)
        rule = take_rule(self.command, split.path)
        hold_if_asked(rule, self.connection)
        if rule and "echo" not in rule and answers_itself(rule):
            return self.scripted(rule)
        return self.route(split.path, body, rule)

    do_GET = do_PUT = do_POST = do_DELETE = do_PATCH = handle_one

    def route(self, path, body, rule):
        if path.find(UPDATES_MANIFEST_PATH) >= 0 or path in updates["packages"]:
            return self.update_route(path)
        for extra in EXTRA_ROUTES:
            if extra(self, path, body):
                return None
        at = path.find(CLOUD_PATH)
        if at < 0:
            return self.answer(404, {"error": "not found"})
        token = bearer(self.headers)
        if token is None:
            return self.answer(401, {"error": "unauthorized"})
        rest = path[at + len(CLOUD_PATH):]
        with lock:
            store = stores.setdefault(token, {})
            if rest == "" and self.command == "GET":
                reply = (200, copy_list(token, store))
            elif rest.startswith("/") and self.command == "GET":
                data = store.get(rest[1:])
                reply = (200, data) if data is not None else (404, {"error": "not found"})
            elif rest.startswith("/") and self.command == "PUT":
                store[rest[1:]] = body
                stored_at[(token, rest[1:])] = int(time.time())
                reply = (200, self.echo(rest[1:], body, rule.get("echo") if rule else None))
            else:
                reply = (405, {"error": "method"})
        return self.answer(*reply)

    @staticmethod
    def echo(copy_id, body, fault):
        digest = hashlib.sha256(body).hexdigest()
        if fault == "upper_digest":
            return {"id": copy_id, "digest": digest.upper()}
        if fault == "numeric_id":
            return {"id": 7, "digest": digest}
        if fault == "array":
            return [copy_id, digest]
        if fault == "wrong_digest":
            return {"id": copy_id, "digest": hashlib.sha256(body + b" ").hexdigest()}
        if fault == "wrong_id":
            return {"id": "0" * 32, "digest": digest}
        return {"id": copy_id, "digest": digest}

    # Update routes.
    def update_route(self, path):
        with lock:
            manifest = updates["manifest"]
            package = updates["packages"].get(path)
        if package is not None:
            return self.send_package(package)
        if manifest is None:
            return self.answer(404, {"error": "no update published"})
        status, data = manifest
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if status != 204:
            self.wfile.write(data)

    def send_package(self, package):
        data = package["data"]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if package.get("length", "declared") == "declared":
            self.send_header("Content-Length", str(len(data)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        at = 0
        for size in package.get("chunks") or [len(data)]:
            if at:
                self.wfile.flush()
                time.sleep(package.get("pause_ms", 0) / 1000)
            self.wfile.write(data[at:at + size])
            at += size
        self.wfile.write(data[at:])
        self.wfile.flush()

    def answer(self, status, value):
        data = value if isinstance(value, bytes) else json.dumps(value, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def wait(self, seconds):
        stopping.wait(seconds)

    def scripted(self, rule):
        if rule.get("stall") == "headers":
            self.wait(120)
            self.close_connection = True
            return
        data = rule.get("body", "").encode() if "body" in rule else b"a" * rule.get("body_size", 0)
        mode = rule.get("length", "declared")
        self.send_response_only(rule.get("status", 200))
        self.send_header("Date", self.date_time_string())
        for name, value in rule.get("headers", {}).items():
            self.send_header(name, value)
        if mode == "declared":
            self.send_header("Content-Length", str(len(data)))
        elif mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif mode == "absent":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(int(mode)))
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()

        if rule.get("stall") == "body":
            self.raw(data[: rule.get("stall_after", 0)], mode)
            self.wfile.flush()
            self.wait(120)
            self.close_connection = True
            return
        if "reset_after" in rule:
            self.raw(data[: rule["reset_after"]], mode)
            self.wfile.flush()
            # A reset throws away what the peer has not read yet: let it take the head first.
            time.sleep(rule.get("pause_ms", 300) / 1000)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        sizes = rule.get("chunks") or [len(data)]
        at = 0
        for index, size in enumerate(sizes):
            if index and rule.get("pause_ms"):
                self.wfile.flush()
                time.sleep(rule["pause_ms"] / 1000)
            self.raw(data[at:at + size], mode)
            at += size
        if at < len(data):
            self.raw(data[at:], mode)
        if mode == "chunked":
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def raw(self, piece, mode):
        if not piece:
            return
        if mode == "chunked":
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            self.wfile.write(piece)


class Listener(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 64

    def __init__(self, name, context):
        self.name = name
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        global tls_failures
        request.settimeout(150)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            with lock:
                tls_failures += 1
            return
        try:
            Handler(tls, client_address, self)
        except (ConnectionError, ssl.SSLError, OSError):
            pass


# --- Held answers (cloud backup tests) ---

held = {}  # name -> threading.Event, set once the test releases it
ANSWER_KEYS = ("status", "body", "body_size", "length", "chunks", "stall", "reset_after")


def held_event(name):
    with lock:
        return held.setdefault(name, threading.Event())


held_counts = {}  # name -> requests waiting under it now
held_changed = threading.Condition()


def client_gone(connection):
    # A held request's client sends nothing more: its connection turns readable only as it closes.
    readable, _, _ = select.select([connection], [], [], 0)
    return bool(readable)


def hold_if_asked(rule, connection=None):
    if not rule or not rule.get("hold"):
        return
    name = rule["hold"]
    event = held_event(name)
    with held_changed:
        held_counts[name] = held_counts.get(name, 0) + 1
        held_changed.notify_all()
    try:
        while not event.wait(0.05) and not stopping.is_set():
            if connection is not None and client_gone(connection):
                break
    finally:
        with held_changed:
            held_counts[name] -= 1
            held_changed.notify_all()


def wait_held(message):
    name, count = message["name"], message["count"]
    with held_changed:
        reached = held_changed.wait_for(lambda: held_counts.get(name, 0) >= count, message.get("timeout", 60))
        return {"ok": bool(reached), "held": held_counts.get(name, 0)}


def answers_itself(rule):
    return not rule.get("hold") or any(key in rule for key in ANSWER_KEYS)


def release(message):
    held.setdefault(message["name"], threading.Event()).set()
    return {"ok": True}

# --- end of held answers ---


def context_for(folder, stem):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{folder}/{stem}.pem", f"{folder}/{stem}.key")
    return context


def command(line):
    message = json.loads(line)
    op = message.get("op")
    if op == "wait_held":  # waits without the lock, which the held requests' handlers need
        return wait_held(message)
    with lock:
        if op == "respond":
            scripted.append(message)
            return {"ok": True}
        if op == "log":
            return {"ok": True, "requests": list(requests_log), "tls_failures": tls_failures}
        if op == "clear_log":
            requests_log.clear()
            return {"ok": True}
        if op == "clear_rules":
            scripted.clear()
            return {"ok": True}
        if op == "reset":
            scripted.clear()
            requests_log.clear()
            stores.clear()
            stored_at.clear()
            for event in held.values():
                event.set()
            held.clear()
            updates["manifest"] = None
            updates["packages"].clear()
            community_reset()
            return {"ok": True}
        if op == "put":
            stores.setdefault(message["token"], {})[message["id"]] = message["body"].encode()
            stored_at[(message["token"], message["id"])] = message.get("created_at", int(time.time()))
            return {"ok": True}
        if op == "copies":
            store = stores.get(message["token"], {})
            return {"ok": True, "copies": {key: value.decode("utf-8", "replace") for key, value in store.items()}}
        if op == "release":
            return release(message)
        if op == "update_manifest":
            body = json.dumps(message["manifest"]).encode() if "manifest" in message else message.get("body", "").encode()
            updates["manifest"] = (message.get("status", 200), body)
            return {"ok": True}
        if op == "update_package":
            with open(message["file"], "rb") as package:
                data = package.read()
            updates["packages"][message["path"]] = {"data": data, "length": message.get("length", "declared"),
                                                    "chunks": message.get("chunks"), "pause_ms": message.get("pause_ms", 0)}
            return {"ok": True}
        if op == "stop":
            return {"ok": True, "stop": True}
        for extra in EXTRA_COMMANDS:
            reply = extra(op, message)
            if reply is not None:
                return reply
    return {"ok": False, "error": "unknown op"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--name", action="append", default=[])
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()

    os.makedirs(args.folder, exist_ok=True)
    make_certificates(args.folder, args.name)
    listeners = [Listener("main", context_for(args.folder, "server")),
                 Listener("untrusted", context_for(args.folder, "untrusted")),
                 Listener("wrong-name", context_for(args.folder, "wrong-name"))]
    for listener in listeners:
        threading.Thread(target=listener.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(3)).start()

    print(json.dumps({"port": listeners[0].server_address[1], "untrusted_port": listeners[1].server_address[1],
                      "wrong_name_port": listeners[2].server_address[1], "ca": f"{args.folder}/ca.pem"}), flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply = command(line)
        except (ValueError, KeyError) as failure:
            reply = {"ok": False, "error": str(failure)}
        print(json.dumps(reply, ensure_ascii=False), flush=True)
        if reply.get("stop"):
            break
    stopping.set()
    for listener in listeners:
        listener.shutdown()
        listener.server_close()
    os._exit(0)


# --- The community preset library and the changelog -------------------------------------------

COMMUNITY_PATH = "/api/community/presets"
CHANGELOG_PATH = "/api/changelog"
community = {"presets": [], "published": 0}
changelog_text = ["[]"]


def community_reset():
    community["presets"] = []
    community["published"] = 0
    changelog_text[0] = "[]"


def community_view(preset, token):
    shown = {key: value for key, value in preset.items() if key not in ("author_token", "likers", "reports")}
    shown["liked"] = token in preset["likers"]
    shown["likes"] = len(preset["likers"])
    shown["mine"] = preset["author_token"] == token
    return shown


def community_route(handler, path, body):
    at = path.find(COMMUNITY_PATH)
    if at < 0:
        return False
    token = bearer(handler.headers)
    if token is None:
        handler.answer(401, {"error": "unauthorized"})
        return True
    rest = path[at + len(COMMUNITY_PATH):]
    parts = [part for part in rest.split("/") if part]
    method = handler.command
    with lock:
        if not parts and method == "GET":
            query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(handler.path).query))
            presets = [p for p in community["presets"] if "process" not in query or p.get("process") == query["process"]]
            if query.get("sort") == "top":
                presets = sorted(presets, key=lambda p: -len(p["likers"]))
            else:
                presets = sorted(presets, key=lambda p: -p["order"])
            offset, limit = int(query.get("offset", 0)), int(query.get("limit", 30))
            page = [community_view(p, token) for p in presets[offset:offset + limit]]
            reply = (200, {"items": page, "more": offset + limit < len(presets)})
        elif not parts and method == "POST":
            try:
                preset = json.loads(body)
            except ValueError:
                preset = None
            if (not isinstance(preset, dict) or not isinstance(preset.get("title"), str) or not preset["title"]
                    or not isinstance(preset.get("process"), str) or not preset["process"].endswith(".exe")):
                reply = (422, {"error": "Укажите название и процесс игры"})
            else:
                community["published"] += 1
                stored = dict(preset)
                stored.update({"id": hashlib.md5(b"preset-%d" % community["published"]).hexdigest(),
                               "order": community["published"], "author": "user-" + token[-4:], "official": False,
                               "installs": 0, "author_token": token, "likers": set(), "reports": 0})
                community["presets"].append(stored)
                reply = (201, community_view(stored, token))
        else:
            found = [p for p in community["presets"] if parts and p["id"] == parts[0]]
            action = parts[1] if len(parts) == 2 else None
            if not found or len(parts) > 2:
                reply = (404, {"error": "not found"})
            elif method == "POST" and action == "like":
                likers = found[0]["likers"]
                likers.symmetric_difference_update({token})
                reply = (200, {"liked": token in likers, "likes": len(likers)})
            elif method == "POST" and action == "install":
                found[0]["installs"] += 1
                reply = (200, {"installs": found[0]["installs"]})
            elif method == "POST" and action == "report":
                found[0]["reports"] += 1
                reply = (204, None)
            elif method == "DELETE" and action is None:
                if found[0]["author_token"] != token:
                    reply = (403, {"error": "Удалить можно только свой пресет"})
                else:
                    community["presets"].remove(found[0])
                    reply = (200, {"deleted": True})
            else:
                reply = (405, {"error": "method"})
    if reply[1] is None:
        handler.send_response(reply[0])
        handler.send_header("Content-Length", "0")
        handler.end_headers()
    else:
        handler.answer(*reply)
    return True


def changelog_route(handler, path, body):
    if not path.endswith(CHANGELOG_PATH) or handler.command != "GET":
        return False
    with lock:
        text = changelog_text[0]
    handler.answer(200, text.encode())
    return True


def community_command(op, message):
    # Called with the lock held.
    if op == "changelog":
        changelog_text[0] = message["body"]
        return {"ok": True}
    return None


EXTRA_ROUTES = [community_route, changelog_route]
EXTRA_COMMANDS = [community_command]


if __name__ == "__main__":
    main()
