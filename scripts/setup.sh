#!/usr/bin/env bash
# Installs everything brackwind needs to build and test on Debian 12.
#
# Every step works on a machine that never ran this script: each looks at
# what is really there (the installed packages, the files in the prefix),
# never at a mark an earlier run left, so a half-finished earlier run is
# finished and a fresh machine is set up from nothing. A second run over a
# complete prefix does nothing and ends in seconds.
#
# Each step's output goes to a log of its own. When a step fails, the script
# says which step, why in words, prints that step's output and says what to
# do; it never ends with a failure status without such a line.
set -euo pipefail

PREFIX=${BRACKWIND_DEPS:-/opt/brackwind-deps}
SDL3_VERSION=3.2.10
FMT_VERSION=10.1.1
MESHOPT_VERSION=0.22
ARGPARSE_VERSION=3.2
GLTF_VALIDATOR_VERSION=2.0.0-dev.3.10
STAMP_WANTED="sdl3=${SDL3_VERSION} fmt=${FMT_VERSION} meshoptimizer=${MESHOPT_VERSION} argparse=${ARGPARSE_VERSION} layout=2"
export DEBIAN_FRONTEND=noninteractive

APT_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache dpkg-dev git mold
  clang-14 libclang-rt-14-dev
  # libraries used by the program
  nlohmann-json3-dev libflac-dev zlib1g-dev libbz2-dev libpng-dev libssl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # shaders
  glslang-tools spirv-cross spirv-tools
  # window and GPU tests
  xvfb xauth mesa-vulkan-drivers vulkan-validationlayers libvulkan-dev vulkan-tools
  # SDL3's build: X11, Wayland, Vulkan, ALSA, PulseAudio, PipeWire, udev, D-Bus
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev
  libxss-dev libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols
  libdecor-0-dev libegl-dev libgl-dev libgles-dev libdrm-dev libgbm-dev
  libasound2-dev libpulse-dev libpipewire-0.3-dev libudev-dev libdbus-1-dev
  # independent tools that tests check our output with
  pngcheck flac sox xorriso genisoimage bchunk libcdio-utils mame-tools
  gcc-mips-linux-gnu binutils-mips-linux-gnu gcc-mips64-linux-gnuabi64
  binutils-mips64-linux-gnuabi64 qemu-user
  xmp openmpt123 heroes-sound-tracks
  ccd2iso mdf2iso nrg2iso iat
  zip
  ffmpeg mingw-w64-tools binutils-mingw-w64-x86-64 curl openssl
  python3-pil
  python3
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  # the keys that sign Debian 13's sources, read below
  debian-archive-keyring
)
# The machine image may bring its own Node.js; Debian's is the fallback.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

log() { printf 'setup: %s\n' "$*"; }

# --- reporting a failed step ------------------------------------------------
REPORTED=0
# The builds that run side by side, each a process group of its own.
BACKGROUND=()
# The work folder of the libraries' builds, once made; removed when the run
# succeeds, kept for a look when it fails (the next run starts it afresh).
WORK=
LOG_DIR=
# The command that failed, for a failure outside any step.
LAST_COMMAND=
LAST_LINE=
set -E
trap 'LAST_COMMAND=$BASH_COMMAND LAST_LINE=$LINENO' ERR

stop_background() {
  local pid
  for pid in "${BACKGROUND[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${BACKGROUND[@]}"; do wait "$pid" 2>/dev/null || true; done
  BACKGROUND=()
}
on_exit() {
  local status=$1
  # A step still running beside the one that failed is stopped with it.
  stop_background
  if [ "$status" -eq 0 ]; then
    [ -z "$LOG_DIR" ] || rm -rf "$LOG_DIR"
    [ -z "$WORK" ] || rm -rf "$WORK"
  elif [ "$REPORTED" -eq 0 ]; then
    # Every step reports its own failure, and every command outside the
    # steps that touches the machine says what it could not do: what
    # reaches here is told by the command that failed.
    printf 'setup: FAILED outside any step: %s (scripts/setup.sh, line %s) ended with status %s.\n' \
      "${LAST_COMMAND:-a command}" "${LAST_LINE:-?}" "$status" >&2
    printf 'setup: what to do: the lines above say what it met; if they name no folder or disk of yours, run "bash -x scripts/setup.sh" and report its output.\n' >&2
  fi
}
trap 'on_exit $?' EXIT

