#!/usr/bin/env bash
# Cross-builds the core and its tests for 64-bit Windows with MinGW-w64 (build/windows),
# installing the Debian packages that needs and those that running the tests under Wine
# needs, where missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine wine64)
scripts/install-missing.sh "${packages[@]}"

cmake --preset windows >/dev/null
cmake --build --preset windows
