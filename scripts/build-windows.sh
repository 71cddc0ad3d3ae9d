#!/usr/bin/env bash
# Cross-builds brevanta-cli.exe, the tests and brevanta-setup.exe (NSIS) for 64-bit Windows
# with MinGW-w64 (build/windows), installing the Debian packages that needs and those that
# running the tests under Wine needs, where missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# CLI11 and nlohmann/json: header-only, the host's headers serve. Python draws the icon.
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine wine64
          libcli11-dev nlohmann-json3-dev nsis python3)
scripts/install-missing.sh "${packages[@]}"

cmake --preset windows >/dev/null
cmake --build --preset windows
