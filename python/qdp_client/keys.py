"""The check of payload keys against the engine's request schemas.

The engine ignores a key it does not know and reports success, so a
misspelt key would be lost without a word; the client checks every dict
payload first and raises UnknownKeyError naming the key. Keys match as the
engine matches them: exactly, else without ASCII case.

The schemas ship with the package (qdp_client/schema, written by
tools/gen_schema.sh beside docs/schema) and are read with importlib.resources.
"""

from __future__ import annotations

import importlib.resources
import json
import os
from typing import Any

from .errors import UnknownKeyError

__all__ = ["KeyChecker", "fold_key", "key_checker", "schema_folder"]


def schema_folder() -> str | None:
    """The folder of the engine's JSON Schemas (index.json and the files it
    names) shipped in the package; None when it is missing."""
    try:
        folder = importlib.resources.files(__package__).joinpath("schema")
    except (ModuleNotFoundError, TypeError):
        return None
    path = os.fspath(folder) if isinstance(folder, os.PathLike) else str(folder)
    return path if os.path.isfile(os.path.join(path, "index.json")) else None


def fold_key(key: str) -> str:
    """A key as the engine compares it when no key matches exactly: ASCII
    letters without case, and the two non-ASCII letters that fold onto ASCII
    ones (KELVIN SIGN onto k, LONG S onto s). Any other non-ASCII letter
    matches nothing."""
    key = key.replace("\u212a", "k").replace("\u017f", "s")
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in key)


class KeyChecker:
    """Checks payload keys against the request schemas, recursively through
    nested records and list elements, matching keys as the engine does."""

    def __init__(self, folder: str):
        self._folder = folder
        self._loaded: dict[str, Any] = {}
        index = self._load(os.path.join(folder, "index.json"))
        self._requests = {}
        for m in index["messages"]:
            if m.get("request"):
                self._requests[m["index"]] = (os.path.join(folder, m["request"]),
                                              m["name"].lower().replace(" ", "_"))

    def _load(self, path: str) -> Any:
        schema = self._loaded.get(path)
        if schema is None:
            with open(path, encoding="utf-8") as f:
                schema = self._loaded[path] = json.load(f)
        return schema

    def check(self, index: int, payload: Any) -> None:
        """Raises UnknownKeyError for the first key of the payload that the
        request's schema does not list. An index without a request schema is
        the engine's to refuse."""
        found = self._requests.get(index)
        if found is not None:
            self._walk(index, payload, found[0], self._load(found[0]), "", found[1], None)

    def check_record(self, index: int, record: str, value: Any, where: str) -> None:
        """Checks a record's keys against its schema (a file of records/),
        naming `where` the record is in an error."""
        path = os.path.join(self._folder, "records", record)
        self._walk(index, value, path, self._load(path), "", None, where)

    def _resolve(self, base, schema):
        while "$ref" in schema:
            base = os.path.normpath(os.path.join(os.path.dirname(base), schema["$ref"]))
            schema = self._load(base)
        return base, schema

    def _walk(self, index, value, base, schema, path, name, where):
        base, schema = self._resolve(base, schema)
        for alternative in schema.get("anyOf", ()):
            alt_base, alt = self._resolve(base, alternative)
            if alt.get("type") != "null":
                self._walk(index, value, alt_base, alt, path, name, where)
        if isinstance(value, dict):
            properties = schema.get("properties")
            if properties is None:
                if schema.get("additionalProperties") is False and value:
                    raise UnknownKeyError(index, self._join(path, next(iter(value))), name, where)
                return
            for key, item in value.items():
                field = properties.get(key)
                if field is None:
                    folded = fold_key(key)
                    field = next((f for k, f in properties.items() if k.lower() == folded), None)
                if field is None:
                    raise UnknownKeyError(index, self._join(path, key), name, where)
                self._walk(index, item, base, field, self._join(path, key), name, where)
        elif isinstance(value, list) and isinstance(schema.get("items"), dict):
            for i, item in enumerate(value):
                self._walk(index, item, base, schema["items"], "%s[%d]" % (path, i), name, where)

    @staticmethod
    def _join(path: str, key: str) -> str:
        return "%s.%s" % (path, key) if path else key


_checkers: dict[str, KeyChecker] = {}


def key_checker() -> KeyChecker:
    """The checker of the package's schemas (read once)."""
    folder = schema_folder()
    if folder is None:
        raise FileNotFoundError(
            "the engine's schema files are missing from the package (qdp_client/schema); reinstall it, "
            "or pass check_keys=False")
    if folder not in _checkers:
        _checkers[folder] = KeyChecker(folder)
    return _checkers[folder]
