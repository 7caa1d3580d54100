"""The committed JSON Schemas against the real engine (QDP_ENGINE names it).

SessionTest replays examples/demo_session.txt (plus a few requests for the
indexes the demo does not use) and validates every payload and every reply,
renders included, against the schema of its index, and the analysis files
it wrote as JSON against theirs. MinimalRequestTest sends
each request built from its schema's required keys alone and checks that the
engine takes it, and that the plot ids a schema allows are exactly the ones
the engine takes.
"""
import json
import os
import shutil
import sys
import tempfile
import unittest
import warnings
from pathlib import Path

from jsonschema import Draft202012Validator, RefResolver

ROOT = Path(__file__).resolve().parents[2]
SCHEMA = ROOT / "docs" / "schema"
sys.path.insert(0, str(ROOT / "python"))
from qdp_client import PROBE_TEXT, Engine  # noqa: E402

SYSTEM_ERROR = 1


class Schemas:
    """Every schema file, checked against the 2020-12 meta-schema, with
    validators that resolve the relative references between the files."""

    def __init__(self):
        self.index = json.loads((SCHEMA / "index.json").read_text(encoding="utf-8"))
        self.store = {}
        for path in SCHEMA.rglob("*.json"):
            if path.name != "index.json":
                schema = json.loads(path.read_text(encoding="utf-8"))
                Draft202012Validator.check_schema(schema)
                self.store[path.as_uri()] = schema
        self.messages = {m["index"]: m for m in self.index["messages"]}
        self._validators = {}

    def validator(self, rel):
        if rel not in self._validators:
            uri = (SCHEMA / rel).as_uri()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)  # newer releases deprecate RefResolver
                resolver = RefResolver(base_uri=uri, referrer=self.store[uri], store=self.store)
            self._validators[rel] = Draft202012Validator(self.store[uri], resolver=resolver)
        return self._validators[rel]

    def errors(self, rel, value):
        return ["%s: %s" % ("/".join(map(str, e.absolute_path)) or "(top)", e.message)
                for e in self.validator(rel).iter_errors(value)]


class Session:
    """A raw engine session that reads every answer, probes after silent
    requests, and hands each message to `seen`."""

    def __init__(self, schemas):
        self.schemas = schemas
        self.engine = Engine(check_keys=False)

    def close(self):
        return self.engine.close()

    def send(self, index, payload_text):
        """Sends one request; returns [(reply index, reply)], the probe's
        answer left out."""
        self.engine.send_frame(index, payload_text)
        message = self.schemas.messages.get(index)
        replies = []
        if message is not None and message["silent_on_success"]:
            self.engine.send_frame(0, "{}")
            while True:
                reply_index, text = self.engine.read_frame()
                reply = json.loads(text)
                if reply_index == SYSTEM_ERROR and reply.get("err") == PROBE_TEXT:
                    break
                replies.append((reply_index, reply))
        else:
            reply_index, text = self.engine.read_frame()
            replies.append((reply_index, json.loads(text)))
        return replies


