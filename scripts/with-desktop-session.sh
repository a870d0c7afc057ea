#!/usr/bin/env bash
# Runs a command inside a desktop session: a session bus (for the Secret
# Service keyring and portals) and an X display. What the machine already has
# is used; what it lacks is started here (Xvfb, dbus-run-session) and ends with
# the command. When the session bus is ours, a keyring daemon is started on it
# too: on CORVANE_KEYRING_DATA_HOME when set (tests use a temporary folder),
# else on the user's own keyring folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ -z ${CORVANE_IN_SESSION:-} ]]; then
  export CORVANE_IN_SESSION=1
  if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
    export CORVANE_OWN_SESSION_BUS=1
    exec dbus-run-session -- "$here/with-desktop-session.sh" "$@"
  fi
fi

if [[ -n ${CORVANE_OWN_SESSION_BUS:-} && -z ${CORVANE_KEYRING_STARTED:-} ]]; then
  export CORVANE_KEYRING_STARTED=1
  # Without a keyring the application still starts and explains what is
  # missing in its recovery window.
  "$here/start-keyring.sh" "${CORVANE_KEYRING_DATA_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}}" >/dev/null ||
    echo "[keyring] no Secret Service could be started on this session bus" >&2
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  # Xvfb has no GPU behind it: WebKit would draw the page through Mesa's
  # software OpenGL, which is far slower than its own CPU rasteriser (a long
  # list then cannot scroll at the screen's rate). An explicit choice stands.
  export WEBKIT_SKIA_ENABLE_CPU_RENDERING=${WEBKIT_SKIA_ENABLE_CPU_RENDERING:-1}
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
fi
exec "$@"
