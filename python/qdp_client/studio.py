"""The bridge of the studio: a local HTTP server that passes a browser
page's requests to engines, one engine per page, and lists, uploads and
downloads the files of one workspace folder. It computes nothing itself.

    POST /api/engine    {"index": N, "payload": {...}}  ->  {"index": M, "reply": {...}}
    GET  /api/files?dir=SUB                             ->  {"dir": SUB, "files": [...], "folders": [...]}
    GET  /api/file?path=SUB/NAME                        ->  the file's bytes
    PUT  /api/file?path=SUB/NAME                        ->  {"path": SUB/NAME, "bytes": n}

A page names its engine with the X-QDP-Session header (any text of up to
64 letters, digits, "-" or "_"); each session gets an engine of its own,
started on its first request and ended after `idle` seconds without one.
A silent set request answers its own index and {} when the engine took
it, or index 1 and the engine's error. An engine that dies is started
again: the answer says so ("restarted": true) and the page must load its
analysis again; nothing on disk is lost, as the engine saves atomically.

The server is for the user who starts it, on this machine only:

- it listens on 127.0.0.1;
- every request needs the token, in the X-QDP-Token header or in the
  qdp_token cookie that GET /?token=TOKEN sets; without it: 403;
- the Host header must be 127.0.0.1:PORT or localhost:PORT (a page of
  another site that rebinds its name to this machine sends its own); else
  403; no CORS headers are sent, so other sites' pages cannot read answers;
- every path, in a payload ("path" of the loading and saving requests) or
  in a URL, is relative to the workspace: absolute paths, ".." and
  symbolic links that lead out of it are refused with 403 and a message;
- uploads are at most MAX_UPLOAD bytes and are written atomically.
"""

from __future__ import annotations

import argparse
import hmac
import http.server
import mimetypes
import sys
import webbrowser
import json
import os
import re
import secrets
import tempfile
import threading
import time
import urllib.parse
from typing import Any, Callable

from .engine import SYSTEM_ERROR_INDEX, Engine
from .errors import EngineError, EngineTimeout, UnknownKeyError

__all__ = ["MAX_UPLOAD", "PATH_REQUESTS", "Studio", "WorkspaceError", "main"]

# The page: its own files, and the plotting library that tools/setup.sh
# installs with npm from its lockfile (studio_page/package-lock.json).
PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "studio_page")
PAGE_FILES = {"/": "index.html", "/index.html": "index.html", "/app.js": "app.js", "/style.css": "style.css",
              "/vendor/uPlot.iife.min.js": "node_modules/uplot/dist/uPlot.iife.min.js",
              "/vendor/uPlot.min.css": "node_modules/uplot/dist/uPlot.min.css"}

# The requests whose "path" names a file to read or write.
PATH_REQUESTS = frozenset({7, 13, 24, 25, 27, 33, 34, 35, 36, 37, 38})
MAX_UPLOAD = 64 * 1024 * 1024  # the largest lifetime exports are a few MB
MAX_REQUEST = 16 * 1024 * 1024
_SESSION = re.compile(r"^[A-Za-z0-9_-]{1,64}$")


class WorkspaceError(Exception):
    """A path that leads out of the workspace, or is not one."""


class Workspace:
    def __init__(self, folder: str):
        self.root = os.path.realpath(folder)

    def resolve(self, path: str, must_exist: bool = False) -> str:
        """The absolute path of a path relative to the workspace, which
        must stay inside it (links included)."""
        if not isinstance(path, str) or "\0" in path:
            raise WorkspaceError("a path is text")
        if os.path.isabs(path) or path.startswith(("/", "\\")) or re.match(r"^[A-Za-z]:", path):
            raise WorkspaceError('"%s" is an absolute path: give a path inside the workspace' % path)
        parts = re.split(r"[\\/]+", path)
        if ".." in parts:
            raise WorkspaceError('"%s" leads out of the workspace ("..")' % path)
        full = os.path.realpath(os.path.join(self.root, path))
        if full != self.root and not full.startswith(self.root + os.sep):
            raise WorkspaceError('"%s" leads out of the workspace (a link to %s)' % (path, full))
        if must_exist and not os.path.exists(full):
            raise FileNotFoundError(path)
        return full

    def relative(self, full: str) -> str:
        return os.path.relpath(full, self.root).replace(os.sep, "/")


