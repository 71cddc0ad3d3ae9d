#!/bin/sh
# brevanta-cli play as a user who may not raise a thread's priority: RealtimeKit (on a private
# system bus, polkit granting it to that user) makes the sequencer thread real-time; where
# polkit refuses, playback runs on a normal thread all the same.
#
# usage: realtimekit_check.sh BREVANTA_CLI PATTERN   (exit 77: skipped)
set -u
CLI=$1
PATTERN=$2
. "$(dirname "$0")/../../scripts/private-realtimekit.sh"

missing=$(realtimekit_missing)
if [ -n "$missing" ]; then
    echo "skipped: $missing"
    exit 77
fi
for user in nobody daemon; do
    id "$user" >/dev/null 2>&1 || { echo "skipped: no user $user"; exit 77; }
done

WORK=$(mktemp -d /tmp/brevanta-rtkit.XXXXXX)
trap 'realtimekit_stop "$WORK"; rm -rf "$WORK"' EXIT INT TERM
realtimekit_start "$WORK" nobody || { cat "$WORK/polkitd.log"; exit 1; }
mkdir "$WORK/out"
chmod 777 "$WORK/out"

# Plays two passes as the user; prints the scheduling policies that the process's threads had
# while it played (0 normal, 1 FIFO, 2 RR), and fails when the play failed or recorded nothing.
play_as() {
    record="$WORK/out/$1.rec"
    setpriv --reuid="$1" --regid="$(id -g "$1")" --clear-groups -- \
        "$CLI" play "$PATTERN" --loops 2 --midi-out "record:$record" >/dev/null 2>&1 &
    pid=$!
    seen=""
    while kill -0 "$pid" 2>/dev/null; do
        for sched in /proc/"$pid"/task/*/sched; do
            seen="$seen $(awk '$1 == "policy" { print $3 }' "$sched" 2>/dev/null)"
        done
        sleep 0.05
    done
    wait "$pid" || { echo "play as $1 failed" >&2; return 1; }
    [ -s "$record" ] || { echo "play as $1 recorded nothing" >&2; return 1; }
    echo "$seen" | tr ' ' '\n' | sort -u | tr '\n' ' '
}

failed=0
limit=$(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- sh -c 'ulimit -r')
if [ "$limit" != 0 ]; then
    echo "skipped: nobody may raise a thread's priority itself here (rtprio limit $limit)"
    exit 77
fi

policies=$(play_as nobody) || failed=1
echo "nobody, granted by polkit: policies $policies"
case " $policies " in
    *" 2 "*) ;;  # RealtimeKit hands out SCHED_RR; the direct way would be SCHED_FIFO
    *) echo "the sequencer thread did not become real-time through RealtimeKit" >&2; failed=1 ;;
esac

policies=$(play_as daemon) || failed=1
echo "daemon, refused by polkit: policies $policies"
case " $policies " in
    *" 1 "* | *" 2 "*) echo "a thread became real-time without the right to" >&2; failed=1 ;;
esac
exit "$failed"
