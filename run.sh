#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Corvane.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
exec scripts/with-desktop-session.sh build/native/corvane "$@"
