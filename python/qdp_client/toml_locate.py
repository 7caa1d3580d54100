"""Line numbers of the keys of a TOML text.

Python's tomllib returns values without positions, but an error in a file
that a person wrote should say where to look. `locate(text)` scans the text
once and maps every key path to the line (from 1) where its key, table
header or array element starts:

    ("protocols", "front")                 [protocols.front]
    ("protocols", "front", "tests", 1)     the second [[protocols.front.tests]],
                                           or the second element of tests = [...]
    ("channels", "amount", 2)              the third value of amount = [...]

Paths hold keys as tomllib gives them (quotes and escapes resolved) and
array positions from 0. The scanner expects text that tomllib has already
accepted; on anything else it records what it can and never raises.
"""

__all__ = ["locate"]

_BARE = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-")
_ESCAPES = {"b": "\b", "t": "\t", "n": "\n", "f": "\f", "r": "\r", '"': '"', "\\": "\\", "e": "\x1b"}


class _Scanner:
    def __init__(self, text):
        self.s = text
        self.i = 0
        self.line = 1
        self.lines = {}
        self.arrays_of_tables = {}  # path of an [[array]] -> number of its tables so far

    # -- characters ----------------------------------------------------------

    def peek(self, k=0):
        j = self.i + k
        return self.s[j] if j < len(self.s) else ""

    def advance(self, n=1):
        for _ in range(n):
            if self.i < len(self.s):
                if self.s[self.i] == "\n":
                    self.line += 1
                self.i += 1

    def skip_blanks(self):
        while self.peek() in (" ", "\t"):
            self.advance()

    def skip_comment(self):
        if self.peek() == "#":
            while self.peek() not in ("\n", ""):
                self.advance()

    def skip_space(self):
        """Blanks, comments and line ends (inside arrays)."""
        while True:
            c = self.peek()
            if c in (" ", "\t", "\r", "\n"):
                self.advance()
            elif c == "#":
                self.skip_comment()
            else:
                return

    def skip_line(self):
        while self.peek() not in ("\n", ""):
            self.advance()
        self.advance()

    def record(self, path):
        self.lines.setdefault(path, self.line)

    # -- keys and strings ----------------------------------------------------

    def string(self):
        """Reads a string of any of the four kinds and returns its value."""
        quote = self.peek()
        multi = self.s.startswith(quote * 3, self.i)
        self.advance(3 if multi else 1)
        if multi and self.peek() == "\n":
            self.advance()
        out = []
        while self.i < len(self.s):
            if multi and self.s.startswith(quote * 3, self.i):
                # Up to two quotes may sit right before the closing three.
                extra = 0
                while extra < 2 and self.peek(3 + extra) == quote:
                    extra += 1
                out.append(quote * extra)
                self.advance(3 + extra)
                return "".join(out)
            c = self.peek()
            if not multi and (c == quote or c == "\n"):
                self.advance()
                return "".join(out)
            if c == "\\" and quote == '"':
                nxt = self.peek(1)
                if nxt in _ESCAPES:
                    out.append(_ESCAPES[nxt])
                    self.advance(2)
                elif nxt in ("u", "U"):
                    size = 4 if nxt == "u" else 8
                    try:
                        out.append(chr(int(self.s[self.i + 2:self.i + 2 + size], 16)))
                    except ValueError:
                        pass
                    self.advance(2 + size)
                elif nxt == "x":
                    try:
                        out.append(chr(int(self.s[self.i + 2:self.i + 4], 16)))
                    except ValueError:
                        pass
                    self.advance(4)
                else:  # a line-ending backslash: the break and leading blanks vanish
                    self.advance()
                    while self.peek() in (" ", "\t", "\r", "\n"):
                        self.advance()
                continue
            out.append(c)
            self.advance()
        return "".join(out)

    def key(self):
        """A dotted key: a tuple of its parts."""
        parts = []
        while True:
            self.skip_blanks()
            c = self.peek()
            if c in ('"', "'"):
                parts.append(self.string())
            else:
                start = self.i
                while self.peek() in _BARE:
                    self.advance()
                if self.i == start:
                    break
                parts.append(self.s[start:self.i])
            self.skip_blanks()
            if self.peek() != ".":
                break
            self.advance()
        return tuple(parts)

    # -- values --------------------------------------------------------------

    def value(self, path):
        c = self.peek()
        if c == "[":
            self.advance()
            n = 0
            while True:
                self.skip_space()
                if self.peek() in ("]", ""):
                    self.advance()
                    return
                element = path + (n,)
                self.record(element)
                self.value(element)
                self.skip_space()
                if self.peek() == ",":
                    self.advance()
                n += 1
        elif c == "{":
            self.advance()
            while True:
                self.skip_blanks()
                if self.peek() in ("}", "", "\n"):
                    self.advance()
                    return
                line = self.line
                k = self.key()
                if not k:
                    self.skip_line()
                    return
                self.skip_blanks()
                if self.peek() == "=":
                    self.advance()
                self.skip_blanks()
                for n in range(1, len(k) + 1):
                    self.lines.setdefault(path + k[:n], line)
                self.value(path + k)
                self.skip_blanks()
                if self.peek() == ",":
                    self.advance()
        elif c in ('"', "'"):
            self.string()
        else:
            while self.peek() not in (",", "]", "}", "\n", "#", ""):
                self.advance()

    # -- the document --------------------------------------------------------

    def header_path(self, parts, array):
        """The path a table header names: earlier [[arrays]] along it stand
        for their last table; a new [[array]] gets its next position."""
        path = ()
        for n, part in enumerate(parts):
            path += (part,)
            self.record(path)  # tables the header creates on its way
            last = n == len(parts) - 1
            if last and array:
                count = self.arrays_of_tables.get(path, 0)
                self.arrays_of_tables[path] = count + 1
                self.record(path)
                path += (count,)
            elif path in self.arrays_of_tables:
                path += (self.arrays_of_tables[path] - 1,)
        return path

    def document(self):
        table = ()
        while self.i < len(self.s):
            self.skip_space()
            c = self.peek()
            if c == "":
                break
            if c == "[":
                array = self.peek(1) == "["
                self.advance(2 if array else 1)
                parts = self.key()
                table = self.header_path(parts, array)
                self.record(table)
                self.skip_line()
                continue
            line = self.line
            k = self.key()
            if not k:
                self.skip_line()
                continue
            self.skip_blanks()
            if self.peek() == "=":
                self.advance()
            self.skip_blanks()
            path = table + k
            for n in range(len(table) + 1, len(path)):  # dotted keys create tables
                self.lines.setdefault(path[:n], line)
            self.lines.setdefault(path, line)
            self.value(path)
            self.skip_blanks()
            self.skip_comment()


def locate(text):
    """Maps each key path of a TOML text to the line it starts on."""
    scanner = _Scanner(text)
    scanner.document()
    return scanner.lines
