#!/usr/bin/env bash
# JACK 1 keeps the names of its servers in shared memory, eight at most for the whole machine,
# and a server that was killed keeps its entry there for good: with no JACK server running, the
# tests start from an empty list.
if ! pgrep -x jackd >/dev/null 2>&1; then
  ipcrm -M 0x00282929 2>/dev/null || true
fi
