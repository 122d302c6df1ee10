#!/usr/bin/env bash
# Benchmarks: installs what is missing, builds in build/, runs the chosen
# sections under Wine on an X display and a Wine prefix of their own
# (build/bench-prefix), and prints their figures.  Stops what it started.
#
#   scripts/bench.sh [SECTION...]      no section: all of them
#
# Sections:
#   timer   the interval timer slots: intervals of a 1000 ms slot, dropped
#           firings, error of a 10 s expiry (BENCH_TIMER_SECONDS, default 30;
#           BENCH_TIMER_EXPIRIES, default 3)
#
# A section is a pair of functions below, build_NAME (run before anything is
# started, so a broken build fails at once) and run_NAME, and its name in
# all_sections.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
prefix=$build/bench-prefix
all_sections=(timer)

usage() {
    echo "usage: scripts/bench.sh [${all_sections[*]}]..." >&2
    exit 2
}

sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=("${all_sections[@]}")
for s in "${sections[@]}"; do
    [[ " ${all_sections[*]} " == *" $s "* ]] || usage
done

# Builds the named targets; the build log is shown only when it fails.
build_targets() {
    local log=$build/bench-build.log
    if ! cmake --build "$build" -j"$(nproc)" --target "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "bench: building $* failed (is tests/bench added to tests/CMakeLists.txt?)" >&2
        return 1
    fi
}

build_timer() { build_targets timer_bench; }
run_timer() {
    local seconds=${BENCH_TIMER_SECONDS:-30} expiries=${BENCH_TIMER_EXPIRIES:-3}
    echo "== timer: interval timer slots =="
    # The run takes the longer of its seconds and the expiries (10 s each);
    # two minutes more cover Wine's start.
    local limit=$(( (seconds > expiries * 10 ? seconds : expiries * 10) + 120 ))
    timeout "$limit" wine "$build/tests/bench/timer_bench.exe" \
        --seconds "$seconds" --expiries "$expiries" </dev/null
}

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" >/dev/null
for s in "${sections[@]}"; do
    "build_$s"
done

# --- an X display and a Wine server of our own ---------------------------
xvfb_pid=
server_started=0
cleanup() {
    if [ $server_started -eq 1 ]; then
        timeout 30 wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server picks a free display number itself and writes it once it
# accepts connections.
display_file=$build/bench-display
rm -f "$display_file"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp \
    3>"$display_file" </dev/null >"$build/bench-xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do
    display=$(head -n 1 "$display_file" 2>/dev/null || true)
    [ -n "$display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$build/bench-xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$display" ] || { echo "bench: Xvfb did not start" >&2; exit 1; }

export DISPLAY=":$display" WINEPREFIX="$prefix" WINEDEBUG=-all
mkdir -p "$prefix"
# Stdio closed: Wine's background services would otherwise keep our pipes.
wineserver -p </dev/null >/dev/null 2>&1 &
server_started=1
if [ ! -f "$prefix/.bench-ready" ]; then
    timeout 180 wine wineboot -i </dev/null >/dev/null 2>&1
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
        </dev/null >/dev/null 2>&1
    touch "$prefix/.bench-ready"
else
    timeout 180 wine wineboot </dev/null >/dev/null 2>&1
fi

for s in "${sections[@]}"; do
    "run_$s"
done
