#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on loopback for the length of one command:
answers each query with `openssl ts -reply` under the test CA (made by
signing_key.sh) and runs COMMAND with TOVARIX_SIGN_TIMESTAMP_URL naming it.

    tsa_server.py KEYS COMMAND...
"""
import http.server
import os
import subprocess
import sys
import threading

keys = sys.argv[1]


class Tsa(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        r = subprocess.run(["openssl", "ts", "-reply", "-config", f"{keys}/tsa.cnf", "-queryfile", "/dev/stdin",
                            "-signer", f"{keys}/tsa.pem", "-inkey", f"{keys}/tsa.key", "-chain", f"{keys}/ca.pem",
                            "-out", "/dev/stdout"], input=query, capture_output=True)
        self.send_response(200 if r.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(r.stdout)))
        self.end_headers()
        self.wfile.write(r.stdout)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tsa)
threading.Thread(target=server.serve_forever, daemon=True).start()
env = dict(os.environ, TOVARIX_SIGN_TIMESTAMP_URL=f"http://127.0.0.1:{server.server_port}/")
sys.exit(subprocess.run(sys.argv[2:], env=env).returncode)