class _Session:
    def __init__(self, start: Callable[[], Engine]):
        self._start = start
        self.engine = start()
        self.used = time.monotonic()
        self.lock = threading.Lock()

    def restart(self) -> None:
        try:
            self.engine.kill()
        except OSError:
            pass
        self.engine = self._start()


class Studio:
    """The bridge's state: the workspace, the token and the engines of the
    pages. serve() runs the HTTP server."""

    def __init__(self, workspace: str, engine_path: str | None = None, token: str | None = None,
                 idle: float = 1800.0, timeout: float = 120.0, opened: str = ""):
        self.workspace = Workspace(workspace)
        self.opened = opened  # the file the page starts with, relative to the workspace
        self.engine_path = engine_path
        self.token = token or secrets.token_urlsafe(24)
        self.idle = idle
        self.timeout = timeout
        self._sessions: dict[str, _Session] = {}
        self._lock = threading.Lock()
        self.server: http.server.ThreadingHTTPServer | None = None

    # -- engines -------------------------------------------------------------

    def _engine(self) -> Engine:
        return Engine(self.engine_path, timeout=self.timeout)

    def session(self, name: str) -> _Session:
        with self._lock:
            self._end_idle()
            s = self._sessions.get(name)
            if s is None:
                s = self._sessions[name] = _Session(self._engine)
            s.used = time.monotonic()
            return s

    def _end_idle(self) -> None:
        now = time.monotonic()
        for name, s in list(self._sessions.items()):
            if now - s.used > self.idle and not s.lock.locked():
                s.engine.close()
                del self._sessions[name]

    def end_session(self, name: str) -> bool:
        with self._lock:
            s = self._sessions.pop(name, None)
        if s is not None:
            s.engine.close()
        return s is not None

    def close(self) -> None:
        with self._lock:
            for s in self._sessions.values():
                s.engine.close()
            self._sessions.clear()

    def relay(self, session: str, index: Any, payload: Any) -> dict[str, Any]:
        """One request of a page: {"index": M, "reply": {...}}, with
        "restarted": true when its engine had died and was started again.
        Raises WorkspaceError for a path out of the workspace, ValueError
        for a request that is not one."""
        if not isinstance(index, int) or isinstance(index, bool) or not 0 <= index < 65536:
            raise ValueError("index: a message index, 0 to 65535")
        if payload is None:
            payload = {}
        if not isinstance(payload, dict):
            raise ValueError("payload: a JSON object")
        if index in PATH_REQUESTS and "path" in payload:
            path = payload["path"]
            if not (index == 7 and path == "") and not (index == 13 and path == ""):  # "" unloads
                payload = dict(payload, path=self.workspace.resolve(path))
        s = self.session(session)
        with s.lock:
            try:
                body = s.engine.check_payload(index, payload)
            except UnknownKeyError as e:
                return {"index": SYSTEM_ERROR_INDEX, "reply": {"err": str(e)}}
            try:
                reply_index, line = s.engine.exchange(index, body)
            except EngineError as e:
                s.restart()
                why = "stopped answering" if isinstance(e, EngineTimeout) else "stopped"
                return {"index": SYSTEM_ERROR_INDEX, "restarted": True,
                        "reply": {"err": "the engine %s (%s) and was started again: load the analysis again; "
                                         "no file was lost" % (why, e.text)}}
        return {"index": reply_index, "reply": json.loads(line)}

    # -- files ---------------------------------------------------------------

    def listing(self, folder: str) -> dict[str, Any]:
        full = self.workspace.resolve(folder or ".", must_exist=True)
        files, folders = [], []
        for entry in sorted(os.scandir(full), key=lambda e: e.name):
            if entry.name.startswith("."):
                continue
            try:
                inside = self.workspace.resolve(self.workspace.relative(entry.path))
            except WorkspaceError:
                continue  # a link that leads out is not shown
            if os.path.isdir(inside):
                folders.append(entry.name)
            elif os.path.isfile(inside):
                files.append({"name": entry.name, "bytes": os.path.getsize(inside)})
        return {"dir": self.workspace.relative(full), "files": files, "folders": folders}

    def upload(self, path: str, data: bytes) -> dict[str, Any]:
        full = self.workspace.resolve(path)
        if os.path.isdir(full):
            raise WorkspaceError('"%s" is a folder' % path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        fd, temp = tempfile.mkstemp(prefix=".upload-", dir=os.path.dirname(full))
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temp, full)
        except BaseException:
            if os.path.exists(temp):
                os.unlink(temp)
            raise
        return {"path": self.workspace.relative(full), "bytes": len(data)}

    # -- the server ----------------------------------------------------------

    def serve(self, port: int = 0) -> http.server.ThreadingHTTPServer:
        """Starts listening on 127.0.0.1 (a free port by default); call
        serve_forever() on the result, or shutdown()."""
        studio = self

        class Handler(_Handler):
            pass

        Handler.studio = studio
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        return self.server

    @property
    def port(self) -> int:
        return self.server.server_address[1] if self.server else 0

    @property
    def url(self) -> str:
        return "http://127.0.0.1:%d/?token=%s" % (self.port, self.token)


