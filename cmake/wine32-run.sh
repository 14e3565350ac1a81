#!/usr/bin/env bash
# Runs a 32-bit Windows program under 32-bit Wine: wine32-run.sh PREFIX PROGRAM [ARGUMENTS...]
# This machine cannot execute i386 code, so Wine's i386 processes run in qemu's user-mode
# emulator while its 64-bit ones (wineserver, wineboot, services) run natively. The exit
# status is the program's.
#
# Wine starts each new process as `BIN/wine-preloader BIN/wine ARGUMENTS` when a file of
# that name lies beside the loader, BIN being the folder of the running loader binary, and
# Debian ships no preloader. So the loaders run from a folder of their own beside PREFIX,
# whose preloaders put the emulator in front of the 32-bit loader and run the 64-bit one
# as it is. The loaders there are copies: a link would make BIN /usr/lib/wine again.
# Wine finds ntdll.so and its data by paths relative to BIN, so the tree around that
# folder mirrors /usr through links.
set -euo pipefail

prefix=$1
tree=$(dirname "$prefix")/wine32-loader
bin=$tree/lib/wine

if [[ ! -x /usr/lib/wine/wine || ! -x /usr/lib/wine/wine64 ]] ||
  ! command -v qemu-i386-static >/dev/null; then
  echo "wine32-run.sh: needs wine32:i386, wine64 and qemu-user-static (scripts/setup.sh)" >&2
  exit 1
fi

# Ready when the preloaders are there and the copies are those of the installed Wine.
ready() {
  [[ -x $bin/wine64-preloader ]] && cmp -s /usr/lib/wine/wine "$bin/wine" &&
    cmp -s /usr/lib/wine/wine64 "$bin/wine64"
}

if ! ready; then
  mkdir -p "$tree"
  (
    flock 9
    if ! ready; then
      rm -f "$bin/wine64-preloader" "$bin/wine" "$bin/wine64"
      mkdir -p "$bin" "$tree/share"
      cp /usr/lib/wine/wine /usr/lib/wine/wine64 "$bin/"
      # Wine looks for the server beside the loader too.
      ln -sfn /usr/lib/wine/wineserver "$bin/wineserver"
      ln -sfn /usr/lib/i386-linux-gnu "$tree/lib/i386-linux-gnu"
      ln -sfn /usr/lib/x86_64-linux-gnu "$tree/lib/x86_64-linux-gnu"
      ln -sfn /usr/share/wine "$tree/share/wine"
      printf '#!/bin/sh\n# Emulated: this machine cannot run i386 code.\nexec qemu-i386-static -L / "$@"\n' \
        >"$bin/wine-preloader"
      printf '#!/bin/sh\n# Native.\nexec "$@"\n' >"$bin/wine64-preloader.new"
      chmod +x "$bin/wine-preloader" "$bin/wine64-preloader.new"
      # Last, so that the folder counts as ready only when complete.
      mv "$bin/wine64-preloader.new" "$bin/wine64-preloader"
    fi
  ) 9>"$tree.lock"
fi

PSRL_WINE64=$bin/wine64 exec "$(dirname "$0")/wine-run.sh" "$@"
