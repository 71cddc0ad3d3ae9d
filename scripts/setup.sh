#!/usr/bin/env bash
# Installs the Debian packages Brevanta needs to build, run and test; only the missing ones.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  libfluidsynth-dev libglib2.0-dev libsdl2-dev fluid-soundfont-gm fluidsynth libsoxr-dev python3-mido
  librtmidi-dev libsystemd-dev libjack-dev libpulse-dev
  # Real sound servers that the tests and benchmarks start in user space. jackd1, not jackd2:
  # jackd2 removes libjack-dev and librtmidi-dev. WirePlumber, PipeWire's session manager,
  # needs a session bus; the tests start a private one.
  jackd1 pulseaudio pulseaudio-utils pipewire pipewire-pulse pipewire-jack wireplumber
  libcli11-dev nlohmann-json3-dev
  # Following others: Ableton Link (header-only, with asio); the sync tests' JACK transport
  # client in Python and the Link peer they drive through tmux in a network namespace.
  ableton-link-dev libasio-dev ableton-link-utils python3-jack-client tmux iproute2
  xvfb xauth xdotool desktop-file-utils
  dbus-daemon at-spi2-core python3-pyatspi x11-utils
  # RealtimeKit and polkit, started on a private system bus by the tests and benchmarks.
  rtkit polkitd
)

"$(dirname "$0")/install-missing.sh" "${packages[@]}"
