#!/usr/bin/env bash
# Builds the Windows programs and tests (scripts/build-windows.sh) and runs the tests under
# Wine, in a Wine prefix of their own under build/windows that is booted first and shut down
# after: the core's suite, brevanta-cli.exe through WinMM (into a test MIDI driver) and the
# recorder, the window driven on Xvfb, and the installer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh
# The window's tests drive brevanta.exe on a virtual X screen and read its pixels back.
scripts/install-missing.sh xvfb xdotool x11-apps python3

export WINEPREFIX="$PWD/build/windows/wine"
export WINEDEBUG=-all
# No menu entries or file associations on the host, and no dialogs offering Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

trap 'wineserver -k 2>/dev/null || true' EXIT
# A half-made prefix makes tests stall or fail at random: make it whole, wait for the
# server to settle, keep it running, then boot the prefix once more before any test.
mkdir -p "$WINEPREFIX"
wineboot -i >"$WINEPREFIX/boot.log" 2>&1
wineserver -w
wineserver -p
wine wineboot >>"$WINEPREFIX/boot.log" 2>&1

ctest --preset windows -j2