# Reports a failure found outside the steps, in the same words.
fail_now() {
  printf 'setup: FAILED: %s\nsetup: what to do: %s\n' "$1" "$2" >&2
  REPORTED=1
  exit 1
}

# The logs of this run's steps; removed when the run succeeds, kept (and
# named) when it fails.
TMP_ROOT=${TMPDIR:-/tmp}
if ! made=$(mktemp -d "$TMP_ROOT/brackwind-setup-logs.XXXXXX" 2>&1); then
  fail_now "making a folder for the steps' logs in the temporary folder $TMP_ROOT: $made" \
    "make room on $TMP_ROOT's disk or make it writable, or set TMPDIR to a folder that is."
fi
LOG_DIR=$made

# Ctrl-C or a termination is no failure of a step: the run says where it
# was stopped, and a rerun goes on from there.
interrupted() { # signal-name number
  trap - INT TERM
  REPORTED=1
  local running
  running=$(cat "$LOG_DIR"/*.running 2>/dev/null | paste -sd ';' | sed 's/;/; /g' || true)
  printf '\nsetup: stopped by %s%s; nothing failed.\n' "$1" "${running:+ while $running}" >&2
  printf 'setup: run the same command again to go on; the steps that finished are not repeated.\n' >&2
  exit $((128 + $2))
}
trap 'interrupted "SIGINT (Ctrl-C)" 2' INT
trap 'interrupted SIGTERM 15' TERM

# run_step NAME ADVICE COMMAND...: runs COMMAND (a function or program) in a
# subshell with errexit in force, its output in a log of its own. On failure
# prints the step, its status, its output (the last 200 lines, with the whole
# log's place) and what to do (ADVICE, or the step's own "setup: what to
# do:" line where it found the cause itself), then ends the script.
run_step() {
  local name=$1 advice=$2; shift 2
  local slug logf
  slug=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '-' | cut -c1-120)
  logf="$LOG_DIR/$slug.log"
  log "$name"
  printf '%s\n' "$name" >"$LOG_DIR/$slug.running"
  local status=0 started=$SECONDS
  set +e
  ( set -e; "$@" ) >"$logf" 2>&1 </dev/null
  status=$?
  set -e
  rm -f "$LOG_DIR/$slug.running"
  if [ "$status" -eq 0 ]; then
    # What each step costs, so that a slow set-up shows where (steps run
    # side by side, so each says which it is).
    log "  took $((SECONDS - started)) s: $name"
    return 0
  fi
  # A step ended by Ctrl-C (or killed with the run) did not fail.
  if [ "$status" -eq 130 ] || [ "$status" -eq 143 ]; then
    printf '%s\n' "$name" >"$LOG_DIR/$slug.running"
    if [ "$status" -eq 130 ]; then interrupted "SIGINT (Ctrl-C)" 2; fi
    interrupted SIGTERM 15
  fi
  local own
  own=$(sed -n 's/^setup: what to do: //p' "$logf" | tail -n 1)
  [ -z "$own" ] || advice=$own
  # Steps that run side by side may fail together: one report at a time,
  # each whole (the run's end, which stops the other steps, waits for it).
  trap '' TERM
  exec 8>>"$LOG_DIR/.reporting"
  flock 8
  {
    printf '\nsetup: FAILED: %s (status %s).\n' "$name" "$status"
    local why
    why=$(grep -E '^(setup|E): ' "$logf" | grep -v '^setup: what to do: ' | tail -n 3 || true)
    [ -n "$why" ] && printf 'setup: why:\n%s\n' "$why"
    printf 'setup: ---- output of this step (%s lines, whole log kept at %s) ----\n' "$(wc -l <"$logf")" "$logf"
    tail -n 200 "$logf" | grep -v '^setup: what to do: ' || true
    printf 'setup: ---- end of output ----\n'
    printf 'setup: what to do: %s\n' "$advice"
    printf 'setup: then run the same command again; the steps that finished are not repeated.\n'
  } >&2
  REPORTED=1
  exit 1
}

# in_background COMMAND...: runs COMMAND (run_step calls) beside the
# script, in a process group of its own, so that the whole group, the
# compilers included, can be stopped at once.
in_background() {
  set -m
  ( trap - EXIT INT TERM ERR; "$@" ) &
  BACKGROUND+=("$!")
  set +m
}
# Waits for the steps that run side by side; the first that fails ends the
# set-up at once (on_exit stops the rest). Each reported its own failure.
wait_background() {
  local finished status pid rest
  while [ "${#BACKGROUND[@]}" -gt 0 ]; do
    status=0
    finished=
    wait -n -p finished "${BACKGROUND[@]}" || status=$?
    rest=()
    for pid in "${BACKGROUND[@]}"; do [ "$pid" = "$finished" ] || rest+=("$pid"); done
    BACKGROUND=("${rest[@]}")
    if [ "$status" -ne 0 ]; then
      REPORTED=1
      exit 1
    fi
  done
}

NETWORK_ADVICE="check that this machine reaches Debian's package archive (through the mirror its apt sources name, in /etc/apt/sources.list.d and /etc/apt/sources.list) and that no other apt or dpkg run holds its lock"

# --- who may install ---------------------------------------------------------
case "$PREFIX" in /*) ;; *) fail_now "BRACKWIND_DEPS ($PREFIX) is not a full path." "set BRACKWIND_DEPS to a full path, or leave it unset for /opt/brackwind-deps." ;; esac
SUDO=
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || fail_now "installing needs root, and this user is not root and has no sudo." \
    "run this command as root, or install sudo and give this user the right to use it."
  SUDO=sudo
fi
# The prefix is written without sudo when this user can write it (a prefix
# in the user's own folders); /opt needs root.
PREFIX_SUDO=$SUDO
existing=$PREFIX
while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
if [ -w "$existing" ] && { [ ! -e "$PREFIX" ] || [ -w "$PREFIX" ]; }; then PREFIX_SUDO=; fi

# --- Debian's packages --------------------------------------------------------
missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null | awk '$NF == "installed" {print $1}' | sed 's/:.*//' | sort -u)
  printf '%s\n' "${APT_PACKAGES[@]}" | sort -u | comm -23 - <(printf '%s\n' "$installed")
}

apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=300 "$@"; }

