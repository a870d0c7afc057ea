#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: C++ (CTest), the front
# end (Vitest), the built page in headless Chromium and the desktop window in
# WebKitGTK under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/with-desktop-session.sh scripts/run-tests.sh
