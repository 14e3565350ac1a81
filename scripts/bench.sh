#!/usr/bin/env bash
# Builds the benchmarks, runs them and prints the performance table of docs/performance.md:
# GetPSR end to end (delivering everything, and with a 1-byte buffer), the floor (read,
# write, fsync and rename of the store), the peak memory of a process reporting 100,000
# sessions, the liveness snapshot against the probe per session, and the shipping build
# (the 32-bit psrl.dll) timed under 32-bit Wine against its floor there (read, write anew,
# flush and MoveFileExW of the same store over it).
#
#   scripts/bench.sh            # everything; the Wine part takes a few minutes
#   PSRL_BENCH_WINE_SIZES="" scripts/bench.sh        # without Wine
#   PSRL_BENCH_WINE_SIZES="1000" scripts/bench.sh    # Wine at 1,000 sessions only
#   PSRL_BENCH_WINE_BITS=64 scripts/bench.sh         # the x86-64 build under wine64
#
# Results (JSON of Google Benchmark, the Wine and memory output, scaling.dat) are left in
# build/bench/results; scripts/plot_performance.sh draws docs/performance.png from them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
results=${PSRL_BENCH_RESULTS:-$root/build/bench/results}
wine_sizes=${PSRL_BENCH_WINE_SIZES-"1000 10000 100000"}
wine_bits=${PSRL_BENCH_WINE_BITS:-32}
case $wine_bits in
  32) wine_preset=mingw32 wine_runner=cmake/wine32-run.sh wine_name="32-bit Wine (i386 emulated)" ;;
  64) wine_preset=mingw64 wine_runner=cmake/wine-run.sh wine_name="wine64" ;;
  *) echo "bench: PSRL_BENCH_WINE_BITS must be 32 or 64" >&2; exit 2 ;;
esac
wine_build=build/bench-$wine_preset
min_time=${PSRL_BENCH_MIN_TIME:-1}
repetitions=${PSRL_BENCH_REPETITIONS:-5}
# The shape of every store: games, users and seed, as report_bench.cpp uses them.
shape=(--games 50 --users 5 --seed 2026)

mkdir -p "$results"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/psrl-bench-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "bench: building (preset bench)" >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 >/dev/null
bin=build/bench/bench

echo "bench: Linux timings" >&2
# The machine may be shared: each case is repeated and its median reported, so that a
# burst of someone else's work during one repetition does not decide the figure.
PSRL_BENCH_TMP=$scratch "$bin/psrl_report_bench" --benchmark_min_time="$min_time" \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/linux.json" --benchmark_out_format=json >&2

echo "bench: peak memory at 100,000 sessions" >&2
peak=$scratch/peak
mkdir "$peak"
"$bin/generate_store" --sessions 100000 "${shape[@]}" "$peak/plg.dat"
store_bytes_100k=$(stat -c %s "$peak/plg.dat")
printf '[Ctrl]\r\nUploadPSR=1\r\n' >"$peak/psrl.ini"
cp build/bench/src/libpsrl.so "$peak/"
"$bin/psrl_peak_memory" "$peak" | tee "$results/peak.txt" >&2

: >"$results/wine.txt"
if [[ -n $wine_sizes ]]; then
  echo "bench: the $wine_bits-bit Windows build under $wine_name at: $wine_sizes" >&2
  cmake --preset "$wine_preset" -B "$wine_build" -DPSRL_BUILD_BENCHMARKS=ON \
    -DPSRL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$wine_build" -j2 --target psrl psrl_wine_peer >/dev/null
  folders=()
  for n in $wine_sizes; do
    folder=$scratch/wine/n$n
    mkdir -p "$folder"
    "$bin/generate_store" --sessions "$n" "${shape[@]}" --utf16 "$folder/plg.pristine"
    printf '[Ctrl]\r\nUploadPSR=1\r\n' >"$folder/psrl.ini"
    cp "$wine_build/src/psrl.dll" "$folder/"
    folders+=("Z:${folder//\//\\}")
  done
  "$wine_runner" "$root/$wine_build/wineprefix" \
    "$wine_build/bench/psrl_wine_peer.exe" "${folders[@]}" | tee "$results/wine.txt" >&2
fi

