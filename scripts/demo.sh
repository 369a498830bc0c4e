#!/usr/bin/env bash
# `make demo`: the main job. Runs the host's demo when the host is built,
# otherwise the signal-path stand-in, writing into the current folder.
set -euo pipefail
build=${1:-build/release}
if [ -x "$build/host/quelm" ]; then
  exec "$build/host/quelm" demo
fi
exec "$build/tests/quelm_dsp_demo" demo-dsp.wav
