#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: C++ (CTest), the front
# end (Vitest), the built page in headless Chromium and the desktop window in
# WebKitGTK under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
# Tests always get a session bus of their own with a keyring in a temporary
# folder, so that they never read or write the user's keyring.
keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/corvane-test-keyring-XXXXXX")
trap 'rm -rf "$keyring_home"' EXIT
env -u DBUS_SESSION_BUS_ADDRESS -u CORVANE_IN_SESSION \
  CORVANE_KEYRING_DATA_HOME="$keyring_home" CORVANE_KEYRING_IS_TEMPORARY=1 \
  scripts/with-desktop-session.sh scripts/run-tests.sh
