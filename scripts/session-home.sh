# shellcheck shell=bash
# A desktop session of our own, shared by scripts/gui-test and scripts/demo (sourced).

# Makes a new folder of our own with a short path and prints it: in /tmp whatever TMPDIR
# says, for what has a hard limit on its path (a Unix socket's 108 bytes).
short_temp_folder() {
  mktemp -d /tmp/brelvano-XXXXXX
}

# Makes the XDG folders of a home at $1 and points the environment at them, with what
# every session of ours runs with; $2 is the runtime folder, whose sockets need a short
# path (short_temp_folder).
use_temporary_home() {
  local home=$1 runtime=$2
  mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache"
  chmod 700 "$runtime"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$runtime"
  unset BRELVANO_CONNECT_API
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11
  # WebKit's sandbox cannot start as root (a container); the pages are the program's own.
  if [[ $(id -u) == 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
  # Sanitizer builds: GTK, GLib and WebKit keep caches for the life of the process;
  # those are not leaks of ours.
  local suppressions
  suppressions="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/gui-test.supp"
  export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}

# Starts openbox in the background, its output to $1, and waits until it holds the
# screen; its process id is left in WINDOW_MANAGER.
start_window_manager() {
  openbox --sm-disable >"$1" 2>&1 &
  WINDOW_MANAGER=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && break
    sleep 0.05
  done
}

# Starts a keyring of the session's own in the background, its output to $1, created
# and unlocked with the password $2 (by default one nobody needs to know), so that
# storing the device token asks nothing; start it before the program, so that the bus
# does not start one of its own that would ask for a password. Its process id is left
# in KEYRING.
start_unlocked_keyring() {
  local password=${2:-$(head -c 24 /dev/urandom | base64)}
  printf %s "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$1" 2>&1 &
  KEYRING=$!
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.05
  done
}
