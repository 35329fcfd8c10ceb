#!/usr/bin/env bash
# Install from a file plus finalize of a 64 MB, 2,000-file deflate package,
# through velnor-invoke (hashing and every entry check included), against
# `bsdtar -xf` of the same package in the same run. Prints both times and
# their ratio (the install should stay within 1.5 of bsdtar).
#   bench/extension_install.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
invoke="$build/velnor-invoke"
[[ -x "$invoke" ]] || { echo "build $invoke first"; exit 1; }
work=$(mktemp -d /tmp/velnor-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/profile"

mkdir -p "$work/pkg"
printf '{"id":"bench","version":"1.0.0"}' >"$work/pkg/manifest.json"
# Half random, half repetitive: about 32 KiB a file, 2,000 files.
for i in $(seq 1 2000); do
  d="$work/pkg/dir$((i % 40))"
  mkdir -p "$d"
  { head -c 16384 /dev/urandom; yes "line $i of a bench file" | head -c 16384 || true; } >"$d/file$i.txt"
done
(cd "$work/pkg" && zip -qr "$work/bench.velnorext" .)

now() { date +%s.%N; }
best_install=999 best_bsdtar=999
for run in 1 2 3; do
  rm -rf "$LOCALAPPDATA" "$work/out" && mkdir -p "$work/out"
  start=$(now)
  temp=$("$invoke" extension_install_from_file "{\"path\":\"$work/bench.velnorext\"}" 2>/dev/null)
  id=$(sed -n 's/.*"tempId":"\([^"]*\)".*/\1/p' <<<"$temp")
  "$invoke" extension_finalize_install "{\"tempId\":\"$id\",\"scope\":\"community\",\"localId\":\"bench\",\"isUpdate\":false}" >/dev/null 2>&1
  install=$(echo "$(now) - $start" | bc)
  start=$(now)
  bsdtar -xf "$work/bench.velnorext" -C "$work/out"
  bsdtar_time=$(echo "$(now) - $start" | bc)
  best_install=$(echo "if ($install < $best_install) $install else $best_install" | bc)
  best_bsdtar=$(echo "if ($bsdtar_time < $best_bsdtar) $bsdtar_time else $best_bsdtar" | bc)
done
echo "package: $(du -h "$work/bench.velnorext" | cut -f1), install+finalize ${best_install}s, bsdtar -xf ${best_bsdtar}s"
echo "ratio: $(echo "scale=2; $best_install / $best_bsdtar" | bc)"
