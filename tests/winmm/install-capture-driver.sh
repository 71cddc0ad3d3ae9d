#!/bin/sh
# Puts the test MIDI driver in place of Wine's MIDI mapper in the prefix $WINEPREFIX: the DLL
# in system32 (over Wine's own midimap.dll, a placeholder for its built-in one), chosen over the
# built-in by the prefix's DLL overrides.
set -eu
: "${WINEPREFIX:?the test prefix}"
cp "$1" "$WINEPREFIX/drive_c/windows/system32/midimap.dll"
wine reg add 'HKCU\Software\Wine\DllOverrides' /v midimap /t REG_SZ /d native /f >/dev/null 2>&1
