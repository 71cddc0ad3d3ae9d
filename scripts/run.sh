#!/usr/bin/env bash
# Installs what is missing, builds a release and starts Brevanta. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -x build/release/src/gui/brevanta ]; then
  exec build/release/src/gui/brevanta "$@"
fi
exec build/release/src/cli/brevanta-cli "${@:---help}"