# The package lists are refreshed when the install needs it: a fresh
# machine's lists may be empty or old. The archive is sometimes mid-sync, so
# an update is retried once, and its errors on index files we do not need
# (Contents) do not stop the step: the install that follows says whether
# what it needs was found.
apt_update() {
  apt_get update || { sleep 5; apt_get update; } || echo "setup: note: apt-get update reported errors; going on"
}

install_packages() {
  # shellcheck disable=SC2086
  if ! apt_get install -y --no-install-recommends $MISSING; then
    echo "setup: note: the install failed with the package lists as they were; refreshing them"
    apt_update
    # shellcheck disable=SC2086
    apt_get install -y --no-install-recommends $MISSING || {
      echo "setup: apt-get could not install: $(echo $MISSING)"
      exit 1
    }
  fi
  local still
  still=$(missing_packages)
  [ -z "$still" ] || { echo "setup: still not installed after apt-get: $(echo $still)"; exit 1; }
}

MISSING=$(missing_packages)
if [ -n "$MISSING" ]; then
  log "missing Debian packages: $(echo $MISSING)"
  run_step "installing Debian's packages" "$NETWORK_ADVICE." install_packages
fi

# --- the prefix itself ----------------------------------------------------------
make_prefix() { $PREFIX_SUDO mkdir -p "$PREFIX"; }
if [ ! -d "$PREFIX" ]; then
  run_step "making the prefix folder $PREFIX" \
    "BRACKWIND_DEPS must name a folder that can be made (no part of its path a file, its disk not full or read-only): mend that, or set BRACKWIND_DEPS to another full path." \
    make_prefix
