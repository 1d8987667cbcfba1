#!/usr/bin/env python3
"""A local HTTPS server for the probes' integration tests.

Usage: tls_server.py CERT KEY ROUTES LOG
ROUTES is a JSON object: "METHOD /path" -> {"status": N, "body": TEXT}. Every request is
appended to LOG as "METHOD /path Authorization-value". The chosen port is printed on the
first line of standard output.
"""
import http.server
import json
import ssl
import sys

cert, key, routes_path, log_path = sys.argv[1:5]
with open(routes_path, encoding="utf-8") as f:
    routes = json.load(f)


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path} {self.headers.get('Authorization', '')}\n")
        route = routes.get(f"{self.command} {self.path}", {"status": 404, "body": "{}"})
        body = route["body"].encode("utf-8")
        self.send_response(route["status"])
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
