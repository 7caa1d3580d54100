"""The engine process and its framing.

Every message either way is a 16-bit little-endian message index followed by
one line of compact JSON. `Engine` starts the process, frames the requests
and turns the replies into Python values: one method per request, named
after it, returning the reply without its "err" key (or the single value a
reply carries, such as a plot render).

A relay (a server that forwards a browser's requests) uses `exchange`, which
returns the reply's index and its bytes undecoded, and `check_payload`; an
Engine may be shared between threads (one request at a time), and a read
timeout stops an engine that no longer answers instead of blocking a thread
for ever.
"""

from __future__ import annotations

import json
import os
import select
import shutil
import subprocess
import threading
from typing import Any, Mapping, Sequence

from .errors import EngineError, EngineNotFound, EngineSystemError, EngineTimeout
from .keys import KeyChecker, key_checker

__all__ = ["DEFAULT_TIMEOUT", "PROBE_INDEX", "PROBE_TEXT", "REQUEST_NAMES", "SILENT_ON_SUCCESS",
           "SYSTEM_ERROR_INDEX", "Engine", "find_engine"]

SYSTEM_ERROR_INDEX = 1

REQUEST_NAMES = {
    2: "set exp info", 3: "get exp info", 4: "compute exp info",
    5: "set ocr ui configs", 6: "get ocr ui configs", 7: "load lifetime",
    8: "get lifetime", 9: "set lifetime info", 10: "get lifetime info",
    11: "compute ocr analysis",
    12: "get replicate groups channel selection names",
    13: "load concentration", 14: "get concentration", 15: "set conc info",
    16: "get conc info", 17: "compute psr analysis", 18: "set plot",
    19: "get plot", 20: "compute plot", 21: "set combined plot",
    22: "get combined plot", 23: "compute combined plot",
    24: "export plot as xlsx", 25: "meta load iaf", 26: "meta remove iaf",
    27: "meta export iaf", 28: "meta set info", 29: "meta get info",
    30: "set meta ocr ui configs", 31: "get meta ocr ui configs",
    32: "meta compute analysis", 33: "load qvrk", 34: "load eif",
    35: "load iaf", 36: "export IAF", 37: "load maf", 38: "export MAF",
}

# Requests that store settings and answer nothing when they succeed. To tell
# a silent success from a failure, each is followed by a probe: index 0 has
# no handler, so the engine always answers it with a known system error.
# Whatever arrives before that answer belongs to the request.
SILENT_ON_SUCCESS = frozenset({2, 5, 9, 15, 18, 21, 28, 30})
PROBE_INDEX = 0
PROBE_TEXT = "no message index (0) matched"

# Seconds to wait for the engine's next bytes. Plots answer in milliseconds
# and the largest files load in seconds; an engine that says nothing for
# this long is stuck.
DEFAULT_TIMEOUT = 300.0

_PROBE_FRAME = PROBE_INDEX.to_bytes(2, "little") + b"{}\n"
# The probe's answer as the engine writes it; compared as bytes first so
# that a silent success costs no JSON decoding.
_PROBE_LINE = b'{"err":"no message index (0) matched"}'
_ACCEPTED = b"{}"

_encode_json = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), allow_nan=False).encode
_decode_json = json.loads



def _checkout() -> str | None:
    """The root of the checkout the client runs from (python/qdp_client of
    a source tree), or None when it is installed."""
    python = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    root = os.path.dirname(python)
    if os.path.basename(python) == "python" and os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        return root
    return None


def find_engine(explicit: str | os.PathLike[str] | None = None) -> str:
    """The engine to run: `explicit` when given, else $QDP_ENGINE, else
    qdp-engine on the search path, else the build folder of the checkout
    the client runs from. Raises EngineNotFound when none of them has one.
    A path given or set is returned as it is, for the caller to check."""
    if explicit:
        return os.fspath(explicit)
    if os.environ.get("QDP_ENGINE"):
        return os.environ["QDP_ENGINE"]
    on_path = shutil.which("qdp-engine")
    if on_path:
        return on_path
    checkout = _checkout()
    if checkout is not None:
        built = os.path.join(checkout, "build", "bin", "qdp-engine")
        if os.path.isfile(built) and os.access(built, os.X_OK):
            return built
    raise EngineNotFound("no qdp-engine found: none was given, QDP_ENGINE is not set and none is on the search "
                         "path (PATH)%s" % (", nor built in the checkout (%s)" % os.path.join(checkout, "build", "bin")
                                            if checkout else ""))