class _Handler(http.server.BaseHTTPRequestHandler):
    studio: Studio
    server_version = "qdp-studio"
    protocol_version = "HTTP/1.1"

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002  (quiet)
        pass

    # -- checks ----------------------------------------------------------------

    def _host_ok(self) -> bool:
        port = self.studio.port
        return self.headers.get("Host", "") in ("127.0.0.1:%d" % port, "localhost:%d" % port)

    def _token_ok(self, query: dict[str, list[str]]) -> bool:
        token = self.studio.token.encode()
        given = self.headers.get("X-QDP-Token")
        if given is not None:
            return hmac.compare_digest(given.encode(), token)
        for part in (self.headers.get("Cookie") or "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == "qdp_token":
                return hmac.compare_digest(value.encode(), token)
        return False

    def _answer(self, status: int, body: bytes, kind: str = "application/json; charset=utf-8",
                headers: dict[str, str] | None = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status: int, value: Any) -> None:
        self._answer(status, json.dumps(value, ensure_ascii=False, allow_nan=False).encode())

    def _refuse(self, status: int, message: str) -> None:
        self._json(status, {"error": message})

    def _checked(self) -> tuple[str, dict[str, list[str]]] | None:
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if not self._host_ok():
            self._refuse(403, "this server answers requests for 127.0.0.1:%d or localhost:%d only"
                         % (self.studio.port, self.studio.port))
            return None
        if url.path == "/" and self.command == "GET" and query.get("token"):
            if hmac.compare_digest(query["token"][0].encode(), self.studio.token.encode()):
                # The first page: the token goes into a cookie, out of the address bar.
                self._answer(303, b"", "text/plain", {
                    "Location": "/", "Set-Cookie": "qdp_token=%s; Path=/; HttpOnly; SameSite=Strict"
                    % self.studio.token})
                return None
        if not self._token_ok(query):
            self._refuse(403, "the studio's token is missing or wrong: open the address qdp-studio printed")
            return None
        return url.path, query

    def _body(self, limit: int) -> bytes | None:
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            self._refuse(411, "a request body needs its Content-Length")
            return None
        if length < 0 or length > limit:
            self._refuse(413, "at most %d bytes" % limit)
            return None
        return self.rfile.read(length)

    def _session(self) -> str | None:
        name = self.headers.get("X-QDP-Session") or "default"
        if not _SESSION.match(name):
            self._refuse(400, "X-QDP-Session: up to 64 letters, digits, - or _")
            return None
        return name

    # -- methods ---------------------------------------------------------------

    def do_GET(self) -> None:
        checked = self._checked()
        if checked is None:
            return
        path, query = checked
        try:
            if path in PAGE_FILES:
                self._page_file(PAGE_FILES[path])
            elif path == "/api/plots":
                from .plots import FAMILIES
                self._json(200, [{"id": int(f.id), "name": f.name, "title": f.title, "meta": f.meta, "data": f.data,
                                  "combined": f.combined, "average": f.average, "windows": f.windows}
                                 for f in FAMILIES.values()])
            elif path == "/api/start":
                self._json(200, {"file": self.studio.opened, "workspace": self.studio.workspace.root})
            elif path == "/api/files":
                self._json(200, self.studio.listing(query.get("dir", [""])[0]))
            elif path == "/api/file":
                full = self.studio.workspace.resolve(query.get("path", [""])[0], must_exist=True)
                if not os.path.isfile(full):
                    self._refuse(404, "no such file")
                    return
                with open(full, "rb") as f:
                    data = f.read()
                self._answer(200, data, "application/octet-stream", {
                    "Content-Disposition": "attachment; filename*=UTF-8''%s"
                    % urllib.parse.quote(os.path.basename(full))})
            else:
                self._refuse(404, "no such page")
        except WorkspaceError as e:
            self._refuse(403, str(e))
        except FileNotFoundError:
            self._refuse(404, "no such file or folder")

    def _page_file(self, name: str) -> None:
        full = os.path.join(PAGE, name)
        if not os.path.isfile(full):
            self._refuse(404, "%s is missing: run tools/setup.sh" % name)
            return
        with open(full, "rb") as f:
            data = f.read()
        kind = mimetypes.guess_type(full)[0] or "application/octet-stream"
        if kind.startswith("text/") or kind.endswith("javascript"):
            kind += "; charset=utf-8"
        self._answer(200, data, kind, {"Content-Security-Policy": "default-src 'self'; img-src 'self' data: blob:; "
                                                                  "style-src 'self' 'unsafe-inline'"})

    def do_POST(self) -> None:
        checked = self._checked()
        if checked is None:
            return
        path, _ = checked
        if path not in ("/api/engine", "/api/end"):
            self._refuse(404, "no such page")
            return
        session = self._session()
        body = self._body(MAX_REQUEST)
        if session is None or body is None:
            return
        if path == "/api/end":
            self._json(200, {"ended": self.studio.end_session(session)})
            return
        try:
            request = json.loads(body or b"{}")
            if not isinstance(request, dict):
                raise ValueError("a JSON object")
            self._json(200, self.studio.relay(session, request.get("index"), request.get("payload")))
        except WorkspaceError as e:
            self._refuse(403, str(e))
        except ValueError as e:
            self._refuse(400, "not a request: %s" % e)

    def do_PUT(self) -> None:
        checked = self._checked()
        if checked is None:
            return
        path, query = checked
        if path != "/api/file":
            self._refuse(404, "no such page")
            return
        body = self._body(MAX_UPLOAD)
        if body is None:
            return
        try:
            self._json(200, self.studio.upload(query.get("path", [""])[0], body))
        except WorkspaceError as e:
            self._refuse(403, str(e))
        except OSError as e:
            self._refuse(500, "the file could not be written: %s" % (e.strerror or e))


def main(argv: list[str] | None = None, prog: str = "qdp-studio") -> int:
    """qdp-studio [FILE] [--workspace DIR] [--port N] [--no-browser]"""
    from . import cli

    ap = argparse.ArgumentParser(prog=prog, description="The engine's own front end in the browser, served from "
                                 "this machine only.")
    ap.add_argument("file", nargs="?", help="an experiment description, analysis file or meta description to open")
    ap.add_argument("--workspace", help="the folder the studio may read and write (default: the file's folder, "
                    "else the current one)")
    ap.add_argument("--port", type=int, default=0, help="the port (default: a free one)")
    ap.add_argument("--no-browser", action="store_true", help="print the address only")
    ap.add_argument("--engine", help="the engine (default: as every command finds it)")
    args = ap.parse_args(argv)
    engine = cli.engine_path(ap, args.engine)
    folder = args.workspace or (os.path.dirname(os.path.abspath(args.file)) if args.file else os.getcwd())
    if not os.path.isdir(folder):
        ap.error("the workspace %s is not a folder" % folder)
    studio = Studio(folder, engine)
    opened = ""
    if args.file:
        try:
            opened = studio.workspace.relative(studio.workspace.resolve(
                os.path.relpath(os.path.abspath(args.file), studio.workspace.root), must_exist=True))
        except (WorkspaceError, FileNotFoundError):
            ap.error("%s is not a file inside the workspace %s" % (args.file, studio.workspace.root))
    studio.opened = opened
    try:
        server = studio.serve(args.port)
    except OSError as e:
        ap.error("cannot listen on 127.0.0.1:%d: %s" % (args.port, e.strerror or e))
    print("qdp-studio: %s" % studio.url, flush=True)
    if not args.no_browser:
        webbrowser.open(studio.url)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        studio.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
