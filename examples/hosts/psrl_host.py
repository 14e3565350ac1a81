#!/usr/bin/env python3
"""A host of psrl written in Python: loads the library that lies beside this script
with ctypes.CDLL (GetPSR is cdecl: not WinDLL), collects the report with the sizing loop
of docs/integration.md, and prints each line without its CR LF.

Usage: psrl_host.py [CODE_PAGE [DEFAULT_USER_ID]]   (defaults: 65001, 0)
"""
import ctypes
import os
import sys

LIBRARY_NAME = "psrl.dll" if os.name == "nt" else "libpsrl.so"


def load_get_psr():
    folder = os.path.dirname(os.path.abspath(__file__))
    library = ctypes.CDLL(os.path.join(folder, LIBRARY_NAME))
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
    code_page = int(sys.argv[1]) if len(sys.argv) > 1 else 65001
    default_user = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    lines, calls = collect(load_get_psr(), code_page, default_user)
    for line in lines:
        sys.stdout.buffer.write(line + b"\n")
    sys.stdout.flush()
    size = sum(len(line) + 2 for line in lines)
    print(f"psrl_host.py: {len(lines)} lines, {size} bytes, {calls} calls of GetPSR",
          file=sys.stderr)


if __name__ == "__main__":
    main()
