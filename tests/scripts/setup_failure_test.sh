#!/usr/bin/env bash
# Runs scripts/setup.sh into empty prefixes of its own, with commands made
# to fail or stand-ins for Debian 13's packages, and checks what the player
# is told and what the prefix holds:
#
#   setup_failure_test.sh SETUP failures   a step that fails, a prefix or a
#                                          temporary folder that cannot be
#                                          made, Ctrl-C
#   setup_failure_test.sh SETUP libraries  the libraries' builds on tiny
#                                          stand-in packages: a failure
#                                          beside SDL's build, a rerun over a
#                                          failed one's work folder, a prefix
#                                          missing one library's file, a
#                                          source of another version
#
# Needs the machine's Debian packages in place (the test command's set-up
# has run). Everything it makes, the set-up's logs, work folder and lock
# included, is in one scratch folder, removed at the end.
set -euo pipefail
SETUP=$1
MODE=${2:-failures}
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/setup-failure.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
FAILED=0
CASES=()

fail() {
  echo "FAIL [$1]: $2"
  FAILED=1
}
# expect CASE PATTERN...: each pattern (a fixed string) must be in the case's
# output.
expect() {
  local case=$1; shift
  local pattern
  for pattern in "$@"; do
    grep -qF -- "$pattern" "$SCRATCH/$case.out" || fail "$case" "the output lacks: $pattern"
  done
}
# refute CASE PATTERN...: no pattern may be in the case's output.
refute() {
  local case=$1; shift
  local pattern
  for pattern in "$@"; do
    if grep -qF -- "$pattern" "$SCRATCH/$case.out"; then fail "$case" "the output has: $pattern"; fi
  done
}

# run_case NAME STATUS [VAR=VALUE...]: runs the set-up with $SCRATCH/bin
# first on the PATH, the variables given in its environment, the prefix
# $SCRATCH/prefix and the temporary folder $SCRATCH/tmp unless they name
# others; its status must be STATUS. Sets ELAPSED to its seconds.
run_case() {
  local name=$1 want=$2 status=0 started=$SECONDS; shift 2
  CASES+=("$name")
  mkdir -p "$SCRATCH/tmp"
  env BRACKWIND_DEPS="$SCRATCH/prefix" TMPDIR="$SCRATCH/tmp" PATH="$SCRATCH/bin:$PATH" "$@" \
    bash "$SETUP" >"$SCRATCH/$name.out" 2>&1 || status=$?
  ELAPSED=$((SECONDS - started))
  [ "$status" -eq "$want" ] || fail "$name" "status $status, not $want"
}

# interrupt_case NAME FILE [VAR=VALUE...]: starts the set-up as run_case
# does, but as a terminal starts a command (a process group of its own,
# SIGINT not ignored as it is for a job started without job control); once
# FILE exists, sends SIGINT to the whole group, as Ctrl-C does. The status
# must be 130.
interrupt_case() {
  local name=$1 marker=$2 waited=0 status=0; shift 2
  CASES+=("$name")
  mkdir -p "$SCRATCH/tmp"
  set -m
  env BRACKWIND_DEPS="$SCRATCH/prefix" TMPDIR="$SCRATCH/tmp" PATH="$SCRATCH/bin:$PATH" "$@" \
    bash "$SETUP" >"$SCRATCH/$name.out" 2>&1 &
  local setup=$!
  set +m
  while [ ! -e "$marker" ] && [ "$waited" -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -INT -- "-$setup" 2>/dev/null || true
  wait "$setup" || status=$?
  [ "$status" -eq 130 ] || fail "$name" "status $status, not 130"
}

# A stand-in npm: `npm install` writes the validator the set-up wants.
mkdir -p "$SCRATCH/bin"
cat >"$SCRATCH/bin/npm" <<'FAKE'
#!/bin/sh
[ "$1" = init ] && { echo '{}' > package.json; exit 0; }
mkdir -p node_modules/gltf-validator
echo '{"version":"2.0.0-dev.3.10"}' > node_modules/gltf-validator/package.json
FAKE
chmod +x "$SCRATCH/bin/npm"

failures() {
  # npm's registry out of reach: the validator's step fails with npm's words.
  mkdir -p "$SCRATCH/unreachable"
  cat >"$SCRATCH/unreachable/npm" <<'FAKE'
#!/bin/sh
[ "$1" = init ] && { echo '{}' > package.json; exit 0; }
echo "npm error code ENOTFOUND"
echo "npm error request to the registry failed, reason: getaddrinfo ENOTFOUND"
exit 1
FAKE
  chmod +x "$SCRATCH/unreachable/npm"
  run_case npm 1 PATH="$SCRATCH/unreachable:$SCRATCH/bin:$PATH" BRACKWIND_DEPS="$SCRATCH/npm-prefix"
  expect npm "setup: FAILED: installing the glTF validator from npm's registry (status 1)." \
    "npm error request to the registry failed, reason: getaddrinfo ENOTFOUND" \
    "setup: what to do: check that this machine reaches npm's registry" \
    "whole log kept at $SCRATCH/tmp/brackwind-setup-logs."

  # Debian 13's source refused: the XM modules are copied into the empty
  # prefix, and a library's step fails with apt's words (SDL's, built beside
  # the others, or fmt's, whichever meets the refusal first).
  mkdir -p "$SCRATCH/refusing"
  cat >"$SCRATCH/refusing/apt-get" <<'FAKE'
#!/bin/sh
for arg in "$@"; do
  case "$arg" in
    update) echo "Hit:1 (a stand-in for the update)"; exit 0 ;;
    source|download) echo "E: Failed to fetch pool/main/l/libsdl3/libsdl3_3.2.10.dsc  404  Not Found"; exit 100 ;;
  esac
