#!/usr/bin/env bash
# A test that needs a small disk skips where no tmpfs can be mounted, but fails where QLM_CI is set.
# Usage: small_disk_gate_test.sh TEST_PROGRAM GTEST_FILTER
set -uo pipefail
program=$1 filter=$2
# Root can mount: take that right away from the test program (and only from it).
refuse_mounts=()
if [ "$(id -u)" = 0 ]; then refuse_mounts=(setpriv --bounding-set -sys_admin --inh-caps -sys_admin --); fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT

env -u QLM_CI "${refuse_mounts[@]}" "$program" --gtest_filter="$filter" >"$out" 2>&1
rc=$?
if [ $rc != 0 ] || ! grep -q "no tmpfs can be mounted here" "$out"; then
  echo "outside CI a refused mount should be a skip (exit $rc):"; cat "$out"; exit 1
fi
QLM_CI=1 "${refuse_mounts[@]}" "$program" --gtest_filter="$filter" >"$out" 2>&1
rc=$?
if [ $rc = 0 ] || ! grep -q "CI needs this test" "$out"; then
  echo "in CI a refused mount should fail the test (exit $rc):"; cat "$out"; exit 1
fi
echo "a refused mount skips outside CI and fails in CI"
