#!/usr/bin/env bash
# Runs a command inside a desktop session: a session bus (for the Secret
# Service keyring and portals) and an X display. What the machine already has
# is used; what it lacks is started here (Xvfb, dbus-run-session) and ends with
# the command.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ -z ${CORVANE_IN_SESSION:-} ]]; then
  export CORVANE_IN_SESSION=1
  if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
    exec dbus-run-session -- "$here/with-desktop-session.sh" "$@"
  fi
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
fi
exec "$@"