done
exec /usr/bin/apt-get "$@"
FAKE
  chmod +x "$SCRATCH/refusing/apt-get"
  run_case apt 1 PATH="$SCRATCH/refusing:$SCRATCH/bin:$PATH" BRACKWIND_DEPS="$SCRATCH/apt-prefix"
  expect apt "setup: copying the reference XM modules into $SCRATCH/apt-prefix/share/xm-modules" \
    "setup: FAILED: building " "from Debian 13's source" "(status 100)." \
    "E: Failed to fetch pool/main/l/libsdl3/libsdl3_3.2.10.dsc  404  Not Found" \
    "setup: what to do: check that this machine reaches Debian's package archive"
  [ -n "$(ls "$SCRATCH/apt-prefix/share/xm-modules" 2>/dev/null)" ] ||
    fail apt "no XM module was copied into the empty prefix"

  # What the set-up cannot make is named with the system's words, as what
  # failed: the prefix below a file, the temporary folder below a file.
  touch "$SCRATCH/a-file"
  run_case prefix-below-a-file 1 BRACKWIND_DEPS="$SCRATCH/a-file/prefix"
  expect prefix-below-a-file "setup: FAILED: making the prefix folder $SCRATCH/a-file/prefix" "Not a directory" \
    "setup: what to do: BRACKWIND_DEPS must name a folder that can be made"
  refute prefix-below-a-file "npm's registry" "a fault of"
  run_case tmp-below-a-file 1 TMPDIR="$SCRATCH/a-file"
  expect tmp-below-a-file \
    "setup: FAILED: making a folder for the steps' logs in the temporary folder $SCRATCH/a-file:" "Not a directory" \
    "setup: what to do: make room on $SCRATCH/a-file's disk or make it writable"
  refute tmp-below-a-file "outside any step" "a fault of"

  # Ctrl-C while npm works is told as a stop, not as npm's failure.
  mkdir -p "$SCRATCH/slow"
  cat >"$SCRATCH/slow/npm" <<FAKE
#!/bin/sh
[ "\$1" = init ] && { echo '{}' > package.json; exit 0; }
touch "$SCRATCH/npm-started"
exec sleep 120
FAKE
  chmod +x "$SCRATCH/slow/npm"
  interrupt_case ctrl-c "$SCRATCH/npm-started" PATH="$SCRATCH/slow:$SCRATCH/bin:$PATH" \
    BRACKWIND_DEPS="$SCRATCH/ctrl-c-prefix"
  expect ctrl-c "setup: stopped by SIGINT (Ctrl-C) while installing the glTF validator from npm's registry; nothing failed." \
    "setup: run the same command again to go on"
  refute ctrl-c "FAILED" "check that this machine reaches"
}

# --- stand-ins for Debian 13's packages -----------------------------------------
# A source package (a .dsc and its tarball) of a tiny CMake project that
# installs a header and a CMake package file; its configure fails when
# STAND_IN_FAIL_<source> names a file, once that file is written, and
# sleeps (its process id written to the file that STAND_IN_SLOW_<source>
# names) when that is set.
source_package() { # pool source version header-folder
  local pool=$1 source=$2 version=$3 headers=$4
  local dir="$SCRATCH/packaging/$source-$version"
  mkdir -p "$dir/debian/source" "$pool"
  echo "3.0 (native)" >"$dir/debian/source/format"
  printf 'Source: %s\nMaintainer: Nobody <nobody@invalid>\n\nPackage: %s-dev\nArchitecture: all\nDescription: stand-in\n stand-in\n' \
    "$source" "$source" >"$dir/debian/control"
  printf '%s (%s) unstable; urgency=medium\n\n  * stand-in\n\n -- Nobody <nobody@invalid>  Thu, 01 Jan 2026 00:00:00 +0000\n' \
    "$source" "$version" >"$dir/debian/changelog"
  sed -e "s/@VAR@/${source//-/_}/g" -e "s/@SOURCE@/$source/g" -e "s/@HEADERS@/$headers/g" \
    >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stand_in NONE)
