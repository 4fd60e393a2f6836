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
STAMP_WANTED="sdl3=${SDL3_VERSION} fmt=${FMT_VERSION} meshoptimizer=${MESHOPT_VERSION} argparse=${ARGPARSE_VERSION} layout=1"
export DEBIAN_FRONTEND=noninteractive

APT_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache dpkg-dev git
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
# The logs of this run's steps; removed when the run succeeds, kept (and
# named) when it fails.
LOG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/brackwind-setup-logs.XXXXXX")
REPORTED=0
SDL_STEP=
on_exit() {
  local status=$1
  # A step still running beside the one that failed is stopped with it.
  if [ -n "$SDL_STEP" ]; then
    kill -TERM -- "-$SDL_STEP" 2>/dev/null || true
    wait "$SDL_STEP" 2>/dev/null || true
  fi
  if [ "$status" -eq 0 ]; then
    rm -rf "$LOG_DIR"
  elif [ "$REPORTED" -eq 0 ]; then
    # Only a fault of this script itself reaches here: every step reports
    # its own failure.
    printf 'setup: stopped with status %s outside any step (a fault of scripts/setup.sh).\n' "$status" >&2
    printf 'setup: what to do: run "bash -x scripts/setup.sh" to see the command that failed, and report it with that output.\n' >&2
  fi
}
trap 'on_exit $?' EXIT

# run_step NAME ADVICE COMMAND...: runs COMMAND (a function or program) in a
# subshell with errexit in force, its output in a log of its own. On failure
# prints the step, its status, its output (the last 200 lines, with the whole
# log's place) and ADVICE, then ends the script.
run_step() {
  local name=$1 advice=$2; shift 2
  local logf
  logf="$LOG_DIR/$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '-').log"
  log "$name"
  local status=0 started=$SECONDS
  set +e
  ( set -e; "$@" ) >"$logf" 2>&1
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    # What each step costs, so that a slow set-up shows where (steps run
    # side by side, so each says which it is).
    log "  took $((SECONDS - started)) s: $name"
    return 0
  fi
  # Steps that run side by side may fail together: one report at a time.
  exec 8>>"$LOG_DIR/.reporting"
  flock 8
  {
    printf '\nsetup: FAILED: %s (status %s).\n' "$name" "$status"
    local why
    why=$(grep -E '^(setup|E): ' "$logf" | tail -n 3 || true)
    [ -n "$why" ] && printf 'setup: why:\n%s\n' "$why"
    printf 'setup: ---- output of this step (%s lines, whole log kept at %s) ----\n' "$(wc -l <"$logf")" "$logf"
    tail -n 200 "$logf"
    printf 'setup: ---- end of output ----\n'
    printf 'setup: what to do: %s\n' "$advice"
    printf 'setup: then run the same command again; the steps that finished are not repeated.\n'
  } >&2
  REPORTED=1
  exit 1
}

# Reports a failure found before any step runs, in the same words.
fail_now() {
  printf 'setup: FAILED: %s\nsetup: what to do: %s\n' "$1" "$2" >&2
  REPORTED=1
  exit 1
}

NETWORK_ADVICE="check that this machine reaches Debian's package archive (deb.debian.org) and that no other apt or dpkg run holds its lock"

