#!/usr/bin/env bash
# Installs what building and testing psrl needs on a fresh Debian machine (as root), and
# only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format clang-tidy
  libgtest-dev googletest libbenchmark-dev libclang-rt-14-dev libcli11-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 gnuplot-nox jq
  llvm lld pkgconf
  nlohmann-json3-dev python3 mono-mcs mono-runtime
)

# The 32-bit Windows suites run under 32-bit Wine, whose i386 processes this machine can
# only emulate: qemu's user-mode i386 emulator. The one of the release itself (qemu 7.2)
# ignores MAP_FIXED_NOREPLACE, which makes every 32-bit Wine process take about a minute
# to start, so it comes from the release's backports suite (qemu 10 there).
i386_packages=(wine32:i386)
emulator_package=qemu-user-static
emulator_minimum_version=1:10

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

emulator_current() {
  installed "$emulator_package" &&
    dpkg --compare-versions "$(dpkg-query -W -f='${Version}' "$emulator_package")" \
      ge "$emulator_minimum_version"
}

missing=()
for package in "${packages[@]}" "${i386_packages[@]}"; do
  installed "$package" || missing+=("$package")
done
emulator_current || missing+=("$emulator_package")
((${#missing[@]})) || exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "setup: missing packages: ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"

dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386

# The backports suite, from the same archive as the machine's own Debian sources.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
backports=$codename-backports
backports_sources=/etc/apt/sources.list.d/$backports.sources
if [[ ! -f $backports_sources ]]; then
  # The first deb822 stanza whose Suites holds the release itself gives URIs and key.
  read -r uri keyring < <(awk -v suite="$codename" '
    /^[ \t]*$/ { if (found && uri != "") { print uri, key; exit } found = 0; uri = ""; key = ""; next }
    /^URIs:/ { uri = $2 }
    /^Signed-By:/ { key = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) found = 1 }
    END { if (found && uri != "") print uri, key }
  ' /etc/apt/sources.list.d/debian.sources) || true
  if [[ -z ${uri:-} ]]; then
    echo "setup: no archive for $codename in /etc/apt/sources.list.d/debian.sources" >&2
    exit 1
  fi
  {
    echo "Types: deb"
    echo "URIs: $uri"
    echo "Suites: $backports"
    echo "Components: main"
    if [[ -n ${keyring:-} ]]; then echo "Signed-By: $keyring"; fi
  } >"$backports_sources"
fi

apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}
apt_get update -qq
# Everything from the release, except the emulator, which comes from backports.
to_install=()
for package in "${missing[@]}"; do
  if [[ $package == "$emulator_package" ]]; then
    to_install+=("$package/$backports")
  else
    to_install+=("$package")
  fi
done
apt_get install -y -qq --no-install-recommends "${to_install[@]}" >/dev/null