fi

# --- the glTF validator (npm), kept in the prefix's node folder ---------------
NODE_TOOLS="$PREFIX/node"
validator_version() {
  node -e 'process.stdout.write(require(process.argv[1]).version)' \
    "$NODE_TOOLS/node_modules/gltf-validator/package.json" 2>/dev/null || true
}
install_validator() {
  $PREFIX_SUDO mkdir -p "$NODE_TOOLS"
  cd "$NODE_TOOLS"
  [ -f package.json ] || $PREFIX_SUDO npm init -y
  $PREFIX_SUDO npm install --no-audit --no-fund "gltf-validator@${GLTF_VALIDATOR_VERSION}"
  [ "$(validator_version)" = "$GLTF_VALIDATOR_VERSION" ] || {
    echo "setup: npm finished, but $NODE_TOOLS holds no gltf-validator $GLTF_VALIDATOR_VERSION"
    exit 1
  }
}
if [ "$(validator_version)" != "$GLTF_VALIDATOR_VERSION" ]; then
  run_step "installing the glTF validator from npm's registry" \
    "check that this machine reaches npm's registry (\"npm config get registry\" says which it uses) and that npm works (npm --version)." \
    install_validator
fi

# --- XM modules made by others, which the player's reference test plays;
# copied into the prefix, where the test reads them
XM_MODULES="$PREFIX/share/xm-modules"
xm_listed() { dpkg -L heroes-sound-tracks | grep '\.xm$' || true; }
xm_current() {
  local module
  while read -r module; do
    [ -n "$module" ] || continue
    cmp -s "$module" "$XM_MODULES/$(basename "$module")" || return 1
  done < <(xm_listed)
  return 0
}
copy_xm_modules() {
  local listed
  listed=$(xm_listed)
  [ -n "$listed" ] || { echo "setup: the package heroes-sound-tracks installed no XM modules"; exit 1; }
  $PREFIX_SUDO rm -rf "$XM_MODULES"
  $PREFIX_SUDO mkdir -p "$XM_MODULES"
  printf '%s\n' "$listed" | while read -r module; do $PREFIX_SUDO cp "$module" "$XM_MODULES/"; done
}
if [ -z "$(xm_listed)" ] || ! xm_current; then
  run_step "copying the reference XM modules into $XM_MODULES" \
    "reinstall the package that carries them (sudo apt-get install --reinstall heroes-sound-tracks)." \
    copy_xm_modules
fi

# --- libraries built from Debian 13 sources into one prefix -------------------
# Each library's install writes the list of every file it put in the prefix
# (its record, the version on its first line). A library is current when its
# record names the wanted version and every file listed is there: a prefix
# that lost a header, a CMake package file or a shared object is mended by
# building that library again, and only that one.
RECORDS="$PREFIX/share/brackwind-deps"
LIBRARIES=(sdl3 fmt meshoptimizer argparse)
declare -A VERSION=([sdl3]=$SDL3_VERSION [fmt]=$FMT_VERSION [meshoptimizer]=$MESHOPT_VERSION [argparse]=$ARGPARSE_VERSION)
declare -A TITLE=([sdl3]=SDL [fmt]=fmt [meshoptimizer]=meshoptimizer [argparse]=argparse)

# Prints why library NAME is not current (nothing when it is).
library_lacks() {
  local name=$1 record="$RECORDS/$1.files" file
  [ -f "$record" ] || { echo "no record of its install in $RECORDS"; return; }
  [ "$(head -n 1 "$record")" = "$name ${VERSION[$name]}" ] ||
    { echo "the prefix holds $(head -n 1 "$record"), not ${VERSION[$name]}"; return; }
  [ "$(wc -l <"$record")" -gt 1 ] || { echo "its record lists no file"; return; }
  while IFS= read -r file; do
    [ -e "$file" ] || { echo "$file is gone"; return; }
  done < <(tail -n +2 "$record")
}
TO_BUILD=()
for name in "${LIBRARIES[@]}"; do
  lacks=$(library_lacks "$name")
  if [ -n "$lacks" ]; then
    log "${TITLE[$name]} ${VERSION[$name]} is to be installed: $lacks"
    TO_BUILD+=("$name")
  fi
