#!/usr/bin/env bash
# Runs scripts/setup.sh into an empty prefix of its own with one command
# made to fail, and checks what the player is told. Needs the machine's
# Debian packages in place (the test command's set-up has run).
set -euo pipefail
SETUP=$1
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/setup-failure.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
FAILED=0

# expect CASE OUTPUT-FILE PATTERN...: each pattern (a fixed string) must be
# in the output.
expect() {
  local case=$1 out=$2; shift 2
  local pattern
  for pattern in "$@"; do
    if ! grep -qF -- "$pattern" "$out"; then
      echo "FAIL [$case]: the output lacks: $pattern"
      FAILED=1
    fi
  done
}

# run_case NAME: runs the set-up with $SCRATCH/NAME/bin first on the PATH;
# the status must be 1.
run_case() {
  local name=$1 status=0
  BRACKWIND_DEPS="$SCRATCH/$name/prefix" PATH="$SCRATCH/$name/bin:$PATH" \
    bash "$SETUP" >"$SCRATCH/$name/out" 2>&1 || status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAIL [$name]: status $status, not 1"
    FAILED=1
  fi
}

# npm's registry out of reach: the validator's step fails with npm's words.
mkdir -p "$SCRATCH/npm/bin"
cat >"$SCRATCH/npm/bin/npm" <<'FAKE'
#!/bin/sh
[ "$1" = init ] && { echo '{}' > package.json; exit 0; }
echo "npm error code ENOTFOUND"
echo "npm error request to the registry failed, reason: getaddrinfo ENOTFOUND"
exit 1
FAKE
chmod +x "$SCRATCH/npm/bin/npm"
run_case npm
expect npm "$SCRATCH/npm/out" \
  "setup: FAILED: installing the glTF validator from npm's registry (status 1)." \
  "npm error request to the registry failed, reason: getaddrinfo ENOTFOUND" \
  "setup: what to do: check that this machine reaches npm's registry" \
  "whole log kept at"

# Debian 13's source refused: the validator is in place (a stand-in npm
# writes it), the XM modules are copied into the empty prefix, and a
# library's step fails with apt's words (SDL's, built beside the others, or
# fmt's, whichever meets the refusal first).
mkdir -p "$SCRATCH/apt/bin"
cat >"$SCRATCH/apt/bin/npm" <<'FAKE'
#!/bin/sh
[ "$1" = init ] && { echo '{}' > package.json; exit 0; }
mkdir -p node_modules/gltf-validator
echo '{"version":"2.0.0-dev.3.10"}' > node_modules/gltf-validator/package.json
FAKE
cat >"$SCRATCH/apt/bin/apt-get" <<'FAKE'
#!/bin/sh
for arg in "$@"; do
  case "$arg" in
    update) echo "Hit:1 (a stand-in for the update)"; exit 0 ;;
    source|download) echo "E: Failed to fetch http://deb.debian.org/debian/pool/main/l/libsdl3/libsdl3_3.2.10.dsc  404  Not Found"; exit 100 ;;
  esac
done
exec /usr/bin/apt-get "$@"
FAKE
chmod +x "$SCRATCH/apt/bin/npm" "$SCRATCH/apt/bin/apt-get"
run_case apt
expect apt "$SCRATCH/apt/out" \
  "setup: copying the reference XM modules into $SCRATCH/apt/prefix/share/xm-modules" \
  "setup: FAILED: building " "from Debian 13's source" "(status 100)." \
  "E: Failed to fetch http://deb.debian.org/debian/pool/main/l/libsdl3/libsdl3_3.2.10.dsc  404  Not Found" \
  "setup: what to do: check that this machine reaches Debian's package archive"
if [ -n "$(ls "$SCRATCH/apt/prefix/share/xm-modules")" ]; then :; else
  echo "FAIL [apt]: no XM module was copied into the empty prefix"
  FAILED=1
fi

if [ "$FAILED" -ne 0 ]; then
  for name in npm apt; do echo "---- output of [$name]"; cat "$SCRATCH/$name/out"; done
  exit 1
fi
echo "every failed step was named, explained and shown"
