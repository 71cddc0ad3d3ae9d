# RealtimeKit on a private system bus, for the tests and benchmarks: a desktop's normal user
# gets a real-time thread from it, and a test machine has no system bus (or one that must not
# be touched). Source this file (as root), then
#
#   realtimekit_start DIR USER   dbus-daemon, polkitd and rtkit-daemon on a bus in DIR, where
#                                polkit lets USER (and no one else) make threads real-time;
#                                exports DBUS_SYSTEM_BUS_ADDRESS. Fails when one did not start.
#   realtimekit_stop DIR         ends the three, by the ids they left in DIR.
#
# polkit reads its rules from /etc/polkit-1/rules.d only: polkitd runs in a mount namespace of
# its own where a folder in DIR is mounted there, so the machine's rules stay as they are.

REALTIMEKIT_DAEMON=/usr/libexec/rtkit-daemon
REALTIMEKIT_POLKITD=/usr/lib/polkit-1/polkitd

# Why RealtimeKit cannot be started here, or nothing when it can.
realtimekit_missing() {
    [ "$(id -u)" = 0 ] || { echo "needs root"; return; }
    for program in dbus-daemon dbus-send unshare mount setpriv; do
        command -v "$program" >/dev/null 2>&1 || { echo "no $program"; return; }
    done
    [ -x "$REALTIMEKIT_DAEMON" ] || { echo "no rtkit-daemon (Debian package rtkit)"; return; }
    [ -x "$REALTIMEKIT_POLKITD" ] || { echo "no polkitd"; return; }
}

# Waits up to 10 s for a name on the private bus.
realtimekit_wait_for() {
    tries=0
    until dbus-send --bus="$DBUS_SYSTEM_BUS_ADDRESS" --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null |
        grep -q "boolean true"; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || { echo "realtimekit: $1 did not come up" >&2; return 1; }
        sleep 0.1
    done
}

realtimekit_start() {
    dir=$1
    user=$2
    mkdir -p "$dir/rules"
    # The bus's socket must be reachable by the user.
    chmod 755 "$dir"
    cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
    cat >"$dir/rules/50-realtime.rules" <<EOF
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("org.freedesktop.RealtimeKit1.") == 0 && subject.user == "$user") {
        return polkit.Result.YES;
    }
});
EOF
    chmod 755 "$dir/rules"
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
    export DBUS_SYSTEM_BUS_ADDRESS
    dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid >"$dir/bus.pid" || return 1
    unshare --mount --propagation private sh -c \
        'mount --bind "$1" /etc/polkit-1/rules.d && exec "$2" --no-debug' \
        sh "$dir/rules" "$REALTIMEKIT_POLKITD" >"$dir/polkitd.log" 2>&1 &
    echo $! >"$dir/polkitd.pid"
    realtimekit_wait_for org.freedesktop.PolicyKit1 || return 1
    # rtkit-daemon forbids itself to write files: its output must not go to one.
    "$REALTIMEKIT_DAEMON" >/dev/null 2>&1 &
    echo $! >"$dir/rtkit.pid"
    realtimekit_wait_for org.freedesktop.RealtimeKit1
}

realtimekit_stop() {
    for name in rtkit polkitd bus; do
        if [ -f "$1/$name.pid" ]; then
            kill "$(cat "$1/$name.pid")" 2>/dev/null || true
            rm -f "$1/$name.pid"
        fi
    done
}
