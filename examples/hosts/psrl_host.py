#!/usr/bin/env python3
"""A host of psrl written in Python: loads the library that lies beside this script
with ctypes.CDLL (GetPSR is cdecl: not WinDLL), collects the report with the sizing loop
of docs/integration.md, and prints each line without its CR LF.

Usage: psrl_host.py [CODE_PAGE [DEFAULT_USER_ID]]   (defaults: 65001, 0)
Exit status: 0 after the report, 1 when the library cannot be loaded, 2 for bad arguments.
"""
import ctypes
import errno
import os
import re
import sys

LIBRARY_NAME = "psrl.dll" if os.name == "nt" else "libpsrl.so"
USAGE = "usage: psrl_host.py [CODE_PAGE [DEFAULT_USER_ID]]"
PROGRAM = "psrl_host.py"


class UsageError(Exception):
    pass


def parse_number(what, text, minimum, maximum):
    """`text` as a whole decimal number from minimum to maximum, or UsageError."""
    if re.fullmatch(r"[+-]?[0-9]+", text):
        value = int(text)
        if minimum <= value <= maximum:
            return value
    raise UsageError(f"{what} '{text}' is not a whole number from {minimum} to {maximum}")


def parse_arguments(arguments):
    """(code page, default user id) from the command line's arguments."""
    if len(arguments) > 2:
        raise UsageError("too many arguments")
    code_page = parse_number("CODE_PAGE", arguments[0], 0, 2**32 - 1) if arguments else 65001
    default_user = (
        parse_number("DEFAULT_USER_ID", arguments[1], -(2**31), 2**31 - 1)
        if len(arguments) > 1
        else 0
    )
    return code_page, default_user


def load_get_psr():
    folder = os.path.dirname(os.path.abspath(__file__))
    # use_errno / use_last_error: ctypes keeps the last error each call sets (psrl.h).
    library = ctypes.CDLL(os.path.join(folder, LIBRARY_NAME), use_errno=True,
                          use_last_error=True)
    get_psr = library.GetPSR
    get_psr.argtypes = [
        ctypes.c_char_p,  # buffer (None: measure only)
        ctypes.c_int32,  # bufferSize
        ctypes.POINTER(ctypes.c_int32),  # written (may be None)
        ctypes.c_uint32,  # codePage
        ctypes.c_int32,  # defaultUserId
    ]
    get_psr.restype = ctypes.c_int32
    return get_psr


# What the last error after a call means (psrl.h): errno on Linux, GetLastError on Windows.
if sys.platform == "win32":
    MEANINGS = {0: "delivered, or nothing to report", 1223: "reporting is switched off",
                1460: "the store was busy", 87: "the code page is not supported"}
else:
    MEANINGS = {0: "delivered, or nothing to report", errno.ECANCELED: "reporting is switched off",
                errno.ETIMEDOUT: "the store was busy",
                errno.EINVAL: "the code page is not supported"}


def system_text(code):
    """The system's own words for error `code`."""
    return ctypes.FormatError(code) if sys.platform == "win32" else os.strerror(code)


def count(number, noun):
    return f"{number} {noun}{'' if number == 1 else 's'}"


def last_error():
    code = ctypes.get_last_error() if sys.platform == "win32" else ctypes.get_errno()
    # Any other code is the system's error: the store could not be read, locked or changed.
    meaning = MEANINGS.get(code) or f"the store could not be read or changed: {system_text(code)}"
    return f"{meaning} ({code})"


def collect(get_psr, code_page, default_user):
    """Returns the delivered lines (bytes, without CR LF) and the number of calls."""
    lines = []
    # Measure: no buffer, so no line is delivered and no session is removed.
    needed = get_psr(None, 0, None, code_page, default_user)
    calls = 1
    buffer = ctypes.create_string_buffer(max(needed, 1))
    while needed > 0:
        if needed > len(buffer):
            buffer = ctypes.create_string_buffer(needed)
        written = ctypes.c_int32(0)
        needed = get_psr(buffer, len(buffer), ctypes.byref(written), code_page, default_user)
        calls += 1
        # The delivered sessions have left the store: keep these bytes safe first.
        text = buffer.raw[: written.value]
        lines.extend(text.split(b"\r\n")[:-1])
    return lines, calls


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(USAGE)
        return 0
    try:
        code_page, default_user = parse_arguments(sys.argv[1:])
    except UsageError as error:
        print(f"{PROGRAM}: {error}\n{USAGE}", file=sys.stderr)
        return 2
    try:
        get_psr = load_get_psr()
    except (OSError, AttributeError) as error:
        print(f"{PROGRAM}: cannot load {LIBRARY_NAME}: {error}", file=sys.stderr)
        return 1
    lines, calls = collect(get_psr, code_page, default_user)
    for line in lines:
        sys.stdout.buffer.write(line + b"\n")
    sys.stdout.flush()
    size = sum(len(line) + 2 for line in lines)
    print(f"{PROGRAM}: {count(len(lines), 'line')}, {count(size, 'byte')}, "
          f"{count(calls, 'call')} of GetPSR; the last one: {last_error()}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