done
if [ "${#TO_BUILD[@]}" -eq 0 ] && [ "$(cat "$PREFIX/.stamp" 2>/dev/null)" = "$STAMP_WANTED" ]; then
  log "nothing to do: the libraries in $PREFIX are current"
  exit 0
fi

# Debian 13 as a source of a few packages, never installed from by itself:
# a source entry and a pin at -1 so that apt never picks a trixie package.
# The entry takes the mirror of the machine's own Debian sources, so that a
# machine behind a local mirror or proxy reaches Debian 13 the way it
# reaches Debian 12.
TRIXIE_LIST=/etc/apt/sources.list.d/brackwind-trixie.sources
TRIXIE_PREF=/etc/apt/preferences.d/brackwind-trixie
TRIXIE_PREF_TEXT='Package: *
Pin: release n=trixie
Pin-Priority: -1'
# The first address of an enabled binary source of this machine's own
# release's main suite (not its security or update suites), from the
# deb822 files and the one-line list.
debian_mirror() {
  local release file
  release=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-bookworm}")
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && [ "$file" != "$TRIXIE_LIST" ] || continue
    awk -v want="$release" '
      BEGIN { RS = ""; FS = "\n" }
      {
        uris = ""; suites = ""; types = ""; enabled = 1
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^[ \t]*#/) continue
          if (sub(/^URIs:[ \t]*/, "", line)) uris = line
          else if (sub(/^Suites:[ \t]*/, "", line)) suites = line
          else if (sub(/^Types:[ \t]*/, "", line)) types = line
          else if (sub(/^Enabled:[ \t]*/, "", line)) enabled = (line !~ /^no/)
        }
        n = split(suites, s, /[ \t]+/)
        for (j = 1; j <= n; j++)
          if (s[j] == want && enabled && types ~ /(^|[ \t])deb([ \t]|$)/) { split(uris, u, /[ \t]+/); print u[1]; exit }
      }' "$file"
  done
  [ -f /etc/apt/sources.list ] &&
    awk -v want="$release" '$1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == want) { print $i; exit }
      }' /etc/apt/sources.list
  return 0
}
add_trixie_sources() {
  local mirror changed=0
  mirror=$(debian_mirror | head -n 1)
  if [ -z "$mirror" ]; then
    echo "setup: no enabled apt source of this machine's Debian release was found in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list; Debian 13's sources take their mirror from it"
    echo "setup: what to do: add this machine's Debian source to apt (as its installer does), then run the set-up again."
    exit 1
  fi
  local text="Types: deb deb-src
URIs: $mirror
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  if [ "$(cat "$TRIXIE_LIST" 2>/dev/null)" != "$text" ]; then
    printf '%s\n' "$text" | $SUDO tee "$TRIXIE_LIST"
    changed=1
  fi
  if [ "$(cat "$TRIXIE_PREF" 2>/dev/null)" != "$TRIXIE_PREF_TEXT" ]; then
    printf '%s\n' "$TRIXIE_PREF_TEXT" | $SUDO tee "$TRIXIE_PREF"
    changed=1
  fi
  if [ "$changed" = 1 ] || ! trixie_sources_listed; then
    apt_update
  fi
  trixie_sources_listed || { echo "setup: apt-get update did not fetch Debian 13's source index"; exit 1; }
}
trixie_sources_listed() {
  compgen -G "/var/lib/apt/lists/*_dists_trixie_main_source_Sources*" >/dev/null
}
run_step "adding Debian 13's sources to apt (pinned so that nothing installs from them)" "$NETWORK_ADVICE." add_trixie_sources

