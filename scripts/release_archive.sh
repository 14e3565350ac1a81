#!/usr/bin/env bash
# Makes the release archive of a built Windows build folder with CPack, lists it, and
# checks that it holds what an integrator takes:
#   scripts/release_archive.sh build/mingw32
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
rm -rf "$build/package"
(cd "$build" && cpack -G ZIP >/dev/null)
archive=$(ls "$build"/package/psrl-*.zip)
echo "== release archive $archive ($(stat -c %s "$archive") bytes)"
listing=$(cmake -E tar tvf "$archive")
echo "$listing"
expected=(bin/psrl.dll bin/psrl.dll.debug bin/psrl.exe lib/psrl.lib lib/psrl.def include/psrl.h
  share/doc/psrl/LICENSE share/doc/psrl/CHANGELOG.md share/psrl/examples/hosts/psrl_host.c
  share/psrl/examples/store/plg.dat share/psrl/examples/store/psrl.ini)
[[ -f docs/integration.md ]] && expected+=(share/doc/psrl/docs/integration.md)
missing=()
for name in "${expected[@]}"; do
  grep -q "/$name\$" <<<"$listing" || missing+=("$name")  # under the archive's top folder
done
if ((${#missing[@]})); then
  echo "release archive: missing ${missing[*]}" >&2
  exit 1
fi
