#!/usr/bin/env bash
# Draws docs/performance.png (time of one GetPSR call against the number of sessions)
# from the scaling.dat and wine_scaling.dat that scripts/bench.sh leaves in
# build/bench/results.
#   scripts/plot_performance.sh [DATA] [OUTPUT.png] [WINE DATA]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${1:-$root/build/bench/results/scaling.dat}
output=${2:-$root/docs/performance.png}
wine=${3:-$root/build/bench/results/wine_scaling.dat}
[[ -s $wine ]] || wine=/dev/null
gnuplot -e "data='$data'; output='$output'; wine='$wine'" "$root/scripts/plot_performance.gp"
