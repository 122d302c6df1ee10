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
#   startup wipeguard.exe from its creation to its last covering window
#           shown, against the empty program (tests/bench/empty_app), one
#           and three monitors, no debugger attached (BENCH_STARTUP_RUNS
#           runs of each, default 21)
#   run     whole runs of wipeguard.exe, BENCH_RUN_SECONDS long (default
#           60): first the ticks and the expiry, timed by breakpoints in the
#           real exe (one and three monitors side by side); then, side by
#           side, the CPU time on three monitors against the empty program
#           drawing the same number of bare blits, and peak memory against
#           the empty program (one and three monitors)
#   paint   one paint_screen against one bare StretchDIBits, in process, at
#           1920x1080 and 3840x2160 (BENCH_PAINT_CALLS calls, default 200)
#
# The sections after timer run in lanes of their own: an Xvfb display (one
# 1920x1080 monitor, three Xinerama monitors of 1280x1024, 800x600 and
# 640x480, or one 3840x2160) with a Wine prefix and server each, copied from
# templates in build/bench-lanes that are made once per Wine version.  Logs
# of every run go to build/bench-logs; docs/benchmarks.md says what each
# figure means.  A quick check, about a minute and a half:
#   BENCH_STARTUP_RUNS=3 BENCH_RUN_SECONDS=10 BENCH_TIMER_SECONDS=10 \
#       BENCH_TIMER_EXPIRIES=1 scripts/bench.sh
#
# A section is a pair of functions below, build_NAME (run before anything is
# started, so a broken build fails at once) and run_NAME, and its name in
# all_sections.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
prefix=$build/bench-prefix
all_sections=(timer startup run paint)
lanes_dir=$build/bench-lanes
logs=$build/bench-logs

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

build_startup() { build_targets wipeguard empty_app startup_bench probe; }
run_startup() {
    local runs=${BENCH_STARTUP_RUNS:-21} kind
    echo "== startup: creation to the last covering window shown (no debugger) =="
    lanes_up mon1:mon1 mon3:mon3
    local empty wg
    empty=$(win_path "$build/tests/bench/empty_app.exe")
    wg=$(win_path "$build/wipeguard.exe")
    for kind in mon1 mon3; do
        # They take turns in one lane; each run of wipeguard lasts a second.
        # On three monitors the empty program with one window per monitor
        # runs too: what the windows alone cost.
        local -a programs=(1 "$empty" 1 "$wg -t 1")
        [ $kind = mon3 ] && programs=(1 "$empty" 3 "$wg -t 1" 3 "$empty --windows 3")
        in_lane $kind timeout $((runs * 9 + 60)) wine "$build/tests/bench/startup_bench.exe" \
            --runs "$runs" "${programs[@]}" </dev/null >"$logs/startup-$kind.log" 2>&1 || {
            cat "$logs/startup-$kind.log" >&2
            return 1
        }
        tr -d '\r' <"$logs/startup-$kind.log" | grep '^startup:' | sed "s/^startup:/startup $kind:/"
    done
    echo "  (ratio: median over the empty program's; target at most 1.2)"
}

# wait_all PID...: 0 when every one of them ended with 0.
wait_all() {
    local pid failed=0
    for pid in "$@"; do wait "$pid" || failed=1; done
    [ $failed -eq 0 ] || echo "bench: a run failed; see $logs" >&2
    return $failed
}

