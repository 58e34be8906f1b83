#!/usr/bin/env bash
# tools/session.sh CMD...: runs CMD in a private network namespace (where
# the machine allows one), a private D-Bus session with an unlocked
# gnome-keyring (the Secret Service) and an Xvfb display, and takes all of
# them down afterwards. Without a session bus, GTK and WebKit start helpers
# that outlive the run, and libsecret may block.
#
# The network namespace has only its own loopback: the tests that take port
# 443 cannot clash with another run on this machine or be answered by
# another program. It needs root or user namespaces; where neither is
# there, the run says so and shares the machine's loopback.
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

if [ -z "${DORVO_IN_NETNS:-}" ]; then
  export DORVO_IN_NETNS=1
  up='ip link set lo up && exec bash "$0" "$@"'
  if unshare -n -- sh -c 'ip link set lo up' 2>/dev/null; then
    exec unshare -n -- sh -c "$up" "$0" "$@"
  elif unshare -r -n -- sh -c 'ip link set lo up' 2>/dev/null; then
    exec unshare -r -n -- sh -c "$up" "$0" "$@"
  fi
  echo "session.sh: no private network namespace can be made here (needs root or user namespaces);" \
    "the tests share this machine's loopback and port 443" >&2
fi

if [ -z "${DORVO_IN_SESSION:-}" ]; then
  export DORVO_IN_SESSION=1
  # A fresh home keeps the keyring and WebKit's data out of the user's own.
  home=$(mktemp -d /tmp/dorvo-test-home.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/run" && chmod 700 "$home/run"
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config \
    XDG_RUNTIME_DIR=$home/run DORVO_SESSION_HOME=$home \
    dbus-run-session -- bash "$0" "$@"
  exit $?
fi

# The display, on a number that no other server on this machine holds: the
# number is claimed with Xvfb's own lock file (/tmp/.XN-lock, taken
# atomically), as the end-to-end harness does (tests/e2e/support/x_display.h).
# Started with SIGUSR1 ignored, Xvfb sends its parent SIGUSR1 once it is up;
# -noreset keeps one server generation (one keymap) for the whole run.
start_display() {
  local first=200 span=800 offset=$(($$ % 800)) i n
  for ((i = 0; i < span; i++)); do
    n=$((first + (offset + i) % span))
    [ -e "/tmp/.X$n-lock" ] && continue
    display_up=0
    trap 'display_up=1' USR1
    (trap '' USR1 && exec Xvfb ":$n" -noreset -nolisten tcp -screen 0 1280x1024x24 2>"$DORVO_SESSION_HOME/xvfb.log") &
    xvfb_pid=$!
    wait "$xvfb_pid" || true  # returns early on SIGUSR1
    trap - USR1
    if [ "$display_up" = 1 ] && kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=":$n"
      return 0
    fi
  done
  echo "session.sh: Xvfb found no free display number" >&2
  cat "$DORVO_SESSION_HOME/xvfb.log" >&2
  return 1
}
start_display
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true' EXIT
unset XAUTHORITY

echo -n test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
status=0
"$@" || status=$?
exit $status
