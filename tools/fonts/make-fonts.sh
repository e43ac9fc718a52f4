#!/usr/bin/env bash
# Rebuilds page/fonts/ from the npm packages of the two families. Run by hand when a font changes; the
# results are committed, so neither the build nor CI runs this. Needs npm, woff2 and fonttools (Debian).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/page/fonts"
barlow="@expo-google-fonts/barlow-semi-condensed@0.4.1"
stencil="@fontsource-variable/big-shoulders-stencil@5.3.0"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
npm pack --silent "$barlow" "$stencil" >/dev/null
mkdir barlow stencil
tar -xzf expo-google-fonts-barlow-semi-condensed-*.tgz -C barlow --strip-components=1
tar -xzf fontsource-variable-big-shoulders-stencil-*.tgz -C stencil --strip-components=1

mkdir -p "$out"
cp barlow/400Regular/BarlowSemiCondensed_400Regular.ttf "$out/BarlowSemiCondensed-Regular.ttf"
cp barlow/500Medium/BarlowSemiCondensed_500Medium.ttf "$out/BarlowSemiCondensed-Medium.ttf"
cp barlow/600SemiBold/BarlowSemiCondensed_600SemiBold.ttf "$out/BarlowSemiCondensed-SemiBold.ttf"
cp barlow/LICENSE_FONT "$out/OFL-BarlowSemiCondensed.txt"
cp stencil/LICENSE "$out/OFL-BigShouldersStencil.txt"

subsets=()
for s in latin latin-ext vietnamese; do
  cp "stencil/files/big-shoulders-stencil-$s-wght-normal.woff2" "$s.woff2"
  woff2_decompress "$s.woff2" >/dev/null
  subsets+=("$s.ttf")
done
/usr/bin/python3 "$root/tools/fonts/merge_variable.py" "$out/BigShouldersStencil-Variable.ttf" "${subsets[@]}"
ls -l "$out"
