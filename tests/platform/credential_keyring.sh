#!/bin/sh
# Runs the given program against a fresh, unlocked keyring daemon on a private session bus, so the test
# neither needs nor touches the user's own keyring.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" DISPLAY=
# In the bus session: start the daemon in the foreground (so it can be ended), wait until it owns its bus
# name (else the first call would have the bus start a second, locked one), run the program, end the daemon.
dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  daemon=$!
  trap "kill $daemon 2>/dev/null; wait $daemon 2>/dev/null" EXIT
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ]; then echo "the keyring daemon did not start" >&2; exit 1; fi
    sleep 0.05
  done
  "$@"' sh "$@"
