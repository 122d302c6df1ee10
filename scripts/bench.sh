#!/usr/bin/env bash
# Benchmarks: installs what is missing, builds in build/, runs the chosen
# sections under Wine in lanes of their own, and prints their figures.
# Stops what it started.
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
#   hooks   the input hooks' answer per event under a storm of
#           BENCH_HOOK_EVENTS events (default 5000): the procedures alone,
#           then through the real hook thread, against the 1 s limit
#   front   staying in front: wake-ups per second of an idle
#           BENCH_FRONT_SECONDS run (default 30) against the empty program
#           and against the program before the input hooks (commit 079c628,
#           built from a clean clone in build/bench-before), side by side;
#           then how soon the covers stand over a witness again after each
#           of BENCH_FRONT_RAISES single raises (default 10)
#
# Every section runs in lanes that scripts/lanes.sh makes, the same way as
# the tests' lanes, in its set build/bench-lanes: an Xvfb display (one
# 1920x1080 monitor, three Xinerama monitors of 1280x1024, 800x600 and
# 640x480, or one 3840x2160) with a Wine prefix and server each.  Logs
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
all_sections=(timer startup run paint hooks front)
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

build_timer() { build_targets timer_bench probe; }
run_timer() {
    local seconds=${BENCH_TIMER_SECONDS:-30} expiries=${BENCH_TIMER_EXPIRIES:-3}
    echo "== timer: interval timer slots =="
    lanes_up timer:mon1
    # The run takes the longer of its seconds and the expiries (10 s each);
    # two minutes more cover Wine's start.
    local limit=$(( (seconds > expiries * 10 ? seconds : expiries * 10) + 120 ))
    in_lane timer timeout "$limit" wine "$build/tests/bench/timer_bench.exe" \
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

build_hooks() { build_targets hook_bench; }
run_hooks() {
    echo "== hooks: the input hooks' answer per event (limit 1000 ms) =="
    lanes_up hooks:mon1
    in_lane hooks timeout 300 wine "$build/tests/bench/hook_bench.exe" \
        --events "${BENCH_HOOK_EVENTS:-5000}" </dev/null | tr -d '\r'
}

# The program before the input hooks, for the front section's yardstick.
before_commit=079c628
build_front() {
    build_targets wipeguard empty_app witness probe
    local clone=$build/bench-before
    if [ ! -x "$clone/build/wipeguard.exe" ]; then
        rm -rf "$clone"
        git clone -q "$root" "$clone" && git -C "$clone" checkout -q "$before_commit" &&
            cmake -S "$clone" -B "$clone/build" \
                -DCMAKE_TOOLCHAIN_FILE="$clone/cmake/i686-w64-mingw32.cmake" >/dev/null &&
            cmake --build "$clone/build" -j"$(nproc)" --target wipeguard \
                >"$build/bench-before.log" 2>&1 || {
            cat "$build/bench-before.log" >&2 2>/dev/null
            echo "bench: building $before_commit failed" >&2
            return 1
        }
    fi
}
run_front() {
    local seconds=${BENCH_FRONT_SECONDS:-30} raises=${BENCH_FRONT_RAISES:-10}
    local tool=$root/tests/bench/front_bench.py
    echo "== front: wake-ups of an idle run, and the answer to a raise =="
    lanes_up front1:mon1 front2:mon1 front3:mon1
    local run=$((seconds + 20))
    python3 "$tool" wakeups "$seconds" \
        "wipeguard=${lane_display[front1]},${lane_prefix[front1]},$build/wipeguard.exe,-t,$run" \
        "before the hooks ($before_commit)=${lane_display[front2]},${lane_prefix[front2]},$build/bench-before/build/wipeguard.exe,-t,$run" \
        "empty program=${lane_display[front3]},${lane_prefix[front3]},$build/tests/bench/empty_app.exe,--seconds,$run"
    echo "  (target: at most 1.5x the program before the hooks)"
    python3 "$tool" reaction "${lane_display[front1]}" "${lane_prefix[front1]}" \
        "$build/wipeguard.exe" "$raises"
}

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" >/dev/null
for s in "${sections[@]}"; do
    "build_$s"
done

# --- lanes, from scripts/lanes.sh --------------------------------------------

# The bench's lanes are the set bench-lanes of scripts/lanes.sh, made as the
# tests' lanes are; they go when the bench ends.
lanes_sh=$root/scripts/lanes.sh
trap 'bash "$lanes_sh" stop "$build" bench-lanes' EXIT
trap 'exit 130' INT TERM

# A Windows path for a file here: Wine's Z: drive is the Unix root.
win_path() { local p=$1; echo "Z:${p//\//\\}"; }

declare -A lane_display lane_prefix

# in_lane NAME COMMAND...: runs the command with the lane's display and prefix.
in_lane() {
    local name=$1
    shift
    DISPLAY=${lane_display[$name]} WINEPREFIX=${lane_prefix[$name]} "$@"
}

# lanes_up NAME:LAYOUT...: asks for the lanes that are not up yet, side by
# side. LAYOUT: mon1 (1920x1080), mon3 (three Xinerama heads), uhd
# (3840x2160), as scripts/lanes.sh names them.
lanes_up() {
    local entry name display prefix _
    local -a wanted=()
    for entry in "$@"; do
        [ -n "${lane_display[${entry%%:*}]:-}" ] || wanted+=("$entry")
    done
    [ ${#wanted[@]} -gt 0 ] || return 0
    while read -r name display prefix _; do
        lane_display[$name]=$display
        lane_prefix[$name]=$prefix
    done < <(bash "$lanes_sh" add "$build" bench-lanes "${wanted[@]}")
    for entry in "${wanted[@]}"; do
        [ -n "${lane_display[${entry%%:*}]:-}" ] || {
            echo "bench: lane ${entry%%:*} did not come up" >&2
            return 1
        }
    done
}

# Whatever an earlier bench that was killed left behind.
bash "$lanes_sh" stop "$build" bench-lanes
export WINEDEBUG=-all

mkdir -p "$logs"
echo "bench: $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo |
    sed 's/.*: //'); $(wine --version); load average $(cut -d' ' -f1-3 /proc/loadavg)"
for s in "${sections[@]}"; do
    "run_$s"
done
