#!/usr/bin/env bash
# Builds wipeguard and runs it under Wine, showing its trace lines as they
# come (through tools/trace_reader.exe, each line with the ms since start).
#
#   scripts/run.sh [program arguments...]     e.g. scripts/run.sh -t 5
#
# Uses the X display in $DISPLAY when there is one that answers; otherwise it
# starts a virtual one (Xvfb, 1920x1080), says so, and saves a screenshot
# taken about 1.5 s after the start to build/run-screenshot.png. The Wine
# prefix is build/run-prefix (made on first use). Exits with the program's
# exit code and stops whatever it started.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
build=$repo/build
prefix=$build/run-prefix
shot=$build/run-screenshot.png

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" --target wipeguard trace_reader >/dev/null

export WINEPREFIX=$prefix WINEDEBUG=-all

xvfb_pid=
run_pid=
server_started=0
cleanup() {
    if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
        kill "$run_pid" 2>/dev/null || true
    fi
    if [ $server_started -eq 1 ]; then
        timeout 20 wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

virtual=0
if [ -z "${DISPLAY:-}" ] || ! timeout 10 xdpyinfo >/dev/null 2>&1; then
    fdfile=$(mktemp)
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$fdfile" \
        </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$fdfile" ] && break
        sleep 0.1
    done
    if [ ! -s "$fdfile" ]; then
        echo "run: no X display, and Xvfb did not start" >&2
        exit 1
    fi
    export DISPLAY=:$(tr -d '\n' <"$fdfile")
    rm -f "$fdfile"
    virtual=1
    echo "run: no usable X display; started a virtual one, $DISPLAY (1920x1080)" >&2
fi

if [ ! -f "$prefix/.run-prefix-ready" ]; then
    echo "run: making the Wine prefix $prefix (about 20 s, once)" >&2
    rm -rf "$prefix"
    WINEDLLOVERRIDES="mscoree,mshtml=" timeout 180 wine wineboot -i </dev/null >/dev/null 2>&1
    # Without a window manager Wine waits about 2 s whenever a window goes.
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
        </dev/null >/dev/null 2>&1
    timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
    touch "$prefix/.run-prefix-ready"
fi

# A server of our own, started before anything else so that it learns this
# display's monitors; its streams closed so that Wine's services do not hold
# the terminal.
if ! timeout 30 wineserver -p </dev/null >/dev/null 2>&1; then
    echo "run: a Wine server already runs for $prefix; using it" >&2
else
    server_started=1
fi
timeout 120 wine wineboot </dev/null >/dev/null 2>&1 || true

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
