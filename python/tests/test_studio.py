"""The studio's bridge against the real engine: the token, the Host header,
paths kept inside the workspace, the engine relay (silent set requests, an
engine killed in the middle of a session) and two pages at once.

Run with QDP_ENGINE naming the engine and PYTHONPATH holding the python
folder, as ctest does.
"""

import http.client
import json
import os
import shutil
import tempfile
import threading
import unittest

from qdp_client import studio as S
from support import ENGINE, EXAMPLES

WORK = None
STUDIO = None


def setUpModule():
    global WORK, STUDIO
    WORK = tempfile.mkdtemp(prefix="qdp-studio-test-")
    workspace = os.path.join(WORK, "workspace")
    os.makedirs(os.path.join(workspace, "data"))
    shutil.copy(os.path.join(EXAMPLES, "lifetime_export_sample.csv"), os.path.join(workspace, "data"))
    with open(os.path.join(WORK, "secret.txt"), "w", encoding="utf-8") as f:
        f.write("outside")
    os.symlink(os.path.join(WORK, "secret.txt"), os.path.join(workspace, "link-out.txt"))
    os.symlink(os.path.join(WORK), os.path.join(workspace, "folder-out"))
    STUDIO = S.Studio(workspace, ENGINE, idle=600, timeout=30)
    server = STUDIO.serve()
    threading.Thread(target=server.serve_forever, daemon=True).start()


def tearDownModule():
    STUDIO.server.shutdown()
    STUDIO.close()
    shutil.rmtree(WORK, ignore_errors=True)


def call(method, path, body=None, token=True, host=None, headers=None, session=None):
    """(status, headers, body) of one request to the studio."""
    conn = http.client.HTTPConnection("127.0.0.1", STUDIO.port, timeout=60)
    sent = {"Host": host or "127.0.0.1:%d" % STUDIO.port}
    if token:
        sent["X-QDP-Token"] = STUDIO.token if token is True else token
    if session:
        sent["X-QDP-Session"] = session
    sent.update(headers or {})
    data = json.dumps(body).encode() if isinstance(body, dict) else body
    conn.request(method, path, body=data, headers=sent)
    reply = conn.getresponse()
    out = (reply.status, dict(reply.getheaders()), reply.read())
    conn.close()
    return out


def engine(index, payload=None, session="a"):
    status, _, body = call("POST", "/api/engine", {"index": index, "payload": payload or {}}, session=session)
    return status, json.loads(body)