def demo_requests(out_dir):
    with open(ROOT / "examples" / "demo_session.txt", encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                head, _, payload = line.partition(" ")
                payload = (payload.strip() or "{}").replace("$EXAMPLES", str(ROOT / "examples"))
                yield int(head), payload.replace("$OUT", out_dir)


class SessionTest(unittest.TestCase):
    # The demo's deliberately wrong payloads, which the schemas must refuse:
    # a number for a text, and an oxygen method the computation does not know.
    EXPECTED_INVALID = {
        (2, '{"info": {"title": 42}}'): "info/title",
        (9, '{"o2_computation_method": "Linear"}'): "o2_computation_method",
    }

    def test_demo_session_payloads_and_replies_validate(self):
        schemas = Schemas()
        out_dir = tempfile.mkdtemp(prefix="qdp-schema-")
        self.addCleanup(shutil.rmtree, out_dir, True)
        session = Session(schemas)
        self.addCleanup(session.close)

        requests = list(demo_requests(out_dir))
        # The indexes the demo does not use, so that every schema is met.
        requests += [
            (22, '{"id": 16}'),
            (30, '{"ui_configs": {"show_ocr_ave_pts": true}}'),
            (31, "{}"),
            (27, json.dumps({"index": 1, "path": os.path.join(out_dir, "pooled-2.json")})),
            (38, json.dumps({"path": os.path.join(out_dir, "meta.json")})),
            (26, '{"index": 2}'),
            (0, "{}"),
            (1, "{}"),
            (39, "{}"),
        ]
        requested, replied, renders, invalid_seen = set(), set(), 0, set()
        for index, text in requests:
            payload = json.loads(text)
            message = schemas.messages.get(index)
            if message is not None and message["request"]:
                errors = schemas.errors(message["request"], payload)
                expected = self.EXPECTED_INVALID.get((index, text))
                if expected is None:
                    self.assertEqual(errors, [], "payload of %d %s" % (index, text[:200]))
                else:
                    self.assertTrue(errors and all(e.startswith(expected + ":") for e in errors),
                                    "payload of %d %s: %s" % (index, text, errors))
                    invalid_seen.add((index, text))
                requested.add(index)
            for reply_index, reply in session.send(index, text):
                if reply_index == SYSTEM_ERROR:
                    rel = schemas.index["error_reply"]
                else:
                    self.assertEqual(reply_index, index, "reply to %d" % index)
                    rel = message["reply"]
                self.assertEqual(schemas.errors(rel, reply), [], "reply to %d %s" % (index, text[:200]))
                replied.add(rel)
                if isinstance(reply.get("render"), dict):
                    renders += 1
        self.assertEqual(session.close(), 0)

        # The analysis files the session wrote in their JSON form.
        files = schemas.index["files"]
        for name, rel in [("demo.json", files["individual analysis file"]),
                          ("pooled-2.json", files["individual analysis file"]),
                          ("meta.json", files["meta analysis file"])]:
            with open(os.path.join(out_dir, name), encoding="utf-8") as f:
                self.assertEqual(schemas.errors(rel, json.load(f)), [], name)

        self.assertEqual(invalid_seen, set(self.EXPECTED_INVALID))
        every_request = {i for i, m in schemas.messages.items() if m["request"]}
        every_reply = {m["reply"] for m in schemas.messages.values() if m["reply"]}
        self.assertEqual(every_request - requested, set(), "requests never sent")
        self.assertEqual(every_reply - replied, set(), "replies never received")
        self.assertGreaterEqual(renders, 31, "renders validated")


def minimal(schemas, base, schema):
    """The smallest value a schema takes: required keys only, the first
    allowed value, empty texts, zeros, empty lists."""
    while "$ref" in schema:
        base = os.path.normpath(os.path.join(os.path.dirname(base), schema["$ref"]))
        schema = schemas.store[Path(base).as_uri()]
    if "enum" in schema:
        return schema["enum"][0]
    if "anyOf" in schema:
        alt = next(a for a in schema["anyOf"] if a.get("type") != "null")
        return minimal(schemas, base, alt)
    kinds = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
    kind = next(k for k in kinds if k != "null")
    if kind == "object":
        return {k: minimal(schemas, base, schema["properties"][k]) for k in schema.get("required", [])}
    if kind == "array":
        return [minimal(schemas, base, schema["items"]) for _ in range(schema.get("minItems", 0))]
    return {"string": "", "integer": schema.get("minimum", 0), "number": 0, "boolean": False}[kind]


class MinimalRequestTest(unittest.TestCase):
    def test_required_keys_alone_are_accepted(self):
        schemas = Schemas()
        session = Session(schemas)
        self.addCleanup(session.close)
        tried = 0
        for index, message in sorted(schemas.messages.items()):
            if index < 2:
                continue
            path = str(SCHEMA / message["request"])
            schema = schemas.store[Path(path).as_uri()]
            payload = minimal(schemas, path, schema)
            self.assertEqual(schemas.errors(message["request"], payload), [])
            with self.subTest(index=index, payload=payload):
                replies = session.send(index, json.dumps(payload))
                if message["silent_on_success"]:
                    self.assertEqual(replies, [])
                else:
                    self.assertEqual([i for i, _ in replies], [index], replies)
                tried += 1
        self.assertEqual(tried, 37)

    def test_plot_ids_allowed_are_the_ones_taken(self):
        schemas = Schemas()
        session = Session(schemas)
        self.addCleanup(session.close)
        checked = 0
        for index, message in sorted(schemas.messages.items()):
            if not message["request"]:
                continue
            path = str(SCHEMA / message["request"])
            schema = schemas.store[Path(path).as_uri()]
            allowed = schema.get("properties", {}).get("id", {}).get("enum")
            if allowed is None:
                continue
            base = minimal(schemas, path, schema)
            for id in range(-1, 41):
                with self.subTest(index=index, id=id):
                    replies = session.send(index, json.dumps(dict(base, id=id)))
                    refused = [r for i, r in replies if i == SYSTEM_ERROR]
                    if id in allowed:
                        self.assertEqual(refused, [])
                    else:
                        self.assertEqual(len(refused), 1)
                        self.assertTrue(refused[0]["err"].endswith("no plot id (%d) matched" % id), refused)
            checked += 1
        self.assertEqual(checked, 8)  # 12 and 18 to 24


if __name__ == "__main__":
    unittest.main()