def _present(**keys: Any) -> dict[str, Any]:
    """The payload of a request whose keys are all optional: None leaves a
    key out, so that the engine keeps what it has stored under it."""
    return {k: v for k, v in keys.items() if v is not None}


class Engine:
    """One engine process. Requests are answered one at a time, in order;
    threads that share an Engine take turns."""

    def __init__(self, path: str | os.PathLike[str] | None = None, args: Sequence[str] = (),
                 check_keys: bool = True, timeout: float | None = DEFAULT_TIMEOUT):
        """`path`: the engine (find_engine() when None). `check_keys`: check
        the keys of every dict payload against the request's schema and
        raise UnknownKeyError on one it does not list, before anything is
        sent (the engine would ignore it). `timeout`: seconds to wait for
        the engine's next bytes (None: for ever); when they pass, the engine
        is stopped and EngineTimeout raised."""
        self.path = find_engine(path)
        self.timeout = timeout
        self._keys: KeyChecker | None = key_checker() if check_keys else None
        self._lock = threading.RLock()
        self._proc = subprocess.Popen([self.path, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      bufsize=0)
        self._to_engine = self._proc.stdin
        self._fd = self._proc.stdout.fileno()
        self._poll = select.poll()
        self._poll.register(self._fd, select.POLLIN)
        self._buffer = bytearray()
        self._status: int | None = None
        self._stop_reason = ""

    def __enter__(self) -> Engine:
        return self

    def __exit__(self, *exc: object) -> bool:
        self.close()
        return False

    @property
    def alive(self) -> bool:
        """Whether the process still runs and was not closed."""
        return self._status is None and self._proc.poll() is None

    def close(self) -> int:
        """Ends the engine's input, waits for it to exit and returns its exit
        status (0 after a clean end; negative: killed by that signal)."""
        with self._lock:
            if self._status is None:
                for stream in (self._to_engine, self._proc.stdout):
                    try:
                        stream.close()
                    except OSError:
                        pass  # the engine is gone already; its status tells why
                self._status = self._proc.wait()
            return self._status

    def kill(self) -> int:
        """Stops the engine at once (a stuck or unwanted one); returns its
        exit status."""
        with self._lock:
            if self._status is None:
                self._proc.kill()
            return self.close()

    # -- framing -------------------------------------------------------------

    def send_frame(self, index: int, payload: str | bytes) -> None:
        """Writes one message: the index and the payload, which is JSON text
        (str or bytes) sent exactly as given, on one line."""
        if isinstance(payload, str):
            payload = payload.encode()
        if b"\n" in payload:
            raise ValueError("a payload must fit on one line")
        with self._lock:
            self._write(index, index.to_bytes(2, "little") + payload + b"\n")

    def read_frame(self) -> tuple[int, str]:
        """Reads one message and returns its index and its JSON text."""
        with self._lock:
            index, line = self._read(None)
        return index, line.decode()

    def _write(self, index: int | None, data: bytes) -> None:
        if self._status is not None:
            raise self._gone(index)
        try:
            self._to_engine.write(data)
        except (OSError, ValueError):
            # A broken pipe, or the engine was closed already.
            raise self._gone(index) from None

    def _read(self, index: int | None) -> tuple[int, bytes]:
        buffer = self._buffer
        scan = 2  # an index byte may be a newline (index 10): lines end after it
        while True:
            if len(buffer) > scan:
                end = buffer.find(b"\n", scan)
                if end >= 0:
                    head = int.from_bytes(buffer[:2], "little")
                    line = bytes(buffer[2:end])
                    del buffer[:end + 1]
                    return head, line
                scan = len(buffer)
            buffer += self._chunk(index)

    def _chunk(self, index: int | None) -> bytes:
        if self._status is not None:
            raise self._gone(index)
        # poll() waits again after a signal, for what is left of the timeout.
        if self.timeout is not None and not self._poll.poll(max(0, int(self.timeout * 1000))):
            self._stop_reason = "gave no answer within %g s and was stopped" % self.timeout
            self.kill()
            raise EngineTimeout(index, "the engine %s" % self._stop_reason)
        try:
            chunk = os.read(self._fd, 1 << 16)
        except (OSError, ValueError):
            chunk = b""
        if not chunk:
            raise self._gone(index)
        return chunk

    def _gone(self, index: int | None) -> EngineError:
        if self._status is not None:
            return EngineError(index, "the engine " + (self._stop_reason or "was closed"))
        try:
            status = "exit status %d" % self._proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            status = "still running"
        return EngineError(index, "the engine closed its output (%s)" % status)

    # -- requests ------------------------------------------------------------

    def check_payload(self, index: int, payload: Mapping[str, Any] | str | bytes | None) -> bytes:
        """The body of a request as it would be sent: a dict is checked
        against the request's schema (UnknownKeyError for a key it does not
        take, when the engine checks keys) and encoded; JSON text is taken
        as it is; None is {}. Raises ValueError for text with a line break
        or a value JSON cannot hold (NaN), TypeError for anything else."""
        if payload is None:
            return b"{}"
        if isinstance(payload, dict):
            if self._keys is not None:
                self._keys.check(index, payload)
            return _encode_json(payload).encode()
        if isinstance(payload, (str, bytes)):
            body = payload.encode() if isinstance(payload, str) else payload
            if b"\n" in body:
                raise ValueError("a payload must fit on one line")
            return body
        raise TypeError("a payload is a dict or JSON text, not %s" % type(payload).__name__)

    def exchange(self, index: int, body: bytes) -> tuple[int, bytes]:
        """Sends one request body (JSON text on one line, as check_payload
        gives it) and returns the reply's index and JSON text, undecoded.

        A request that answers nothing when it succeeds (SILENT_ON_SUCCESS)
        is followed by a probe: when the engine accepted it, the answer is
        (index, b"{}"); when it refused it, the engine's reply. Raises
        EngineError only when the engine stops answering."""
        if b"\n" in body:
            raise ValueError("a payload must fit on one line")
        frame = index.to_bytes(2, "little") + body + b"\n"
        with self._lock:
            if index in SILENT_ON_SUCCESS:
                self._write(index, frame + _PROBE_FRAME)
                reply_index, line = self._read(index)
                if self._is_probe_answer(reply_index, line):
                    return index, _ACCEPTED
                # The request's own failure; its probe is answered after it.
                while not self._is_probe_answer(*self._read(index)):
                    pass
                return reply_index, line
            self._write(index, frame)
            return self._read(index)

    def request(self, index: int, payload: Mapping[str, Any] | str | bytes | None = None) -> dict[str, Any]:
        """Sends one request and returns its reply as a dict ({} for a set
        request, which the engine answers only when it fails).

        The payload is a dict, or JSON text sent as it is; None sends {}.
        Raises UnknownKeyError for a dict key the request does not take (when
        the engine was started with check_keys), EngineSystemError for a
        system error reply and EngineError for a reply whose "err" is not
        empty."""
        reply_index, line = self.exchange(index, self.check_payload(index, payload))
        reply = self._decode(index, line)
        if reply_index == index and not reply.get("err"):
            return reply
        raise self._failure(index, reply_index, reply)

    @staticmethod
    def _is_probe_answer(index: int, line: bytes) -> bool:
        if index != SYSTEM_ERROR_INDEX:
            return False
        if line == _PROBE_LINE:
            return True
        try:
            return _decode_json(line).get("err") == PROBE_TEXT
        except (ValueError, AttributeError):
            return False

    @staticmethod
    def _decode(index: int, line: bytes) -> dict[str, Any]:
        try:
            reply = _decode_json(line)
        except ValueError as e:
            raise EngineError(index, "malformed reply: %s" % e) from None
        if not isinstance(reply, dict):
            raise EngineError(index, "malformed reply: not a JSON object")
        return reply

    @staticmethod
    def _failure(index: int, reply_index: int, reply: Mapping[str, Any]) -> EngineError:
        text = reply.get("err")
        if reply_index == SYSTEM_ERROR_INDEX:
            return EngineSystemError(index, text if isinstance(text, str) else "")
        if reply_index == index and text:
            return EngineError(index, text)
        return EngineError(index, "unexpected reply with index %d" % reply_index)

    def _value(self, index: int, payload: Any, key: str) -> Any:
        return self.request(index, payload)[key]

    def _done(self, index: int, payload: Any) -> None:
        self.request(index, payload)

    def _content(self, index: int, payload: Any = None) -> dict[str, Any]:
        reply = self.request(index, payload)
        reply.pop("err", None)
        return reply
    # -- experiment information ---------------------------------------------

    def set_exp_info(self, info: Mapping[str, Any]) -> None:
        """Merges the keys of `info` into the stored experiment information."""
        self._done(2, {"info": info})

    def get_exp_info(self) -> Any:
        return self._value(3, None, "info")

    def compute_exp_info(self) -> None:
        """Validates the experiment information; raises EngineError with the
        validation failure."""
        self._done(4, None)

    # -- OCR -----------------------------------------------------------------

    def set_ocr_ui_configs(self, ui_configs: Mapping[str, bool]) -> None:
        """Merges the flags of `ui_configs` into the stored ones."""
        self._done(5, {"ui_configs": ui_configs})

    def get_ocr_ui_configs(self) -> Any:
        return self._value(6, None, "ui_configs")

    def load_lifetime(self, path: str | os.PathLike[str]) -> Any:
        """Loads an instrument's lifetime export and returns its channels
        (an empty path unloads it)."""
        return self._value(7, {"path": os.fspath(path)}, "channels")

    def get_lifetime(self) -> dict[str, Any]:
        """{"path": file name, "channels": lifetimes}"""
        return self._content(8)

    def set_lifetime_info(self, lifetime_visibilities: Any | None = None,
            kcn: Any | None = None,
            inflow_windows: Any | None = None,
            assume_constant_inflow: Any | None = None,
            o2_computation_method: Any | None = None,
            stern_vollmer_parameters: Any | None = None) -> None:
        """Stores the lifetime settings given; those left None keep their
        stored values."""
        self._done(9, _present(
            lifetime_visibilities=lifetime_visibilities, kcn=kcn, inflow_windows=inflow_windows,
            assume_constant_inflow=assume_constant_inflow,
            o2_computation_method=o2_computation_method,
            stern_vollmer_parameters=stern_vollmer_parameters))

    def get_lifetime_info(self) -> dict[str, Any]:
        return self._content(10)

    def compute_ocr_analysis(self) -> None:
        self._done(11, None)

    def get_replicate_groups_channel_selection_names(self, id: int) -> Any:
        return self._value(12, {"id": int(id)}, "names")

    # -- PSR -----------------------------------------------------------------

    def load_concentration(self, path: str | os.PathLike[str]) -> dict[str, Any]:
        """Loads a concentration file and returns {"times": ..., "channels": ...}
        (None for a missing value)."""
        return self._content(13, {"path": os.fspath(path)})

    def get_concentration(self) -> dict[str, Any]:
        """{"path": file name, "times": ..., "channels": ...}"""
        return self._content(14)

    def set_conc_info(self, steady_state_windows: Any | None = None,
            missing_data_handling_method: Any | None = None) -> None:
        """Stores the settings given; those left None keep their stored values."""
        self._done(15, _present(steady_state_windows=steady_state_windows,
                                missing_data_handling_method=missing_data_handling_method))

    def get_conc_info(self) -> dict[str, Any]:
        return self._content(16)

    def compute_psr_analysis(self) -> None:
        self._done(17, None)

    # -- plots ---------------------------------------------------------------

    def set_plot(self, id: int, plot: Mapping[str, Any]) -> None:
        """Replaces the stored settings of a single plot as a whole."""
        self._done(18, {"id": int(id), "plot": plot})

    def get_plot(self, id: int) -> Any:
        return self._value(19, {"id": int(id)}, "plot")

    def compute_plot(self, id: int) -> Any:
        """Validates the plot's settings and returns its render."""
        return self._value(20, {"id": int(id)}, "render")

    def set_combined_plot(self, id: int, plot: Mapping[str, Any]) -> None:
        """Replaces the stored settings ({"top": ..., "bottom": ...}) of a
        combined plot as a whole."""
        self._done(21, {"id": int(id), "plot": plot})

    def get_combined_plot(self, id: int) -> Any:
        return self._value(22, {"id": int(id)}, "plot")

    def compute_combined_plot(self, id: int) -> Any:
        """Returns the render of a combined plot: {"top": ..., "bottom": ...}."""
        return self._value(23, {"id": int(id)}, "render")

    def export_plot_as_xlsx(self, id: int, path: str | os.PathLike[str]) -> None:
        """Writes the data of a computed plot (any id) to a workbook."""
        self._done(24, {"id": int(id), "path": os.fspath(path)})

    # -- meta analysis -------------------------------------------------------

    def meta_load_iaf(self, path: str | os.PathLike[str]) -> None:
        """Appends the experiment of an analysis file to the meta analysis."""
        self._done(25, {"path": os.fspath(path)})

    def meta_remove_iaf(self, index: int) -> None:
        self._done(26, {"index": index})

    def meta_export_iaf(self, index: int, path: str | os.PathLike[str]) -> None:
        self._done(27, {"index": index, "path": os.fspath(path)})

    def meta_set_info(self, general_note: Any | None = None,
            exp_labels: Any | None = None,
            replicates: Any | None = None) -> None:
        """Replaces the general note and the replicate groups (absent ones
        become empty) and relabels the experiments given labels."""
        self._done(28, _present(general_note=general_note, exp_labels=exp_labels,
                                replicates=replicates))

    def meta_get_info(self) -> dict[str, Any]:
        return self._content(29)

    def set_meta_ocr_ui_configs(self, ui_configs: Mapping[str, bool]) -> None:
        self._done(30, {"ui_configs": ui_configs})

    def get_meta_ocr_ui_configs(self) -> Any:
        return self._value(31, None, "ui_configs")

    def meta_compute_analysis(self) -> Any:
        """Computes the meta analysis and returns which of its plot families
        can be drawn: {"ocr": ..., "psr": ..., "combined": ...}."""
        return self._value(32, None, "meta_analysis_availability")

    # -- files ---------------------------------------------------------------

    def load_qvrk(self, path: str | os.PathLike[str]) -> None:
        self._done(33, {"path": os.fspath(path)})

    def load_eif(self, path: str | os.PathLike[str]) -> None:
        self._done(34, {"path": os.fspath(path)})

    def load_iaf(self, path: str | os.PathLike[str]) -> None:
        self._done(35, {"path": os.fspath(path)})

    def export_iaf(self, path: str | os.PathLike[str],
            listing: Mapping[str,
            bool] | None = None) -> None:
        """Saves the experiment; `listing` names the plots whose data sheets
        go into the workbook ({"ocr_plot": True, ...}); none when omitted."""
        self._done(36, _present(path=os.fspath(path), listing=listing))

    def load_maf(self, path: str | os.PathLike[str]) -> None:
        self._done(37, {"path": os.fspath(path)})

    def export_maf(self, path: str | os.PathLike[str],
            listing: Mapping[str,
            bool] | None = None) -> None:
        self._done(38, _present(path=os.fspath(path), listing=listing))