# One work folder, at a fixed place so that the compiler cache knows the
# files of an earlier build; a lock keeps two set-ups out of each other's
# way. What a failed run left there is removed first, and each step starts
# its own folders afresh besides.
WORK_AT="$TMP_ROOT/brackwind-deps-build-$(id -u)"
TMP_ADVICE="make room on $TMP_ROOT's disk or make it writable (or move aside what stands at that name), or set TMPDIR to a folder that is."
{ exec 9>"$WORK_AT.lock"; } 2>"$LOG_DIR/lock.err" ||
  fail_now "opening the set-up's lock $WORK_AT.lock in the temporary folder: $(sed 's/^.*: line [0-9]*: //' "$LOG_DIR/lock.err")" \
    "$TMP_ADVICE"
flock 9
made=$(rm -rf "$WORK_AT" 2>&1) ||
  fail_now "removing the work folder an earlier set-up left, $WORK_AT: $made" \
    "remove $WORK_AT by hand (as the user that made it), then run the same command again."
made=$(mkdir -p "$WORK_AT" 2>&1) ||
  fail_now "making the libraries' work folder $WORK_AT in the temporary folder: $made" "$TMP_ADVICE"
WORK=$WORK_AT
JOBS=${BRACKWIND_JOBS:-$(nproc)}
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/brackwind-ccache}
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The upstream version in a Debian file name NAME_VERSION[_ARCH].{dsc,deb}:
# without the Debian revision and a repack's suffix (+ds, +dfsg, ~).
upstream_version() { # file name
  local version
  version=$(basename "$1")
  version=${version%.*}
  version=${version#"$2"_}
  version=${version%%_*}
  version=${version#*:}
  version=${version%-*}
  printf '%s' "${version%%[+~]*}"
}
# The version brackwind is built and tested with, or a refusal that says so.
check_version() { # name file wanted
  local found
  found=$(upstream_version "$2" "$1")
  [ "$found" = "$3" ] && return 0
  echo "setup: Debian 13 serves $1 $found ($(basename "$2")), not $3, the version brackwind is built and tested with"
  echo "setup: what to do: the version in scripts/setup.sh names what the project was tested with; move it to $found (and the versions table of the engineering notes) only after the build and tests pass with it."
  exit 1
}

# Fetches and unpacks trixie's source package NAME into $WORK/src-NAME; the
# index may have moved since the lists were fetched, so a failed download
# refreshes them once.
fetch_source() { # name version
  local name=$1 version=$2 get="$WORK/get-$1"
  rm -rf "$get" "$WORK/src-$name"
  mkdir -p "$get"
  cd "$get"
  apt-get source --download-only "$name/trixie" || {
    echo "setup: note: the download of $name failed; refreshing the package lists and trying again"
    apt_update
    apt-get source --download-only "$name/trixie"
  }
  local dsc
  dsc=$(compgen -G "$get/${name}_*.dsc" | head -n 1 || true)
  [ -n "$dsc" ] || { echo "setup: apt-get source left no ${name}_*.dsc in $get"; exit 1; }
  check_version "$name" "$dsc" "$version"
  dpkg-source --no-check -x "$dsc" "$WORK/src-$name"
}

cmake_build() { # source-dir build-dir extra-args...
  local src=$1 build=$2; shift 2
  rm -rf "$build"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib "${LAUNCHER[@]}" "$@"
  cmake --build "$build" -j "$JOBS"
}

build_sdl3() {
  fetch_source libsdl3 "$SDL3_VERSION"
  cmake_build "$WORK/src-libsdl3" "$WORK/build-sdl3" -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_TEST_LIBRARY=OFF -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_INSTALL_DOCS=OFF
}
build_fmt() {
  fetch_source fmtlib "$FMT_VERSION"
  cmake_build "$WORK/src-fmtlib" "$WORK/build-fmt" -DFMT_TEST=OFF -DFMT_DOC=OFF \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
}
build_meshoptimizer() {
  fetch_source meshoptimizer "$MESHOPT_VERSION"
  cmake_build "$WORK/src-meshoptimizer" "$WORK/build-meshoptimizer" -DMESHOPT_BUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
}
build_argparse() {
  local get="$WORK/get-argparse"
  rm -rf "$get" "$WORK/build-argparse"
  mkdir -p "$get"
  cd "$get"
  apt-get download "libargparse-dev/trixie" || {
    echo "setup: note: the download failed; refreshing the package lists and trying again"
    apt_update
    apt-get download "libargparse-dev/trixie"
  }
  local deb
  deb=$(compgen -G "$get/libargparse-dev_*.deb" | head -n 1 || true)
  [ -n "$deb" ] || { echo "setup: apt-get download left no libargparse-dev_*.deb in $get"; exit 1; }
  check_version libargparse-dev "$deb" "$ARGPARSE_VERSION"
  dpkg -x "$deb" "$WORK/build-argparse"
  [ -f "$WORK/build-argparse/usr/include/argparse/argparse.hpp" ] ||
    { echo "setup: $(basename "$deb") holds no usr/include/argparse/argparse.hpp"; exit 1; }
}

# Installs a built library and then writes its record: a run stopped
# halfway leaves no record, so the next run installs it again.
record_files() { # name file-list
  { echo "$1 ${VERSION[$1]}"; sort -u "$2"; } | $PREFIX_SUDO tee "$RECORDS/$1.files.new" >/dev/null
  $PREFIX_SUDO mv "$RECORDS/$1.files.new" "$RECORDS/$1.files"
  [ -z "$(library_lacks "$1")" ] || { echo "setup: after its install, $1 $(library_lacks "$1")"; exit 1; }
}
install_library() { # name
  local name=$1
  $PREFIX_SUDO mkdir -p "$RECORDS"
  $PREFIX_SUDO rm -f "$RECORDS/$name.files"
  if [ "$name" = argparse ]; then
    $PREFIX_SUDO mkdir -p "$PREFIX/include"
    $PREFIX_SUDO cp -r "$WORK/build-argparse/usr/include/argparse" "$PREFIX/include/"
    (cd "$WORK/build-argparse/usr" && find include/argparse -type f) | sed "s#^#$PREFIX/#" >"$WORK/argparse.files"
    record_files argparse "$WORK/argparse.files"
  else
    $PREFIX_SUDO cmake --install "$WORK/build-$name"
    record_files "$name" "$WORK/build-$name/install_manifest.txt"
  fi
}

BUILD_ADVICE="$NETWORK_ADVICE; if the download worked, the output above shows what the build lacked"
step_title() { # name
  if [ "$1" = argparse ]; then
    printf 'unpacking argparse %s from Debian 13'"'"'s package' "${VERSION[argparse]}"
  else
    printf 'building %s %s from Debian 13'"'"'s source' "${TITLE[$1]}" "${VERSION[$1]}"
  fi
}
build_libraries() { # name...
  local name
  for name in "$@"; do run_step "$(step_title "$name")" "$BUILD_ADVICE." "build_$name"; done
}
# SDL's build is most of the set-up's time, and its configure runs its
# hundreds of checks one at a time: the other libraries are built beside it,
# on the cores it leaves idle. Each side runs in a process group of its
# own, and the first to fail ends the set-up at once, stopping the other.
# The builds only build: the installs, which may ask for sudo's password,
# follow in the foreground.
OTHERS=()
for name in "${TO_BUILD[@]}"; do
  if [ "$name" = sdl3 ]; then in_background build_libraries sdl3; else OTHERS+=("$name"); fi
done
[ "${#OTHERS[@]}" -eq 0 ] || in_background build_libraries "${OTHERS[@]}"
wait_background
for name in "${TO_BUILD[@]}"; do
  run_step "installing ${TITLE[$name]} ${VERSION[$name]} into $PREFIX" \
    "check that $PREFIX is writable and its disk is not full." install_library "$name"
done

write_stamp() {
  echo "$STAMP_WANTED" | $PREFIX_SUDO tee "$PREFIX/.stamp"
  local name
  for name in "${LIBRARIES[@]}"; do
    [ -z "$(library_lacks "$name")" ] || { echo "setup: $name $(library_lacks "$name")"; exit 1; }
  done
}
run_step "recording the versions in $PREFIX/.stamp" "check that $PREFIX is writable and its disk is not full." write_stamp
log "dependencies installed in $PREFIX"
