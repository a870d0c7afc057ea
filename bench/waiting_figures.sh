#!/usr/bin/env bash
# Every figure of the places where the practitioner waits, each against its
# baseline in the same run, as one table: once as the machine is and once
# under load. See bench/waiting_figures.mjs for the figures and the options.
#   bench/waiting_figures.sh [--only low|loaded] [--rounds N] [--out FOLDER]
# Needs a tree built with -DCORVANE_BUILD_BENCHMARKS=ON (CORVANE_BUILD_DIR,
# default build).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/waiting_figures.mjs "$@"
