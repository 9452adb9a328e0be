#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
# Usage: scripts/fuzz.sh [seconds per target, default 600]
set -euo pipefail
cd "$(dirname "$0")/.."
secondes=${1:-600}
bash scripts/paquets.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVANE_FUZZ=ON -DORVANE_SANITIZE=asan \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz -j"$(nproc)" $(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz\/[a-z_]*_fuzz\): .*/\1/p' | sort -u)
# A target that fails ends the script (set -e, pipefail): its scratch folder goes too.
travail=
trap '[ -z "$travail" ] || rm -rf "$travail"' EXIT
for cible in build-fuzz/fuzz/*_fuzz; do
  nom=$(basename "$cible" _fuzz)
  corpus=fuzz/corpus/$nom
  mkdir -p "$corpus"
  travail=$(mktemp -d)
  echo "== $nom: ${secondes}s"
  # New inputs go to a scratch folder; the kept corpus changes only by hand.
  "$cible" -max_total_time="$secondes" -close_fd_mask=3 -print_final_stats=1 "$travail" "$corpus" 2>&1 | tail -n 12
  rm -rf "$travail"
  travail=
done