# Milliseconds of one benchmark run, e.g. ms BM_GetPsrDeliverAll 1000.
# The median over the repetitions of one case, e.g. median BM_GetPsrDeliverAll/1000/manual_time
# real_time; "cv" instead of "median" gives the spread (standard deviation / mean).
aggregate() {
  jq -r --arg name "$1" --arg aggregate "$2" --arg field "$3" \
    '.benchmarks[] | select(.run_name == $name and .aggregate_name == $aggregate) | .[$field]' \
    "$results/linux.json"
}
ms() { aggregate "$1/$2/manual_time" median real_time; }
store_bytes() { aggregate "BM_FloorRewriteStore/$1/manual_time" median store_bytes; }
wine_ms() {
  awk -v n="n$1" '{ split($1, p, "\\"); if (p[length(p)] == n) print $2 }' "$results/wine.txt"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.1f", a / b }'; }
fmt() { awk -v a="$1" 'BEGIN { if (a == "") print "-"; else printf "%.1f", a }'; }

echo
echo "| sessions | store (UTF-8) | GetPSR, all delivered | GetPSR, 1-byte buffer | floor | all delivered / floor | Wine, all delivered | Wine / Linux |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
: >"$results/scaling.dat"
for n in 1000 10000 100000; do
  deliver=$(ms BM_GetPsrDeliverAll "$n")
  small=$(ms BM_GetPsrBufferTooSmall "$n")
  floor=$(ms BM_FloorRewriteStore "$n")
  wine=$(wine_ms "$n")
  bytes=$(store_bytes "$n")
  printf '| %s | %s KiB | %s ms | %s ms | %s ms | %s× | %s | %s |\n' "$n" \
    "$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1024 }')" "$(fmt "$deliver")" \
    "$(fmt "$small")" "$(fmt "$floor")" "$(ratio "$deliver" "$floor")" \
    "$([[ -n $wine ]] && echo "$(fmt "$wine") ms" || echo "not run")" "$(ratio "$wine" "$deliver")×"
  echo "$n $deliver $small $floor ${wine:-NaN}" >>"$results/scaling.dat"
done

deliver_10k=$(ms BM_GetPsrDeliverAll 10000)
deliver_100k=$(ms BM_GetPsrDeliverAll 100000)
floor_100k=$(ms BM_FloorRewriteStore 100000)
peak_kib=$(sed -n 's/.*after_kib=\([0-9]*\).*/\1/p' "$results/peak.txt")
budget_kib=$(((4 * store_bytes_100k) / 1024 + 16 * 1024))
echo
floor_10k=$(ms BM_FloorRewriteStore 10000)
echo "| target | measured | limit |"
echo "|---|---:|---:|"
echo "| all delivered at 100,000 / floor at 100,000 | $(ratio "$deliver_100k" "$floor_100k")× | 3× |"
echo "| all delivered at 10,000 / floor at 10,000 | $(ratio "$deliver_10k" "$floor_10k")× | 3× |"
echo "| all delivered: 100,000 / 10,000 | $(ratio "$deliver_100k" "$deliver_10k")× | 11× |"
echo "| peak memory (VmHWM) reporting 100,000 | $((peak_kib / 1024)) MiB ($peak_kib KiB) | 64 MiB |"
percent() { awk -v a="$1" 'BEGIN { if (a == "") print "-"; else printf "%.0f%%", 100 * a }'; }
echo
echo "Medians of $repetitions repetitions; spread (standard deviation / mean) of all delivered:" \
  "$(percent "$(aggregate BM_GetPsrDeliverAll/10000/manual_time cv real_time)") at 10,000," \
  "$(percent "$(aggregate BM_GetPsrDeliverAll/100000/manual_time cv real_time)") at 100,000;" \
  "of the floor: $(percent "$(aggregate BM_FloorRewriteStore/10000/manual_time cv real_time)") at 10,000," \
  "$(percent "$(aggregate BM_FloorRewriteStore/100000/manual_time cv real_time)") at 100,000."

# The system calls each finished session costs (microseconds), and what they alone take
# at 100,000 sessions against the floor.
fmt2() { awk -v a="$1" 'BEGIN { if (a == "") print "-"; else printf "%.2f", a }'; }
us() { aggregate "$1" median real_time; }
probe_shared=$(us BM_SessionProbeOnSharedSocket)
probe_fresh=$(us BM_SessionProbeOnFreshSocket)
store_check=$(us BM_SessionStoreCheck)
calls_100k=$(awk -v a="$probe_shared" -v b="$store_check" 'BEGIN { printf "%.1f", (a + b) * 100000 / 1000 }')
echo
echo "| per finished session | µs |"
echo "|---|---:|"
echo "| liveness probe: connect on the run's socket | $(fmt2 "$probe_shared") |"
echo "| (the same probe with a socket of its own: socket, connect, close) | $(fmt2 "$probe_fresh") |"
echo "| store check: stat | $(fmt2 "$store_check") |"
echo "| both at 100,000 sessions | $calls_100k ms = $(ratio "$calls_100k" "$floor_100k")× the floor |"

# A call under the store's lock makes neither: one snapshot of the bound addresses per
# call, and one lookup in it per session.
snapshot=$(us BM_LivenessSnapshot/10)
lookup=$(us BM_SessionSnapshotLookup)
echo
echo "| liveness of 100,000 sessions (same run) | ms |"
echo "|---|---:|"
echo "| one probe per session: 100,000 × $(fmt2 "$probe_shared") µs | $(awk -v a="$probe_shared" 'BEGIN { printf "%.1f", a * 100 }') |"
echo "| one snapshot per call ($(fmt2 "$snapshot") µs) and a lookup per session (100,000 × $(fmt2 "$lookup") µs) | $(awk -v a="$snapshot" -v b="$lookup" 'BEGIN { printf "%.1f", (a + b * 100000) / 1000 }') |"

# What fresh memory costs here: the arrays of a call are fresh pages unless the allocator
# hands back memory it kept from the call before.
echo
echo "| a fresh page of 4 KiB, first written | µs |"
echo "|---|---:|"
echo "| faulted in as written (4 KiB pages) | $(awk -v t="$(us BM_FreshPages/0)" 'BEGIN { printf "%.2f", t / 2048 }') |"
echo "| faulted in by one MADV_POPULATE_WRITE per 8 MiB | $(awk -v t="$(us BM_FreshPages/1)" 'BEGIN { printf "%.2f", t / 2048 }') |"
echo "| in 2 MiB huge pages (MADV_HUGEPAGE) | $(awk -v t="$(us BM_FreshPages/2)" 'BEGIN { printf "%.2f", t / 2048 }') |"

# The shipping path: psrl.dll under Wine, one call each size, against the floor measured in
# the same process.
wine_floor_ms() {
  awk -v n="n$1" '{ split($1, p, "\\"); if (p[length(p)] == n) print $6 }' "$results/wine.txt"
}
if [[ -n $wine_sizes ]]; then
  echo
  echo "| sessions ($wine_bits-bit psrl.dll, $wine_name) | one call | floor | × floor | per session | growth exponent from the size before |"
  echo "|---:|---:|---:|---:|---:|---:|"
  : >"$results/wine_scaling.dat"
  previous_n="" previous_ms=""
  for n in $wine_sizes; do
    t=$(wine_ms "$n")
    [[ -n $t ]] || continue
    exponent=$(awk -v n="$n" -v t="$t" -v pn="$previous_n" -v pt="$previous_ms" \
      'BEGIN { if (pn == "") print "-"; else printf "%.2f", log(t / pt) / log(n / pn) }')
    f=$(wine_floor_ms "$n")
    printf '| %s | %.0f ms | %.0f ms | %.2f | %.3f ms | %s |\n' "$n" "$t" "${f:-0}" \
      "$(awk -v t="$t" -v f="${f:-0}" 'BEGIN { print (f > 0 ? t / f : 0) }')" \
      "$(awk -v t="$t" -v n="$n" 'BEGIN { print t / n }')" "$exponent"
    echo "$n $t" >>"$results/wine_scaling.dat"
    previous_n=$n previous_ms=$t
  done
  # The exponent of a power law fitted through all sizes (least squares on the logarithms),
  # and what it implies for a backlog of N sessions.
  fit=$(awk '{ x = log($1); y = log($2); n++; sx += x; sy += y; sxx += x * x; sxy += x * y }
    END { if (n < 2) exit; k = (n * sxy - sx * sy) / (n * sxx - sx * sx); c = (sy - k * sx) / n;
          printf "%.2f %.6g", k, exp(c) }' "$results/wine_scaling.dat")
  if [[ -n $fit ]]; then
    read -r k c <<<"$fit"
    echo
    echo "Fitted: time ≈ $c ms × sessions^$k."
    echo
    echo "| backlog (sessions) | one call, extrapolated |"
    echo "|---:|---:|"
    for n in 100 1000 5000 10000; do
      awk -v n="$n" -v k="$k" -v c="$c" 'BEGIN { t = c * n ^ k;
        printf "| %d | %s |\n", n, (t < 1000 ? sprintf("%.0f ms", t) : sprintf("%.1f s", t / 1000)) }'
    done
  fi
fi

if command -v gnuplot >/dev/null; then
  scripts/plot_performance.sh "$results/scaling.dat" docs/performance.png "$results/wine_scaling.dat"
fi