build_run() { build_targets wipeguard trace_reader break_reader empty_app paint_bench probe; }
run_run() {
    local seconds=${BENCH_RUN_SECONDS:-60}
    local limit=$((seconds + 90))
    echo "== run: whole ${seconds} s runs (ticks and expiry; then CPU and memory side by side) =="
    # The CPU run and its yardstick each have a three-monitor lane of their
    # own, so that neither waits for the other's X server or Wine server.
    lanes_up mon1:mon1 mon3:mon3 cost:mon3 yard:mon3
    local -a points blits=()
    mapfile -t points < <(python3 "$root/tests/bench/bench_tool.py" breakpoints \
        "$build/wipeguard.exe" "$root/src")
    [ ${#points[@]} -gt 0 ] || return 1
    # Where paint_screen puts the picture on each monitor of the layout.
    local line
    while read -r line; do
        line=${line%$'\r'}
        [[ $line == blit\ * ]] && blits+=(--blit "${line#blit }")
    done < <(in_lane yard timeout 60 wine "$build/tests/bench/paint_bench.exe" --layouts </dev/null)
    [ ${#blits[@]} -gt 0 ] || { echo "bench: no blit places from paint_bench" >&2; return 1; }
    local reader=$build/tools/trace_reader.exe wg=$build/wipeguard.exe
    local breaker=$build/tests/bench/break_reader.exe
    local empty=$build/tests/bench/empty_app.exe
    # First the two timed runs, alone in their lanes and without -s, so that
    # nothing of ours but their own breakpoints competes with their timer.
    local -a pids=()
    local kind
    for kind in mon1 mon3; do
        in_lane $kind timeout $limit wine "$breaker" "${points[@]}" "$wg" -t "$seconds" \
            </dev/null >"$logs/time-$kind.log" 2>&1 &
        pids+=($!)
    done
    wait_all "${pids[@]}" || return 1
    local tool=$root/tests/bench/bench_tool.py
    python3 "$tool" ticks mon1 $((seconds * 1000)) "$logs/time-mon1.log"
    python3 "$tool" ticks mon3 $((seconds * 1000)) "$logs/time-mon3.log"
    # Then CPU and memory: wipeguard and each yardstick side by side, the
    # CPU pair in lanes of their own.
    pids=()
    in_lane cost timeout $limit wine "$reader" -s "$wg" -t "$seconds" \
        </dev/null >"$logs/cost-wipeguard.log" 2>&1 &
    pids+=($!)
    in_lane yard timeout $limit wine "$reader" -s "$empty" --seconds "$seconds" \
        --picture "$(win_path "$root/res/splash.bmp")" "${blits[@]}" \
        </dev/null >"$logs/cost-yardstick.log" 2>&1 &
    pids+=($!)
    in_lane mon1 timeout $limit wine "$reader" -s "$wg" -t "$seconds" \
        </dev/null >"$logs/memory-mon1.log" 2>&1 &
    pids+=($!)
    for kind in mon1 mon3; do
        in_lane $kind timeout $limit wine "$reader" -s "$empty" --seconds "$seconds" \
            </dev/null >"$logs/empty-$kind.log" 2>&1 &
        pids+=($!)
    done
    in_lane mon3 timeout $limit wine "$reader" -s "$empty" --windows 3 --seconds "$seconds" \
        </dev/null >"$logs/empty3-mon3.log" 2>&1 &
    pids+=($!)
    wait_all "${pids[@]}" || return 1
    # The picture as the program carries it: the file less its 14-byte header.
    local picture=$(($(stat -c %s "$root/res/splash.bmp") - 14))
    python3 "$tool" cost "$logs/cost-wipeguard.log" "$logs/cost-yardstick.log" \
        "$logs/empty-mon3.log" $((seconds * ${#blits[@]} / 2))
    python3 "$tool" memory mon1 "$logs/memory-mon1.log" "$logs/empty-mon1.log" \
        "$picture"
    python3 "$tool" memory mon3 "$logs/cost-wipeguard.log" "$logs/empty-mon3.log" \
        "$picture"
    # For reference: what one window per monitor costs any program, and
    # what holding the picture and blitting it does.
    python3 "$tool" memory "mon3, reference: empty program with 3 windows" \
        "$logs/empty3-mon3.log" "$logs/empty-mon3.log" "$picture" reference
    python3 "$tool" memory "mon3, reference: empty program holding the picture, blitting" \
        "$logs/cost-yardstick.log" "$logs/empty-mon3.log" "$picture" reference
}

build_paint() { build_targets paint_bench probe; }
run_paint() {
    echo "== paint: one repaint against one bare stretch, in process =="
    lanes_up uhd:uhd
    in_lane uhd timeout 300 wine "$build/tests/bench/paint_bench.exe" \
        --calls "${BENCH_PAINT_CALLS:-200}" </dev/null | tr -d '\r'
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
lane_xvfb_pids=()
lane_prefixes=()
cleanup() {
    local p
    local -a stops=()
    for p in "${lane_prefixes[@]}"; do
        WINEPREFIX=$p timeout 30 wineserver -k </dev/null >/dev/null 2>&1 &
        stops+=($!)
    done
    for p in "${stops[@]}"; do wait "$p" || true; done
    for p in "${lane_xvfb_pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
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

# --- lanes for the sections that need a monitor layout of their own -------

# A Windows path for a file here: Wine's Z: drive is the Unix root.
win_path() { local p=$1; echo "Z:${p//\//\\}"; }

declare -A lane_display lane_prefix

# in_lane NAME COMMAND...: runs the command with the lane's display and prefix.
in_lane() {
    local name=$1
    shift
    DISPLAY=${lane_display[$name]} WINEPREFIX=${lane_prefix[$name]} "$@"
}

# The two templates (windows unmanaged; the mon3 one reads the monitors from
# Xinerama), made once per Wine version with the bench display.
make_lane_templates() {
    local stamp
    stamp="$(wine --version) wg-bench-1"
    [ "$(cat "$lanes_dir/template/.stamp" 2>/dev/null)" = "$stamp" ] &&
        [ "$(cat "$lanes_dir/template-mon3/.stamp" 2>/dev/null)" = "$stamp" ] && return 0
    echo "bench: making the lane templates (about 20 s, once)" >&2
    rm -rf "$lanes_dir/template" "$lanes_dir/template-mon3"
    mkdir -p "$lanes_dir"
    local t k v
    for t in template template-mon3; do
        WINEPREFIX=$lanes_dir/$t WINEDLLOVERRIDES="mscoree,mshtml=" timeout 180 \
            wine wineboot -i </dev/null >/dev/null 2>&1
        for k in Managed UseXRandR; do
            [ $k = UseXRandR ] && [ $t = template ] && continue
            WINEPREFIX=$lanes_dir/$t timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' \
                /v $k /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
        done
        WINEPREFIX=$lanes_dir/$t timeout 60 wineserver -w </dev/null >/dev/null 2>&1
        echo "$stamp" >"$lanes_dir/$t/.stamp"
    done
}

# A copy of a template; Wine never writes its own DLLs, so those are linked.
copy_prefix() {
    local src=$1 dst=$2 d
    rm -rf "$dst"
    mkdir -p "$dst"
    tar -C "$src" --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/syswow64 \
        -cf - . | tar -C "$dst" -xf -
    for d in system32 syswow64; do
        [ -d "$src/drive_c/windows/$d" ] && cp -al "$src/drive_c/windows/$d" "$dst/drive_c/windows/$d"
    done
    return 0
}

# boot_lane NAME: the lane's server, with its streams closed, then the
# desktop holder of the end-to-end tests: without one, Wine's desktop process
# ends between two programs and the next start pays a second for it.
boot_lane() {
    local name=$1 probe=$build/tests/e2e/probe.exe _
    in_lane "$name" timeout 30 wineserver -p </dev/null >/dev/null 2>&1
    in_lane "$name" timeout 120 wine wineboot </dev/null >/dev/null 2>&1
    in_lane "$name" setsid wine "$probe" hold </dev/null >/dev/null 2>&1 &
    for _ in $(seq 100); do
        in_lane "$name" timeout 20 wine "$probe" held </dev/null 2>/dev/null | grep -q true &&
            return 0
        sleep 0.1
    done
    echo "bench: lane $name has no desktop holder" >&2
    return 1
}

# lanes_up NAME:KIND...: starts the lanes that are not up yet, side by side.
# KIND: mon1 (1920x1080), mon3 (three Xinerama heads), uhd (3840x2160).
lanes_up() {
    local entry name kind
    local -a pids=()
    make_lane_templates
    mkdir -p "$lanes_dir"
    for entry in "$@"; do
        name=${entry%%:*}
        kind=${entry#*:}
        [ -n "${lane_display[$name]:-}" ] && continue
        local -a screens
        case $kind in
        mon1) screens=(-screen 0 1920x1080x24) ;;
        mon3) screens=(+xinerama -screen 0 1280x1024x24 -screen 1 800x600x24 -screen 2 640x480x24) ;;
        uhd) screens=(-screen 0 3840x2160x24) ;;
        esac
        local fdfile=$lanes_dir/$name.display
        rm -f "$fdfile"
        Xvfb -displayfd 3 -nolisten tcp "${screens[@]}" 3>"$fdfile" </dev/null \
            >"$lanes_dir/$name.xvfb.log" 2>&1 &
        lane_xvfb_pids+=($!)
        local _
        for _ in $(seq 100); do
            [ -s "$fdfile" ] && break
            sleep 0.1
        done
        [ -s "$fdfile" ] || { cat "$lanes_dir/$name.xvfb.log" >&2; return 1; }
        lane_display[$name]=:$(head -n 1 "$fdfile")
        lane_prefix[$name]=$lanes_dir/$name
        lane_prefixes+=("$lanes_dir/$name")
        local template=template
        [ "$kind" = mon3 ] && template=template-mon3
        ( copy_prefix "$lanes_dir/$template" "$lanes_dir/$name" && boot_lane "$name" ) &
        pids+=($!)
    done
    local pid
    for pid in "${pids[@]}"; do wait "$pid" || return 1; done
    return 0
}

mkdir -p "$logs"
echo "bench: $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo |
    sed 's/.*: //'); $(wine --version); load average $(cut -d' ' -f1-3 /proc/loadavg)"
for s in "${sections[@]}"; do
    "run_$s"
done