if(DEFINED ENV{STAND_IN_FAIL_@VAR@})
  # Once the file it names has been written (the other side's build is at
  # work), for at most a minute.
  execute_process(COMMAND sh -c "i=0; while [ ! -s \"$1\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done"
    sh "$ENV{STAND_IN_FAIL_@VAR@}")
  message(FATAL_ERROR "the stand-in for @SOURCE@ fails as asked")
endif()
if(DEFINED ENV{STAND_IN_SLOW_@VAR@})
  execute_process(COMMAND sh -c "echo $$ > \"$1\"; exec sleep 300" sh "$ENV{STAND_IN_SLOW_@VAR@}")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/@HEADERS@.h" "// stand-in\n")
file(WRITE "${CMAKE_BINARY_DIR}/@HEADERS@-config.cmake" "# stand-in\n")
install(FILES "${CMAKE_BINARY_DIR}/@HEADERS@.h" DESTINATION include/@HEADERS@)
install(FILES "${CMAKE_BINARY_DIR}/@HEADERS@-config.cmake" DESTINATION lib/cmake/@HEADERS@)
CMAKE
  (cd "$SCRATCH/packaging" && dpkg-source -b "$source-$version" >/dev/null 2>&1)
  cp "$SCRATCH/packaging/${source}_$version".* "$pool/"
}
binary_package() { # pool package version
  local pool=$1 package=$2 version=$3
  local dir="$SCRATCH/packaging/$package-deb"
  mkdir -p "$dir/DEBIAN" "$dir/usr/include/argparse"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Nobody <nobody@invalid>\nDescription: stand-in\n' \
    "$package" "$version" >"$dir/DEBIAN/control"
  echo "// stand-in" >"$dir/usr/include/argparse/argparse.hpp"
  dpkg-deb -b "$dir" "$pool/${package}_${version}_all.deb" >/dev/null
}
# A stand-in apt-get that serves the pool STAND_IN_POOL names for Debian 13
# and hands everything else to apt-get.
stand_in_apt() {
  cat >"$SCRATCH/bin/apt-get" <<'FAKE'
#!/bin/sh
command=
for arg in "$@"; do
  case "$arg" in
    update) echo "Hit:1 (a stand-in for the update)"; exit 0 ;;
    source|download) command=$arg ;;
    */trixie)
      name=${arg%/trixie}
      if [ "$command" = download ]; then cp "$STAND_IN_POOL/${name}_"*.deb . ; else cp "$STAND_IN_POOL/${name}_"* . ; fi
      exit $? ;;
  esac
done
exec /usr/bin/apt-get "$@"
FAKE
  chmod +x "$SCRATCH/bin/apt-get"
}

# Whether the process whose id FILE holds has ended.
ended() { [ -s "$1" ] && ! kill -0 "$(cat "$1")" 2>/dev/null; }

