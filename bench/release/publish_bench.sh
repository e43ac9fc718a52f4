#!/usr/bin/env bash
# The publisher on one large file against `sha256sum` + `zstd -3` doing the same hashing and compression,
# and its peak memory, which must not grow with the file. Usage: publish_bench.sh [BUILD_DIR] [MiB]
set -euo pipefail
build=${1:-build/dev}
mib=${2:-512}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/game/packs"
echo MZ > "$work/game/Quillmar.exe"
# Half random, half repetitive: compressible like game data, not trivially so.
{
  head -c $((mib / 2))M /dev/urandom
  yes "quillmar game data" | head -c $((mib - mib / 2))M || true  # yes ends on a broken pipe
} > "$work/game/packs/big.pck"

# Runs a command; prints its wall time in seconds and its peak resident memory in KiB.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(f"{time.monotonic() - start:.3f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
}
read -r tool rss < <(measure "$build/tools/release/qlm-release" publish --key "$build/test-keys/signing-3072.key" \
  --product quillmar --version 1 --from "$work/game" --out "$work/root")
read -r base _ < <(measure sh -c "sha256sum '$work/game/packs/big.pck' && zstd -3 -q -f '$work/game/packs/big.pck' -o '$work/base.zst'")
awk -v m="$mib" -v t="$tool" -v b="$base" -v r="$rss" 'BEGIN {
  printf "file %d MiB: qlm-release %.2f s, sha256sum + zstd -3 %.2f s, ratio %.2f; qlm-release peak memory %d KiB\n", m, t, b, t / b, r }'
