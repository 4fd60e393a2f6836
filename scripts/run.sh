#!/usr/bin/env bash
# Sets up the machine when needed, builds brackwind and starts it. Arguments
# are handed to the program (try --help).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
bash scripts/setup.sh >&2
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/brackwind-ccache}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target brackwind >&2
exec build/brackwind "$@"
