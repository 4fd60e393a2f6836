#!/usr/bin/env bash
# Installs everything brackwind needs to build and test on Debian 12.
# Safe to run again: packages already present are skipped by apt, and the
# libraries built from Debian 13 sources are rebuilt only when the stamp in
# the prefix does not name the wanted versions.
set -euo pipefail

PREFIX=${BRACKWIND_DEPS:-/opt/brackwind-deps}
SDL3_VERSION=3.2.10
FMT_VERSION=10.1.1
MESHOPT_VERSION=0.22
ARGPARSE_VERSION=3.2
STAMP_WANTED="sdl3=${SDL3_VERSION} fmt=${FMT_VERSION} meshoptimizer=${MESHOPT_VERSION} argparse=${ARGPARSE_VERSION} layout=1"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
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
)
# The machine image may bring its own Node.js; Debian's is the fallback.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

log() { printf 'setup: %s\n' "$*"; }

apt_retry() {
  # The archive is sometimes mid-sync: one retry, and errors on index files
  # we do not need (Contents) are harmless.
  $SUDO apt-get "$@" || { sleep 5; $SUDO apt-get "$@"; }
}

missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null | awk '$NF == "installed" {print $1}' | sed 's/:.*//' | sort -u)
  printf '%s\n' "${APT_PACKAGES[@]}" | sort -u | comm -23 - <(printf '%s\n' "$installed")
}

# --- Debian 13 as a source of a few packages, never installed from by itself
ensure_trixie_source() {
  local list=/etc/apt/sources.list.d/brackwind-trixie.sources
  local pref=/etc/apt/preferences.d/brackwind-trixie
  local changed=0
  if [ ! -f "$list" ]; then
    $SUDO tee "$list" >/dev/null <<'SRC'
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    changed=1
  fi
  if [ ! -f "$pref" ]; then
    $SUDO tee "$pref" >/dev/null <<'PREF'
Package: *
Pin: release n=trixie
Pin-Priority: -1
PREF
    changed=1
  fi
  if [ "$changed" = 1 ] || [ ! -f /var/lib/apt/lists/.brackwind-updated ]; then
    apt_retry update || true
    $SUDO touch /var/lib/apt/lists/.brackwind-updated
  fi
}

# --- apt packages
MISSING=$(missing_packages)
if [ -n "$MISSING" ]; then
  ensure_trixie_source
  log "installing: $(echo $MISSING | tr '\n' ' ')"
  # shellcheck disable=SC2086
  # Package lists may be stale on a machine that was set up before: refresh
  # them once when the install fails.
  $SUDO apt-get install -y --no-install-recommends $MISSING || {
    apt_retry update || true
    apt_retry install -y --no-install-recommends $MISSING
  }
fi

# --- the glTF validator (npm), kept inside the tree's tools folder
NODE_TOOLS="$PREFIX/node"
if [ ! -f "$NODE_TOOLS/node_modules/gltf-validator/package.json" ]; then
  log "installing the glTF validator"
  $SUDO mkdir -p "$NODE_TOOLS"
  (cd "$NODE_TOOLS" && { [ -f package.json ] || $SUDO npm init -y >/dev/null; } && $SUDO npm install --no-audit --no-fund gltf-validator@2.0.0-dev.3.10 >/dev/null)
fi

# --- XM modules made by others, which the player's reference test plays;
# copied into the prefix, where the test reads them
XM_MODULES="$PREFIX/share/xm-modules"
XM_WANTED=$(dpkg -L heroes-sound-tracks | grep -c '\.xm$' || true)
XM_HAVE=$(find "$XM_MODULES" -maxdepth 1 -name '*.xm' 2>/dev/null | wc -l)
if [ "$XM_WANTED" -eq 0 ]; then
  echo "setup: heroes-sound-tracks installed no XM modules" >&2
  exit 1
elif [ "$XM_HAVE" -ne "$XM_WANTED" ]; then
  log "copying $XM_WANTED XM modules into $XM_MODULES"
  $SUDO rm -rf "$XM_MODULES"
  $SUDO mkdir -p "$XM_MODULES"
  dpkg -L heroes-sound-tracks | grep '\.xm$' | while read -r module; do $SUDO cp "$module" "$XM_MODULES/"; done
fi

# --- libraries built from Debian 13 sources into one prefix
if [ -f "$PREFIX/.stamp" ] && [ "$(cat "$PREFIX/.stamp")" = "$STAMP_WANTED" ]; then
  log "dependencies in $PREFIX are current"
  exit 0
fi

ensure_trixie_source
WORK=$(mktemp -d /tmp/brackwind-deps.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
$SUDO mkdir -p "$PREFIX"
JOBS=${BRACKWIND_JOBS:-$(nproc)}

fetch_source() { # name version -> prints the unpacked directory
  local name=$1 version=$2
  (cd "$WORK" && { apt-get source --download-only "$name/trixie" >/dev/null 2>&1 || { sleep 5; apt-get source --download-only "$name/trixie" >/dev/null; }; })
  local dsc
  dsc=$(ls "$WORK"/"${name}"_*.dsc | head -n 1)
  # A stable point release may move the patch level; the minor version must hold.
  case "$dsc" in
    *"_${version}"*) ;;
    *"_${version%.*}."*) echo "setup: note: trixie's $name is $(basename "$dsc"), not $version" >&2 ;;
    *) echo "setup: trixie's $name is not version $version ($dsc)" >&2; exit 1 ;;
  esac
  (cd "$WORK" && dpkg-source --no-check -x "$dsc" "$WORK/src-$name" >/dev/null)
  echo "$WORK/src-$name"
}

cmake_install() { # source-dir build-dir extra-args...
  local src=$1 build=$2; shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib "$@" >/dev/null
  cmake --build "$build" -j "$JOBS" >/dev/null
  $SUDO cmake --install "$build" >/dev/null
}

log "building SDL ${SDL3_VERSION}"
src=$(fetch_source libsdl3 "$SDL3_VERSION")
cmake_install "$src" "$WORK/build-sdl3" -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_TEST_LIBRARY=OFF \
  -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_INSTALL_DOCS=OFF

log "building fmt ${FMT_VERSION}"
src=$(fetch_source fmtlib "$FMT_VERSION")
cmake_install "$src" "$WORK/build-fmt" -DFMT_TEST=OFF -DFMT_DOC=OFF -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON

log "building meshoptimizer ${MESHOPT_VERSION}"
src=$(fetch_source meshoptimizer "$MESHOPT_VERSION")
cmake_install "$src" "$WORK/build-meshopt" -DMESHOPT_BUILD_SHARED_LIBS=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON

log "unpacking argparse ${ARGPARSE_VERSION}"
(cd "$WORK" && { apt-get download "libargparse-dev/trixie" >/dev/null 2>&1 || { sleep 5; apt-get download "libargparse-dev/trixie" >/dev/null; }; })
deb=$(ls "$WORK"/libargparse-dev_*.deb | head -n 1)
case "$deb" in *"_${ARGPARSE_VERSION}"*) ;; *) echo "setup: trixie's libargparse-dev is not version $ARGPARSE_VERSION ($deb)" >&2; exit 1 ;; esac
dpkg -x "$deb" "$WORK/argparse"
$SUDO mkdir -p "$PREFIX/include"
$SUDO cp -r "$WORK/argparse/usr/include/argparse" "$PREFIX/include/"

echo "$STAMP_WANTED" | $SUDO tee "$PREFIX/.stamp" >/dev/null
log "dependencies installed in $PREFIX"
