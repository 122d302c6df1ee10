#!/usr/bin/env bash
# Makes the release, both from one release build:
#   BUILD_DIR/wipeguard-<version>-win32.zip   unpack and run
#   BUILD_DIR/wipeguard-<version>-win32.msi   per-user Windows Installer package
# each holding wipeguard.exe, trace_reader.exe, README.txt and LICENSE.
# Prints the two paths, the zip's first, one a line.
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
cmake --build "$build" --target msi >/dev/null
name=wipeguard-$(sed -n 's/^project(wipeguard VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")-win32
echo "$build/$name.zip"
echo "$build/$name.msi"
