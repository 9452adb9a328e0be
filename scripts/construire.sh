#!/usr/bin/env bash
# Configures and builds into a folder (default: build). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
dossier=${1:-build}
shift || true
cmake -S . -B "$dossier" -G Ninja -DORVANE_WERROR=ON "$@" >/dev/null
ninja -C "$dossier" -j"$(nproc)"
