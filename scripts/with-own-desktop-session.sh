#!/usr/bin/env bash
# Runs a command in a desktop session of its own, whatever the caller has: its
# own X display (Xvfb), session bus and keyring daemon, and a new home (HOME
# and the XDG folders, the keyring's folder inside it) in a temporary folder
# that is removed when the command ends. Desktop tests run through it side by
# side: none sees another's windows, pointer, keys, keyring or files.
# Usage: scripts/with-own-desktop-session.sh <command> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

root=$(mktemp -d "${TMPDIR:-/tmp}/corvane-session-XXXXXX")
trap 'rm -rf -- "$root" 2>/dev/null || true' EXIT
trap 'exit 143' TERM HUP
trap 'exit 130' INT
home=$root/home
mkdir -p "$home/data" "$home/state" "$home/config" "$home/cache"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS \
  -u CORVANE_IN_SESSION -u CORVANE_OWN_SESSION_BUS -u CORVANE_KEYRING_STARTED -u CORVANE_KEYRING_DATA_HOME \
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
  XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  CORVANE_KEYRING_IS_TEMPORARY=1 \
  "$here/with-desktop-session.sh" "$@" || status=$?
exit "$status"
