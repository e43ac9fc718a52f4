#!/usr/bin/env bash
# scripts/setup against a stand-in package manager whose lock another one holds for a while, as the
# automatic updates do on a fresh machine: setup waits for it and says so, keeps the package output in
# its log and prints a short summary; a failed install fails with the end of that log.
# Run as: setup_test.sh REPOSITORY
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/bin"
cp "$1/scripts/setup" "$work/repo/scripts/setup"

# Two packages are missing; everything else is there.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
case "$3" in xvfb | zbar-tools) exit 1 ;; esac
printf 'install ok installed'
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
# The lists' lock is held for the first update; the dpkg lock is held for a second and a half, which
# apt-get waits for only when it is given a time-out.
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/bash
echo "$*" >>"$STUB_DIR/calls"
[ "${DEBIAN_FRONTEND:-}" = noninteractive ] || { echo "E: a question on a terminal" >&2; exit 100; }
holder="It is held by process 4242 (unattended-upgr)"
case " $* " in
  *" update "*)
    if [ ! -e "$STUB_DIR/lists-free" ]; then
      touch "$STUB_DIR/lists-free"
      echo "E: Could not get lock /var/lib/apt/lists/lock. $holder" >&2
      exit 100
    fi
    echo "Reading package lists..." ;;
  *" install "*)
    [[ " $* " == *" -o DPkg::Lock::Timeout="[1-9]* ]] || {
      echo "E: Could not get lock /var/lib/dpkg/lock-frontend. $holder" >&2
      exit 100
    }
    for _ in 1 2 3; do
      echo "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. $holder..." >&2
      sleep 0.5
    done
    for i in $(seq 1700); do echo "Unpacking package-$i ..."; echo "Setting up package-$i ..."; done
    [ -e "$STUB_DIR/install-fails" ] && { echo "E: Sub-process /usr/bin/dpkg returned an error code (1)"; exit 100; }
    echo "0 upgraded, 412 newly installed, 0 to remove and 0 not upgraded." ;;
esac
EOF
chmod +x "$work/bin/"*
export STUB_DIR=$work PATH=$work/bin:$PATH

fail() {
  echo "FAILED: $1" >&2
  echo "--- what setup printed:" >&2
  cat "$work/out" >&2
  exit 1
}

# Waits for both locks, says so once, and prints a summary instead of the package output.
bash "$work/repo/scripts/setup" >"$work/out" 2>&1 || fail "setup failed"
[ "$(grep -c 'another package manager, process 4242 (unattended-upgr), holds the package lock' "$work/out")" = 1 ] ||
  fail "it did not say once that it waits for the other package manager"
grep -q '0 upgraded, 412 newly installed' "$work/out" || fail "no summary of what was installed"
(($(wc -l <"$work/out") <= 6)) || fail "more than a short summary"
grep -q 'Setting up' "$work/out" && fail "package output on the terminal"
log=$(grep -o '/tmp/qlm-setup-[A-Za-z0-9]*\.log' "$work/out" | head -n 1)
[ -n "$log" ] && [ "$(grep -c 'Setting up' "$log")" = 1700 ] || fail "the package output is not in the log it names"
rm -f "$log"
grep -q 'install -y --no-install-recommends xvfb zbar-tools$' "$work/calls" || fail "not the missing packages installed"

# A failed install fails setup and shows the end of the log.
touch "$work/install-fails"
: >"$work/calls"
if bash "$work/repo/scripts/setup" >"$work/out" 2>&1; then fail "a failed install counted as success"; fi
grep -q 'installing the packages failed' "$work/out" || fail "the failure is not named"
grep -q 'returned an error code' "$work/out" || fail "the end of the log is not shown"
log=$(grep -o '/tmp/qlm-setup-[A-Za-z0-9]*\.log' "$work/out" | head -n 1)
rm -f "$log"
echo "passed"