class AccessTest(unittest.TestCase):
    def test_the_token(self):
        cases = [  # what is sent, status
            ({"token": False}, 403),
            ({"token": "wrong"}, 403),
            ({"token": False, "headers": {"Cookie": "qdp_token=wrong"}}, 403),
            ({"token": False, "headers": {"Cookie": "other=1; qdp_token=%s" % STUDIO.token}}, 200),
            ({}, 200),
        ]
        for kw, status in cases:
            with self.subTest(kw):
                self.assertEqual(call("GET", "/api/files", **kw)[0], status)
        # The first page trades the token in its address for a cookie.
        status, headers, _ = call("GET", "/?token=%s" % STUDIO.token, token=False)
        self.assertEqual((status, headers["Location"]), (303, "/"))
        self.assertIn("qdp_token=%s;" % STUDIO.token, headers["Set-Cookie"])
        self.assertIn("HttpOnly", headers["Set-Cookie"])
        self.assertEqual(call("GET", "/?token=wrong", token=False)[0], 403)

    def test_the_host_header_and_no_cors(self):
        port = STUDIO.port
        for host, status in (("localhost:%d" % port, 200), ("attacker.example:%d" % port, 403),
                             ("127.0.0.1:%d" % (port + 1), 403), ("127.0.0.1", 403)):
            with self.subTest(host):
                self.assertEqual(call("GET", "/api/files", host=host)[0], status)
        _, headers, _ = call("GET", "/api/files", headers={"Origin": "http://attacker.example"})
        self.assertFalse([h for h in headers if h.lower().startswith("access-control")])

    def test_paths_stay_in_the_workspace(self):
        outside = ["../secret.txt", "data/../../secret.txt", "/etc/passwd", "link-out.txt", "folder-out/secret.txt"]
        for path in outside:
            with self.subTest(path=path):
                status, reply = engine(7, {"path": path})
                self.assertEqual(status, 403)
                self.assertIn("workspace", reply["error"])
                self.assertEqual(call("GET", "/api/file?path=%s" % path)[0], 403)
                self.assertEqual(call("PUT", "/api/file?path=%s" % path, b"x")[0], 403)
        self.assertEqual(call("GET", "/api/files?dir=..")[0], 403)
        with open(os.path.join(WORK, "secret.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "outside")
        # Inside: listed (links that lead out are not), read and written.
        status, _, body = call("GET", "/api/files")
        listing = json.loads(body)
        self.assertEqual((status, listing["folders"]), (200, ["data"]))
        self.assertNotIn("link-out.txt", [f["name"] for f in listing["files"]])
        status, _, body = call("PUT", "/api/file?path=uploads/notes.txt", "µ".encode() * 10)
        self.assertEqual((status, json.loads(body)), (200, {"path": "uploads/notes.txt", "bytes": 20}))
        self.assertEqual(call("GET", "/api/file?path=uploads/notes.txt")[2], "µ".encode() * 10)
        self.assertEqual(call("PUT", "/api/file?path=big.csv", b"",
                              headers={"Content-Length": str(S.MAX_UPLOAD + 1)})[0], 413)
        self.assertFalse(os.path.exists(os.path.join(STUDIO.workspace.root, "big.csv")))

    def test_path_requests_are_those_of_the_schemas(self):
        from qdp_client.keys import schema_folder
        folder = os.path.join(schema_folder(), "requests")
        with_path = set()
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                if "path" in (json.load(f).get("properties") or {}):
                    with_path.add(int(name[:2]))
        self.assertEqual(with_path, S.PATH_REQUESTS)


class RelayTest(unittest.TestCase):
    def test_requests_pass_through(self):
        self.assertEqual(engine(2, {"info": {"title": "relayed"}}), (200, {"index": 2, "reply": {}}))
        status, reply = engine(3)
        self.assertEqual((status, reply["index"], reply["reply"]["info"]["title"]), (200, 3, "relayed"))
        status, reply = engine(18, {"id": 99, "plot": {}})  # a refused silent set request
        self.assertEqual(reply["index"], 1)
        self.assertTrue(reply["reply"]["err"])
        status, reply = engine(2, {"infos": {}})  # a key the engine would ignore
        self.assertEqual((reply["index"], reply["reply"]["err"]), (1, 'unknown key "infos" in set_exp_info payload'))
        status, reply = engine(7, {"path": "data/lifetime_export_sample.csv"})
        self.assertEqual((reply["index"], len(reply["reply"]["channels"])), (7, 8))
        status, reply = engine(36, {"path": "data/relayed.json"})
        self.assertEqual(reply, {"index": 36, "reply": {"err": ""}})
        self.assertTrue(os.path.isfile(os.path.join(STUDIO.workspace.root, "data", "relayed.json")))
        for bad in ({"index": "2"}, {"index": 70000}, {"index": 2, "payload": [1]}):
            with self.subTest(bad=bad):
                self.assertEqual(call("POST", "/api/engine", bad, session="a")[0], 400)

    def test_an_engine_killed_in_a_session_is_started_again(self):
        self.assertEqual(engine(2, {"info": {"title": "before"}}, session="k")[1]["index"], 2)
        STUDIO.session("k").engine._proc.kill()
        status, reply = engine(3, session="k")
        self.assertEqual((status, reply["index"], reply.get("restarted")), (200, 1, True))
        self.assertIn("started again", reply["reply"]["err"])
        status, reply = engine(3, session="k")  # a fresh engine: the settings are gone
        self.assertEqual((reply["index"], reply["reply"]["info"]["title"]), (3, ""))

    def test_two_pages_at_once(self):
        results = {}

        def page(name):
            titles = []
            for i in range(15):
                engine(2, {"info": {"title": "%s %d" % (name, i)}}, session=name)
                titles.append(engine(3, session=name)[1]["reply"]["info"]["title"])
            results[name] = titles

        threads = [threading.Thread(target=page, args=(n,)) for n in ("one", "two")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name in ("one", "two"):
            self.assertEqual(results[name], ["%s %d" % (name, i) for i in range(15)])
        self.assertEqual(call("POST", "/api/end", b"{}", session="one")[2], b'{"ended": true}')


if __name__ == "__main__":
    unittest.main()