libraries() {
  local pool="$SCRATCH/pool" records="$SCRATCH/prefix/share/brackwind-deps" work
  work="$SCRATCH/tmp/brackwind-deps-build-$(id -u)"
  source_package "$pool" libsdl3 3.2.10+ds SDL3
  source_package "$pool" fmtlib 10.1.1+ds1 fmt
  source_package "$pool" meshoptimizer 0.22+dfsg meshoptimizer
  binary_package "$pool" libargparse-dev 3.2-1
  stand_in_apt
  export STAND_IN_POOL=$pool

  # The work folder's lock cannot be opened: told with the system's words.
  mkdir -p "$work.lock"
  run_case lock 1
  expect lock "setup: FAILED: opening the set-up's lock $work.lock in the temporary folder:" "Is a directory"
  refute lock "outside any step"
  rmdir "$work.lock"

  # meshoptimizer's build fails while SDL's is still at work: the set-up
  # ends at once, SDL's build stopped with it, and installs nothing.
  run_case meshoptimizer-fails 1 STAND_IN_FAIL_meshoptimizer="$SCRATCH/sdl.pid" STAND_IN_SLOW_libsdl3="$SCRATCH/sdl.pid"
  expect meshoptimizer-fails "setup: FAILED: building meshoptimizer 0.22 from Debian 13's source" \
    "the stand-in for meshoptimizer fails as asked"
  [ "$ELAPSED" -lt 120 ] || fail meshoptimizer-fails "took $ELAPSED s: it waited for SDL's build"
  ended "$SCRATCH/sdl.pid" || fail meshoptimizer-fails "SDL's build still runs"
  [ ! -e "$records" ] || fail meshoptimizer-fails "installed a library: $(ls "$records")"
  [ -d "$work/src-libsdl3" ] || fail meshoptimizer-fails "left no work folder for the next run to start over"

  # The next run goes on over the failed one's work folder and installs
  # every library, each with the record of the files it installed.
  run_case after-a-failure 0
  expect after-a-failure "setup: building SDL 3.2.10 from Debian 13's source" \
    "setup: unpacking argparse 3.2 from Debian 13's package" "setup: dependencies installed in $SCRATCH/prefix"
  grep -qxF "$SCRATCH/prefix/include/fmt/fmt.h" "$records/fmt.files" 2>/dev/null ||
    fail after-a-failure "fmt's record lacks its header"
  grep -qxF "$SCRATCH/prefix/include/argparse/argparse.hpp" "$records/argparse.files" 2>/dev/null ||
    fail after-a-failure "argparse's record lacks its header"
  [ ! -e "$work" ] || fail after-a-failure "left its work folder"
  run_case current 0
  expect current "setup: nothing to do: the libraries in $SCRATCH/prefix are current"

  # A prefix that lost one file of a library installs that library again,
  # and only that one.
  rm "$SCRATCH/prefix/lib/cmake/fmt/fmt-config.cmake"
  run_case one-file-gone 0
  expect one-file-gone \
    "setup: fmt 10.1.1 is to be installed: $SCRATCH/prefix/lib/cmake/fmt/fmt-config.cmake is gone" \
    "setup: building fmt 10.1.1 from Debian 13's source" "setup: dependencies installed in $SCRATCH/prefix"
  refute one-file-gone "building SDL" "building meshoptimizer" "unpacking argparse"
  [ -f "$SCRATCH/prefix/lib/cmake/fmt/fmt-config.cmake" ] || fail one-file-gone "fmt's file is still gone"
  rm "$SCRATCH/prefix/include/SDL3/SDL3.h" "$records/argparse.files"
  run_case sdl-and-argparse-gone 0
  expect sdl-and-argparse-gone "setup: SDL 3.2.10 is to be installed: $SCRATCH/prefix/include/SDL3/SDL3.h is gone" \
    "setup: argparse 3.2 is to be installed: no record of its install"
  refute sdl-and-argparse-gone "building fmt" "building meshoptimizer"

  # Ctrl-C while the libraries build side by side stops every build and
  # says which it stopped.
  rm "$SCRATCH/prefix/include/SDL3/SDL3.h" "$SCRATCH/prefix/include/fmt/fmt.h"
  interrupt_case builds-stopped "$SCRATCH/stopped.pid" STAND_IN_SLOW_libsdl3="$SCRATCH/stopped.pid"
  grep -q "^setup: stopped by SIGINT (Ctrl-C) while .*building SDL 3.2.10 from Debian 13's source.*; nothing failed\.$" \
    "$SCRATCH/builds-stopped.out" || fail builds-stopped "the output does not say that SDL's build was stopped"
  refute builds-stopped "FAILED"
  ended "$SCRATCH/stopped.pid" || fail builds-stopped "SDL's build still runs"

  # SDL's build fails while fmt's is still at work: the same.
  run_case sdl-fails 1 STAND_IN_FAIL_libsdl3="$SCRATCH/fmt.pid" STAND_IN_SLOW_fmtlib="$SCRATCH/fmt.pid"
  expect sdl-fails "setup: FAILED: building SDL 3.2.10 from Debian 13's source" "the stand-in for libsdl3 fails as asked"
  [ "$ELAPSED" -lt 120 ] || fail sdl-fails "took $ELAPSED s: it waited for fmt's build"
  ended "$SCRATCH/fmt.pid" || fail sdl-fails "fmt's build still runs"

  # Debian 13 serving another version of a source, even a patch level
  # apart, is refused by name, and the library is not installed.
  rm "$pool"/fmtlib_*
  source_package "$pool" fmtlib 10.1.2+ds1 fmt
  run_case another-version 1
  expect another-version "setup: Debian 13 serves fmtlib 10.1.2 (fmtlib_10.1.2+ds1.dsc), not 10.1.1" \
    "setup: what to do: the version in scripts/setup.sh names what the project was tested with"
  refute another-version "check that this machine reaches"
  [ ! -e "$SCRATCH/prefix/include/fmt/fmt.h" ] || fail another-version "installed fmt 10.1.2"
}

"$MODE"
[ -z "${SHOW_CASES:-}" ] || for name in "${CASES[@]}"; do echo "---- output of [$name]"; cat "$SCRATCH/$name.out"; done

if [ "$FAILED" -ne 0 ]; then
  for name in "${CASES[@]}"; do echo "---- output of [$name]"; cat "$SCRATCH/$name.out"; done
  exit 1
fi
echo "every case said what it did, and why"
