#!/usr/bin/env bash
# Starts a Secret Service (gnome-keyring-daemon, secrets component only) on the
# current session bus, with its keyrings in <data-home>/keyrings, and unlocks
# the default keyring. A folder without any keyring gets a new login keyring
# without a password (the form GNOME uses for password-less logins): fine for
# the temporary homes of tests; on a real home it stores secrets unprotected,
# which is said on standard error. Prints the daemon's process id.
# Usage: scripts/start-keyring.sh <data-home>   (inside a session bus)
set -euo pipefail
data_home=${1:?usage: start-keyring.sh <data-home>}
: "${DBUS_SESSION_BUS_ADDRESS:?start-keyring.sh needs a session bus}"

keyrings="$data_home/keyrings"
mkdir -p "$keyrings"
chmod 700 "$keyrings"
if ! compgen -G "$keyrings/*.keyring" >/dev/null; then
  if [[ -z ${CORVANE_KEYRING_IS_TEMPORARY:-} ]]; then
    echo "[keyring] no keyring in $keyrings: creating a login keyring without a password;" \
         "set one in Passwords and Keys to protect the secrets stored in it" >&2
  fi
  # An unencrypted keyring in gnome-keyring's plain-text format.
  printf '[keyring]\ndisplay-name=Login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
    > "$keyrings/login.keyring"
  printf 'login' > "$keyrings/default"
  chmod 600 "$keyrings/login.keyring" "$keyrings/default"
fi

# The daemon's control socket lives in the runtime folder; ours gets one of
# its own so that it never meets (and hands over to) a keyring daemon of
# another session of the same user.
runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-runtime-XXXXXX")
pid_file="$runtime_dir/daemon.pid"

# In the background of its own session, with no tie to our output, so that
# it outlives this script and ends with the session bus. A small keeper
# waits for the daemon and then removes the runtime folder, however the
# daemon ends: with its bus, stopped by its process id, or with the keeper's
# own session.
XDG_DATA_HOME="$data_home" XDG_RUNTIME_DIR="$runtime_dir" \
  setsid bash -c '
    runtime_dir=$1 pid_file=$2
    gnome-keyring-daemon --foreground --components=secrets &
    daemon=$!
    echo "$daemon" >"$pid_file"
    trap '"'"'kill "$daemon" 2>/dev/null'"'"' TERM INT HUP
    # wait returns early when a trapped signal arrives; wait again until the
    # daemon is really gone.
    while kill -0 "$daemon" 2>/dev/null; do wait "$daemon"; done
    rm -rf -- "$runtime_dir"
  ' corvane-keyring-keeper "$runtime_dir" "$pid_file" </dev/null >/dev/null 2>&1 &

pid=""
for _ in $(seq 1 100); do
  [[ -s $pid_file ]] && pid=$(<"$pid_file") && [[ -n $pid ]] && break
  sleep 0.02
done
if [[ -z $pid ]]; then
  echo "[keyring] gnome-keyring-daemon could not be started" >&2
  exit 1
fi

# Wait until our daemon owns the name. Asking the bus itself (not the
# service) never starts a second, bus-activated keyring daemon.
owned=""
for _ in $(seq 1 100); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
    owned=1
    break
  fi
  sleep 0.05
done
# A daemon that never came up is stopped, and its keeper clears its folder.
give_up() {
  echo "[keyring] $1" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
}
if [[ -z $owned ]]; then
  give_up "gnome-keyring-daemon did not come up on the session bus"
fi
secrets=(gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets)
default=""
for _ in $(seq 1 40); do
  default=$(sed -n "s/.*objectpath '\([^']*\)'.*/\1/p" \
    <<<"$("${secrets[@]}" --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null || true)")
  [[ -n $default && $default != / ]] && break
  sleep 0.05
done
if [[ -z $default || $default == / ]]; then
  give_up "the Secret Service did not come up with a default keyring"
fi
# A keyring without a password unlocks without a prompt; one with a password
# stays locked, and Corvane then says how to unlock it.
"${secrets[@]}" --method org.freedesktop.Secret.Service.Unlock "[objectpath '$default']" >/dev/null || true
locked=$(gdbus call --session --dest org.freedesktop.secrets --object-path "$default" \
  --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked)
if [[ $locked == *true* ]]; then
  echo "[keyring] the default keyring is locked (it has a password); unlock it before using Corvane" >&2
fi
echo "$pid"
