#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that building, testing and
# running QUELM needs and a fresh Debian 12 machine may lack. Idempotent: does
# nothing when everything is there. `--check` only reports (exit 1 if missing).
set -euo pipefail

packages=(
  # toolchain and test frameworks
  cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # platform stand-in: property lists, drawing, text, windows
  libplist-dev libcairo2-dev libpango1.0-dev libx11-dev fonts-inter
  # host: audio files, loudness, arguments
  libsndfile1-dev libebur128-dev libcli11-dev
  # window tests: a virtual display, synthetic input, screenshots
  xvfb xdotool x11-apps imagemagick
  # fuzzing and LeakSanitizer
  clang libclang-rt-14-dev
  # make bench: the summary table and the --jobs scaling run
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "${1:-}" = "--check" ]; then
  echo "missing packages: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
    echo "install-deps: not root and no sudo; install these packages: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
