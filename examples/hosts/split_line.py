"""Splitting a report line of psrl into its fields, refusing what the line cannot tell.

The recipe of docs/integration.md ("Splitting a line"); its examples run as a test
(python3 -m doctest split_line.py).

>>> split_line(b"5;Chess;chess.exe;C:\\\\G\\\\;T1;220;120;2;1;1")
(5, b'Chess', b'chess.exe', b'C:\\\\G\\\\', b'T1', [220, 120, 2, 1, 1])

A ';' in a text makes the line ambiguous: the name may be a;b with module c, or a with
module b;c, and so on.

>>> split_line(b"5;a;b;c;d;e;60;60;1;1;0")
Traceback (most recent call last):
    ...
split_line.AmbiguousLine: b'5;a;b;c;d;e;60;60;1;1;0'

Knowing which one field may hold ';' splits it exactly.

>>> split_line(b"5;a;b;c;d;e;60;60;1;1;0", free_field="name")
(5, b'a;b', b'c', b'd', b'e', [60, 60, 1, 1, 0])
>>> split_line(b"5;a;b;c;d;e;60;60;1;1;0", free_field="path")
(5, b'a', b'b', b'c;d', b'e', [60, 60, 1, 1, 0])
>>> split_line(b"-3;;m;p;;1;1;1;1;0")
(-3, b'', b'm', b'p', b'', [1, 1, 1, 1, 0])
>>> split_line(b"5;a;b;60;60;1;1;0")
Traceback (most recent call last):
    ...
ValueError: not a report line: 8 fields
"""

TEXT_FIELDS = ("name", "module", "path", "start")


class AmbiguousLine(ValueError):
    """A line with more than ten fields: which text holds the extra ';' is not in it."""


def split_line(line: bytes, free_field=None):
    """(user, name, module, path, start, counts) of one report line without its CR LF.

    Ten fields split exactly. More mean that texts hold ';': the line then splits only
    when `free_field` names the one text field that may hold them ("name", "module",
    "path" or "start"); otherwise AmbiguousLine is raised.
    """
    fields = line.split(b";")
    if len(fields) < 10:
        raise ValueError(f"not a report line: {len(fields)} fields")
    user, counts, texts = int(fields[0]), [int(f) for f in fields[-5:]], fields[1:-5]
    extra = len(texts) - 4
    if extra > 0:
        if free_field not in TEXT_FIELDS:
            raise AmbiguousLine(line)
        at = TEXT_FIELDS.index(free_field)
        texts = texts[:at] + [b";".join(texts[at : at + extra + 1])] + texts[at + extra + 1 :]
    name, module, path, start = texts
    return user, name, module, path, start, counts