# --- who may install ---------------------------------------------------------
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
case "$PREFIX" in /*) ;; *) fail_now "BRACKWIND_DEPS ($PREFIX) is not a full path." "set BRACKWIND_DEPS to a full path, or leave it unset for /opt/brackwind-deps." ;; esac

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
    "check that this machine reaches npm's registry (registry.npmjs.org) and that npm works (npm --version)." \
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
# The stamp names the versions; the files it stands for must be there too, so
# that a prefix whose files went is built again.
prefix_current() {
  [ -f "$PREFIX/.stamp" ] && [ "$(cat "$PREFIX/.stamp")" = "$STAMP_WANTED" ] &&
    [ -e "$PREFIX/lib/libSDL3.so" ] && [ -f "$PREFIX/lib/libfmt.a" ] &&
    [ -f "$PREFIX/lib/libmeshoptimizer.a" ] && [ -f "$PREFIX/include/argparse/argparse.hpp" ]
}
if prefix_current; then
  log "nothing to do: the libraries in $PREFIX are current"
  exit 0
fi

# Debian 13 as a source of a few packages, never installed from by itself:
# a source entry and a pin at -1 so that apt never picks a trixie package.
TRIXIE_LIST=/etc/apt/sources.list.d/brackwind-trixie.sources
TRIXIE_PREF=/etc/apt/preferences.d/brackwind-trixie
TRIXIE_LIST_TEXT='Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
TRIXIE_PREF_TEXT='Package: *
Pin: release n=trixie
Pin-Priority: -1'
trixie_sources_listed() {
  compgen -G "/var/lib/apt/lists/*_dists_trixie_main_source_Sources*" >/dev/null
}
add_trixie_sources() {
  local changed=0
  if [ "$(cat "$TRIXIE_LIST" 2>/dev/null)" != "$TRIXIE_LIST_TEXT" ]; then
    printf '%s\n' "$TRIXIE_LIST_TEXT" | $SUDO tee "$TRIXIE_LIST"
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
run_step "adding Debian 13's sources to apt (pinned so that nothing installs from them)" "$NETWORK_ADVICE." add_trixie_sources

# One work folder, at a fixed place so that the compiler cache knows the
# files of an earlier build; a lock keeps two set-ups out of each other's way.
WORK="${TMPDIR:-/tmp}/brackwind-deps-build-$(id -u)"
exec 9>"$WORK.lock"
flock 9
rm -rf "$WORK"
mkdir -p "$WORK"
trap 'status=$?; [ "$status" -eq 0 ] && rm -rf "$WORK"; on_exit "$status"' EXIT
JOBS=${BRACKWIND_JOBS:-$(nproc)}
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/brackwind-ccache}
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Fetches and unpacks trixie's source package NAME into $WORK/src-NAME; the
# index may have moved since the lists were fetched, so a failed download
# refreshes them once.
fetch_source() { # name version
  local name=$1 version=$2
  cd "$WORK"
  apt-get source --download-only "$name/trixie" || {
    echo "setup: note: the download of $name failed; refreshing the package lists and trying again"
    apt_update
    apt-get source --download-only "$name/trixie"
  }
  local dsc
  dsc=$(ls "$WORK"/"${name}"_*.dsc | head -n 1)
  # A stable point release may move the patch level; the minor version must hold.
  case "$dsc" in
    *"_${version}"*) ;;
    *"_${version%.*}."*) echo "setup: note: trixie's $name is $(basename "$dsc"), not $version" ;;
    *) echo "setup: trixie's $name is not version $version ($dsc)"; exit 1 ;;
  esac
  dpkg-source --no-check -x "$dsc" "$WORK/src-$name"
}

cmake_build() { # source-dir build-dir extra-args...
  local src=$1 build=$2; shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib "${LAUNCHER[@]}" "$@"
  cmake --build "$build" -j "$JOBS"
}
cmake_install() { # source-dir build-dir extra-args...
  cmake_build "$@"
  $PREFIX_SUDO cmake --install "$2"
}

build_sdl3() {
  fetch_source libsdl3 "$SDL3_VERSION"
  cmake_build "$WORK/src-libsdl3" "$WORK/build-sdl3" -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_TEST_LIBRARY=OFF -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_INSTALL_DOCS=OFF
}
install_sdl3() { $PREFIX_SUDO cmake --install "$WORK/build-sdl3"; }
build_fmt() {
  fetch_source fmtlib "$FMT_VERSION"
  cmake_install "$WORK/src-fmtlib" "$WORK/build-fmt" -DFMT_TEST=OFF -DFMT_DOC=OFF \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
}
build_meshoptimizer() {
  fetch_source meshoptimizer "$MESHOPT_VERSION"
  cmake_install "$WORK/src-meshoptimizer" "$WORK/build-meshopt" -DMESHOPT_BUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
}
unpack_argparse() {
  cd "$WORK"
  apt-get download "libargparse-dev/trixie" || {
    echo "setup: note: the download failed; refreshing the package lists and trying again"
    apt_update
    apt-get download "libargparse-dev/trixie"
  }
  local deb
  deb=$(ls "$WORK"/libargparse-dev_*.deb | head -n 1)
  case "$deb" in
    *"_${ARGPARSE_VERSION}"*) ;;
    *) echo "setup: trixie's libargparse-dev is not version $ARGPARSE_VERSION ($deb)"; exit 1 ;;
  esac
  dpkg -x "$deb" "$WORK/argparse"
  $PREFIX_SUDO mkdir -p "$PREFIX/include"
  $PREFIX_SUDO cp -r "$WORK/argparse/usr/include/argparse" "$PREFIX/include/"
}

BUILD_ADVICE="$NETWORK_ADVICE; if the download worked, the output above shows what the build lacked"
$PREFIX_SUDO mkdir -p "$PREFIX"
# SDL's build is most of the set-up's time, and its configure runs its
# hundreds of checks one at a time: the other libraries are built beside it,
# on the cores it leaves idle. It runs in a process group of its own, so
# that a failure of the steps beside it stops it too, and it only builds:
# its install, which may ask for sudo's password, is a step in the
# foreground once it is done.
set -m
( trap - EXIT; run_step "building SDL ${SDL3_VERSION} from Debian 13's source" "$BUILD_ADVICE." build_sdl3 ) &
SDL_STEP=$!
set +m
run_step "building fmt ${FMT_VERSION} from Debian 13's source into $PREFIX" "$BUILD_ADVICE." build_fmt
run_step "building meshoptimizer ${MESHOPT_VERSION} from Debian 13's source into $PREFIX" "$BUILD_ADVICE." build_meshoptimizer
run_step "unpacking argparse ${ARGPARSE_VERSION} from Debian 13's package into $PREFIX" "$NETWORK_ADVICE." unpack_argparse
# The SDL step reported its own failure.
wait "$SDL_STEP" || { REPORTED=1; SDL_STEP=; exit 1; }
SDL_STEP=
run_step "installing SDL ${SDL3_VERSION} into $PREFIX" "check that $PREFIX is writable and its disk is not full." install_sdl3

write_stamp() { echo "$STAMP_WANTED" | $PREFIX_SUDO tee "$PREFIX/.stamp"; prefix_current; }
run_step "recording the versions in $PREFIX/.stamp" "check that $PREFIX is writable and its disk is not full." write_stamp
log "dependencies installed in $PREFIX"
