"""Every log line ends its own line: the logger adds no line end, so a format without one runs the next line onto
it. Checked over the sources: each literal format handed to LogErr/LogWarn/LogInfo/LogDebug/LogExcess ends in "\\n",
or is exactly "%s" with a text that carries its own line end."""
import os
import re
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CALL = re.compile(r"\bLog(Err|Warn|Info|Debug|Excess)\s*\(")
LITERAL = re.compile(r'\s*"((?:[^"\\]|\\.)*)"')


def first_argument_end(text, i):
    """The index of the comma that ends the call's first argument (or of its closing parenthesis)."""
    depth = 0
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif c == "," and depth == 0:
            return i
        elif c == '"':
            i += 1
            while text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        i += 1
    return i


def literal_format(text, i):
    """The concatenated string literals at i, or None when the format is not a literal."""
    found = None
    while True:
        m = LITERAL.match(text, i)
        if not m:
            return found
        found = (found or "") + m.group(1)
        i = m.end()


def unended_formats(folder):
    for directory, _, files in os.walk(folder):
        for name in files:
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for call in CALL.finditer(text):
                comma = first_argument_end(text, call.end())
                if comma >= len(text) or text[comma] != ",":
                    continue
                fmt = literal_format(text, comma + 1)
                if fmt is not None and fmt != "%s" and not fmt.endswith("\\n"):
                    yield "%s:%d: %s" % (os.path.relpath(path, TOP), text.count("\n", 0, call.start()) + 1, fmt)


class LogFormats(unittest.TestCase):
    def test_every_literal_format_ends_its_line(self):
        found = [line for folder in ("src", "platform") for line in unended_formats(os.path.join(TOP, folder))]
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main(argv=[__file__])
