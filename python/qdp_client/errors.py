"""The exceptions of the client. Every failure the library reports is a
QdpError; library code raises, and only the commands turn an error into an
exit status and a message.

    QdpError
      EngineError          a request failed, or the engine stopped answering
        EngineSystemError  the engine answered on index 1
        EngineTimeout      the engine gave no answer within the read timeout
      EngineNotFound       no engine where find_engine() looks
      UnknownKeyError      a payload key the request does not take
      DescriptionError     an experiment or meta description that cannot be used
      AnalysisError        an analysis step failed; the text names the key
"""

from __future__ import annotations

from typing import Sequence

__all__ = ["AnalysisError", "DescriptionError", "EngineError", "EngineNotFound", "EngineSystemError",
           "EngineTimeout", "QdpError", "UnknownKeyError"]


class QdpError(Exception):
    """Base of every error the client raises on purpose."""


class EngineError(QdpError):
    """A request failed: `index` is the request's index, `text` the reason."""

    def __init__(self, index: int | None, text: str):
        super().__init__(index, text)
        self.index = index
        self.text = text

    def __str__(self) -> str:
        return self.text


class EngineSystemError(EngineError):
    """The engine answered the request with a system error reply (index 1)."""


class EngineTimeout(EngineError):
    """The engine did not answer within the read timeout; it has been
    stopped, as its replies could no longer be matched to requests."""


class EngineNotFound(QdpError, FileNotFoundError):
    """find_engine() found no engine; the text says where it looked."""


class UnknownKeyError(QdpError, ValueError):
    """A payload key that the request does not take (a misspelt key, which
    the engine would ignore while reporting success)."""

    def __init__(self, index: int, path: str, payload_name: str | None, where: str | None = None):
        super().__init__('unknown key "%s" in %s' % (path, where or "%s payload" % payload_name))
        self.index = index
        self.path = path


class DescriptionError(QdpError):
    """A description that cannot be used: `problems` lists (key path text,
    message) pairs, str() gives one problem per line."""

    def __init__(self, path: str, problems: Sequence[tuple[str, str]]):
        self.path = path
        self.problems = list(problems)
        super().__init__("\n".join("%s: %s" % p for p in self.problems))


class AnalysisError(QdpError):
    """What stops an analysis: its text names the key or file it concerns."""
