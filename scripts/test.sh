#!/usr/bin/env bash
# Builds wipeguard and runs all its tests: the unit tests (GoogleTest programs
# under Wine) and the end-to-end tests (the real program under Wine on virtual
# displays, one and three monitors).
#
#   scripts/test.sh [ctest arguments...]     e.g. scripts/test.sh -R foundation
#
# Installs what is missing (scripts/setup.sh), builds in build/, starts the
# lanes (scripts/lanes.sh: Xvfb displays, Wine prefixes, one wineserver each),
# runs ctest with them, stops everything it started, and exits with ctest's
# status. Needs no terminal and no display of its own.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
build=$repo/build

bash scripts/setup.sh

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The lanes come after the build: probe.exe checks their monitors and holds
# their desktops.
trap 'bash "$repo/scripts/lanes.sh" stop "$build"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash scripts/lanes.sh start "$build"

# The unit tests run wherever ctest runs them: give them their display and
# prefix (the e2e tests choose their own lane).
# shellcheck source=/dev/null
. "$build/lanes/unit.env"

set +e
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
    --resource-spec-file "$build/lanes/resources.json" --timeout 300 "$@"
status=$?
set -e
exit $status
