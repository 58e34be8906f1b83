#!/usr/bin/env bash
# tools/session.sh CMD...: runs CMD in a private D-Bus session with an
# unlocked gnome-keyring (the Secret Service) and an Xvfb display, and takes
# all of them down afterwards. Without a session bus, GTK and WebKit start
# helpers that outlive the run, and libsecret may block.
set -euo pipefail
# The web process's sandbox reaches the display through its socket file in
# /tmp/.X11-unix, a folder that every network namespace on the machine
# shares: another session's server may sit there under the same number. As
# root, the session gets a folder of its own.
if [ -z "${DORVO_PRIVATE_X11:-}" ] && [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  export DORVO_PRIVATE_X11=1
  mkdir -p /tmp/.X11-unix
  exec unshare -m --propagation private -- \
    bash -c 'mount -t tmpfs -o mode=1777 dorvo-x11 /tmp/.X11-unix && exec bash "$0" "$@"' "$0" "$@"
fi
if [ -z "${DORVO_IN_SESSION:-}" ]; then
  export DORVO_IN_SESSION=1
  # A fresh home keeps the keyring and WebKit's data out of the user's own.
  home=$(mktemp -d /tmp/dorvo-test-home.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/run" && chmod 700 "$home/run"
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config \
    XDG_RUNTIME_DIR=$home/run \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
  exit $?
fi
echo -n test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
exec "$@"
