#!/usr/bin/env bash
# Installs what is missing, builds the native agent and starts it. Arguments are passed to
# the agent (e.g. -pin 123456 -no-browser). Where no system audio can be captured (no
# sound server reachable), the agent plays its test tone instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target lirvano
args=("$@")
if ! pactl info >/dev/null 2>&1; then
  echo "Tidak ada server suara: memakai nada uji (-tone)." >&2
  args=(-tone "${args[@]}")
fi
exec build/linux/agent/lirvano "${args[@]}"
