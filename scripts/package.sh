#!/usr/bin/env bash
# Makes the release package, build/package/wipeguard-<version>-win32.zip:
# wipeguard.exe, trace_reader.exe, README.md and LICENSE.
#
#   scripts/package.sh [BUILD_DIR]      (default build/package)
#
# A release build of its own, without the tests, so that it does not disturb
# the test command's build.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build/package}

bash "$repo/scripts/setup.sh"
cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack -G ZIP >/dev/null)
echo "$build/wipeguard-$(sed -n 's/^project(wipeguard VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")-win32.zip"
