#!/usr/bin/env bash
# Builds wipeguard and runs it under Wine, showing its trace lines as they
# come (through tools/trace_reader.exe, each line with the ms since start).
#
#   scripts/run.sh [program arguments...]     e.g. scripts/run.sh -t 5
#
# Runs in a lane from scripts/lanes.sh (the set build/run-lane), made as the
# tests' lanes are: on the X display in $DISPLAY when there is one that
# answers; otherwise on a virtual one (Xvfb, 1920x1080), which it says, and
# then it saves a screenshot taken about 1.5 s after the start to
# build/run-screenshot.png. The lane's Wine prefix is a fresh copy of the
# lanes' template each time, so every run starts with no stored setting.
# Exits with the program's exit code and stops whatever it started.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
build=$repo/build
shot=$build/run-screenshot.png
lanes_sh=$repo/scripts/lanes.sh

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" --target wipeguard trace_reader probe >/dev/null

run_pid=
cleanup() {
    if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
        kill "$run_pid" 2>/dev/null || true
    fi
    bash "$lanes_sh" stop "$build" run-lane
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

layout=mon1
virtual=1
if [ -n "${DISPLAY:-}" ] && timeout 10 xdpyinfo >/dev/null 2>&1; then
    layout=host
    virtual=0
fi
# Whatever a run that was killed left behind, then this run's lane.
bash "$lanes_sh" stop "$build" run-lane
display='' prefix=''
read -r _ display prefix _ < <(bash "$lanes_sh" add "$build" run-lane "run:$layout") || true
if [ -z "$prefix" ]; then
    echo "run: the lane did not come up" >&2
    exit 1
fi
export DISPLAY=$display WINEPREFIX=$prefix WINEDEBUG=-all
if [ $virtual -eq 1 ]; then
    echo "run: no usable X display; started a virtual one, $DISPLAY (1920x1080)" >&2
fi

program='Z:'${build//\//\\}'\wipeguard.exe'
wine "$build/tools/trace_reader.exe" -m "$program" "$@" </dev/null &
run_pid=$!

if [ $virtual -eq 1 ]; then
    sleep 1.5
    if kill -0 "$run_pid" 2>/dev/null &&
        timeout 20 import -window root -display "$DISPLAY" "$shot" 2>/dev/null; then
        echo "run: screenshot of the virtual display: $shot" >&2
    else
        echo "run: no screenshot (the program had ended, or import failed)" >&2
    fi
fi

set +e
wait "$run_pid"
status=$?
set -e
run_pid=
exit $status
