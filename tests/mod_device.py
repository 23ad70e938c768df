#!/usr/bin/env python3
"""Stands in for a MOD device's install endpoint, on 127.0.0.1 only.

POST /sdk/install with a multipart field "package" holding the base64 text
of a .tar.gz: the device decodes it, unpacks it into its plug-in directory
and rescans; here the bundles must have a manifest.ttl, and the manifest's
lv2:binary must be in the bundle.  It answers as the device does, with JSON
{"ok": true, "installed": [...]} or {"ok": false, "error": "..."}.

usage: mod_device.py PORT_FILE INSTALL_DIR [--refuse | --fail | --fail-saying-ok]
  Listens on an unused port, which it writes to PORT_FILE; --refuse answers
  every upload with ok false, --fail with HTTP status 500, and
  --fail-saying-ok with HTTP status 500 and a body that says ok true (so
  that a client must look at the status and at the body apart).  Serves
  until it is ended, or for at most five minutes.
"""

import base64
import binascii
import email.parser
import email.policy
import io
import json
import os
import re
import sys
import tarfile
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

port_file, install_dir = sys.argv[1], sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else ""


class Refused(Exception):
    pass


def package_field(content_type, body):
    """The body of the multipart field named package."""
    if not content_type.startswith("multipart/form-data"):
        raise Refused("not a multipart form: " + content_type)
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    for part in message.iter_parts():
        if part.get_param("name", header="content-disposition") == "package":
            return part.get_payload(decode=True)
    raise Refused("no field named package")


def install(text):
    """Decodes, unpacks and checks the bundles; returns their directories."""
    if not re.fullmatch(rb"[A-Za-z0-9+/=\s]+", text):
        raise Refused("the package is not base64 text")
    try:
        data = base64.b64decode(text)
    except binascii.Error as e:
        raise Refused("bad base64: %s" % e)
    try:
        archive = tarfile.open(fileobj=io.BytesIO(data), mode="r:gz")
    except tarfile.TarError as e:
        raise Refused("not a .tar.gz: %s" % e)
    with archive:
        members = archive.getmembers()
        for m in members:
            parts = m.name.split("/")
            if m.name.startswith("/") or ".." in parts or not (m.isfile() or m.isdir()):
                raise Refused("unsafe entry " + m.name)
        bundles = sorted({m.name.split("/")[0] for m in members})
        if not bundles or not all(b.endswith(".lv2") for b in bundles):
            raise Refused("no LV2 bundle at the top of the archive: %s" % bundles)
        archive.extractall(install_dir)
    for bundle in bundles:
        manifest = os.path.join(install_dir, bundle, "manifest.ttl")
        if not os.path.isfile(manifest):
            raise Refused(bundle + " has no manifest.ttl")
        with open(manifest, encoding="utf-8") as f:
            for binary in re.findall(r"lv2:binary\s+<([^>]+)>", f.read()):
                if not os.path.isfile(os.path.join(install_dir, bundle, binary)):
                    raise Refused("%s lacks its binary %s" % (bundle, binary))
    return bundles


class Device(BaseHTTPRequestHandler):
    def reply(self, status, answer):
        body = json.dumps(answer).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/sdk/install":
            self.reply(404, {"ok": False, "error": "no such page " + self.path})
        elif mode == "--fail":
            self.reply(500, {"ok": False, "error": "internal error"})
        elif mode == "--fail-saying-ok":
            self.reply(500, {"ok": True, "installed": [], "removed": []})
        elif mode == "--refuse":
            self.reply(200, {"ok": False, "error": "no room left on the device"})
        else:
            try:
                bundles = install(package_field(self.headers.get("Content-Type", ""), body))
                self.reply(200, {"ok": True, "installed": bundles, "removed": []})
            except Refused as e:
                self.reply(200, {"ok": False, "error": str(e)})

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", 0), Device)
with open(port_file + ".partial", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".partial", port_file)
stop = threading.Timer(300, server.shutdown)
stop.daemon = True
stop.start()
server.serve_forever()
