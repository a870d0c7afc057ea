#!/usr/bin/env bash
# Runs a command inside a desktop session: a session bus (for the Secret
# Service keyring and portals) and an X display. What the machine already has
# is used; what it lacks is started here (Xvfb, dbus-run-session) and ends with
# the command. Sessions started side by side each get a display of their own. When the session bus is ours, a keyring daemon is started on it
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
  # An X server of our own. It picks a display number no running server holds
  # and names it once it accepts clients (-displayfd), so that sessions started
  # side by side never take the same display; it admits only the clients that
  # hold its cookie, and it ends with this script however the script ends.
  # It never resets: by default an X server resets when its last client
  # leaves, and a client that connects during the reset (an application
  # started again just after it quit, on a loaded machine) is turned away
  # with "cannot open display".
  x_dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-x-XXXXXX")
  xvfb_pid=""
  stop_x() {
    if [[ -n $xvfb_pid ]]; then
      kill "$xvfb_pid" 2>/dev/null || true
      wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf -- "$x_dir"
  }
  trap stop_x EXIT
  trap 'exit 143' TERM HUP
  trap 'exit 130' INT
  cookie=$(mcookie)
  auth=$x_dir/Xauthority
  # The server admits every cookie of its file, whatever display the entry names.
  : >"$auth"
  xauth -q -f "$auth" add :0 . "$cookie"
  mkfifo "$x_dir/display"
  setpriv --pdeathsig TERM \
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -auth "$auth" \
    3>"$x_dir/display" </dev/null >/dev/null 2>"$x_dir/xvfb.log" &
  xvfb_pid=$!
  number=""
  read -r -t 60 number <"$x_dir/display" || true
  if [[ ! $number =~ ^[0-9]+$ ]]; then
    echo "[session] Xvfb did not start:" >&2
    cat "$x_dir/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$number" XAUTHORITY="$auth"
  xauth -q -f "$auth" add "$DISPLAY" . "$cookie"
  status=0
  "$@" || status=$?
  exit "$status"
fi
exec "$@"
