#!/usr/bin/env bash
# The stress suite: the program's one promise (while it runs nothing
# underneath gets input, and it always ends by itself with the setting kept)
# under pressure, on the real code under Wine.  Every case is bounded in
# count and time and stops by itself.
#
#   scripts/stress.sh [CASE...]          no case: all of them
#
# Installs what is missing (scripts/setup.sh), builds in build/ as
# scripts/test.sh does, starts one lane of each kind (scripts/lanes.sh),
# runs the cases, stops what it started, writes the table docs/stress.md
# (each case, its size, its duration and what it lost) and prints it.  Exits
# non-zero when any case lost anything.  STRESS_SEED fixes the seed of the
# seeded cases (the seed in use is printed and in the table);
# STRESS_BUILD_DIR builds and runs somewhere else than build/ (for a second
# engineer on the same tree).
#
# Cases, one function case_NAME each below; adding a case is adding a
# function and its name in all_cases.  A case runs its steps with run_step,
# which times a step, keeps its output in build/stress/NAME.log and writes
# its row from the step's closing "size: ..." and "lost: ..." lines.
#   timer_races    one timer slot started and stopped from two threads,
#                  100,000 times, on the real multimedia timer
#   cmdline_fuzz   100,000 random command-line tails through read_cmd_line
#   registry_fuzz  every value type, 0-16 bytes and the boundary numbers
#                  through get_setup and save_setup; some on the real program
#   expiry_soak    200 runs of -t 1 on three monitors, each from no setting
#   many_monitors  16 Xvfb heads on the real program; 17 and more computed
#   display_changes  20 changes of the screen's size in one run, each covered
#                  before the next
#   crash_restart  the program killed while it runs, then started again, 10x
#   command_storm  10,000 WM_COMMANDs from another program's two threads,
#                  sent and posted, with the dialogs opened and closed meanwhile
#   input_storm    5,000 random X events over three monitors, a witness
#                  window underneath counting what gets through
#   input_storm_thefts  the same while the witness takes the foreground and
#                  turns topmost every 500 ms
#   front_fight    a witness raising itself and taking the foreground every
#                  1 ms for a whole run, with 1,000 window events amid it
#   timer_unavailable  10 runs of the real program with winmm switched off
#                  for it, half with a command: the backstop ends each
#   posts_refused  20 whole runs in one process with the first close
#                  requests and some repaints refused through the post seam
#   trace_pipe_stalled  trace_reader's output left unread while 8 MB of lines
#                  come, and while wipeguard runs to its end; nothing lost but
#                  the lines counted as dropped
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
build=${STRESS_BUILD_DIR:-$repo/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
logs=$build/stress
table=$repo/docs/stress.md
all_cases=(timer_races cmdline_fuzz registry_fuzz expiry_soak many_monitors display_changes crash_restart
    command_storm input_storm input_storm_thefts front_fight timer_unavailable posts_refused trace_pipe_stalled)

usage() {
    echo "usage: scripts/stress.sh [${all_cases[*]}]..." >&2
    exit 2
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("${all_cases[@]}")
for c in "${cases[@]}"; do
    [[ " ${all_cases[*]} " == *" $c "* ]] || usage
done

seed=${STRESS_SEED:-$(( $(date +%s) % 1000000 + 1 ))}
export WINEDEBUG=-all WG_BUILD_DIR=$build
suite_t0=$SECONDS

# ---- results ---------------------------------------------------------------

rows=()
failed=0

# row CASE SIZE SECONDS LOST: one line of the table.
row() {
    local lost=$4
    rows+=("| $1 | $2 | $3 s | $lost |")
    [ "$lost" = nothing ] || failed=1
}

# run_step NAME LIMIT COMMAND...: runs the command for at most LIMIT
# seconds with its output shown and kept, and writes its row.  A step that
# ends without a "lost:" line, or with a non-zero status, lost something
# even if it says otherwise.
run_step() {
    local name=$1 limit=$2
    shift 2
    local log=$logs/$name.log t0=$SECONDS status=0
    echo "== $name =="
    timeout -k 10 "$limit" "$@" </dev/null 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
    local took=$((SECONDS - t0))
    local size lost
    # The Windows programs end their lines with CR LF.
    size=$(tr -d '\r' <"$log" | sed -n 's/^size: //p' | tail -n 1)
    lost=$(tr -d '\r' <"$log" | sed -n 's/^lost: //p' | tail -n 1)
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        lost="did not finish within $limit s${lost:+ ($lost)}"
    elif [ -z "$lost" ]; then
        lost="ended with status $status and no result (see $log)"
    elif [ "$status" -ne 0 ] && [ "$lost" = nothing ]; then
        lost="ended with status $status (see $log)"
    fi
    row "$name" "${size:-?}" "$took" "$lost"
    echo "-- $name: $took s, lost: $lost"
}

# The in-process programs run in the unit lane (its display and prefix,
# sourced below); the drivers pick their own lanes.
drive=(python3 -B "$repo/tests/stress/drive.py")

# ---- the cases ---------------------------------------------------------------

case_timer_races() {
    run_step timer_races 300 wine "$build/tests/stress/timer_race.exe" \
        --iterations 100000 --seed "$seed" --seconds 240
}

case_cmdline_fuzz() {
    run_step cmdline_fuzz 180 wine "$build/tests/stress/cmdline_fuzz.exe" \
        --count 100000 --seed "$seed"
}

case_registry_fuzz() {
    run_step registry_fuzz 120 wine "$build/tests/stress/registry_fuzz.exe" \
        --seed "$seed"
    run_step registry_real_program 240 "${drive[@]}" registry
}

case_expiry_soak() {
    # About two seconds a run under Wine, start-up and the registry included.
    run_step expiry_soak 900 "${drive[@]}" soak --runs 200
}

case_many_monitors() {
    # A lane of 16 heads from scripts/lanes.sh, in the set stress-heads.
    run_step many_monitors 240 "${drive[@]}" monitors --workdir "$build"
    run_step many_monitors_computed 60 wine "$build/tests/stress/monitor_enum.exe"
}

case_display_changes() {
    # A lane whose screen grows and shrinks, in the set stress-display;
    # about 40 s: a run that holds the changes.
    run_step display_changes 240 "${drive[@]}" display --changes 20 --workdir "$build"
}

case_crash_restart() {
    run_step crash_restart 300 "${drive[@]}" crash --rounds 10
}

storms=(python3 -B "$repo/tests/stress/storms.py")

case_command_storm() {
    # About 40 s: a 15 s storm, then the 20 s period that command 201 sets.
    run_step command_storm 240 "${storms[@]}" commands --count 10000 --seed "$seed"
}

case_input_storm() {
    # About 35 s: the run's 30 s, the storm (some 15 s) inside it.
    run_step input_storm 240 "${storms[@]}" input --events 5000 --seed "$seed"
}

case_front_fight() {
    run_step front_fight 180 "${storms[@]}" front --fight-ms 1 --events 1000
}

case_input_storm_thefts() {
    run_step input_storm_thefts 240 "${storms[@]}" input --events 5000 --seed "$seed" \
        --steal-ms 500
}

case_timer_unavailable() {
    # About 6 s a run: start-up, the period (3 s or more) and the checks.
    run_step timer_unavailable 240 "${storms[@]}" no-timer --runs 10
}

case_posts_refused() {
    # About 2.5 s a run: the 1 s period, then the backstop's grace.
    run_step posts_refused 180 wine "$build/tests/stress/post_refusal.exe" \
        --runs 20 --seed "$seed"
}

case_trace_pipe_stalled() {
    # About 45 s: three floods of some 8 s each, then a 5 s run unread for 10 s.
    run_step trace_pipe_stalled 240 "${storms[@]}" pipe --stall 5
}

# ---- set-up, the run, the table ------------------------------------------------

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p "$logs"

# The heads and display lanes too, should their case be cut short.
trap 'bash "$repo/scripts/lanes.sh" stop "$build"; bash "$repo/scripts/lanes.sh" stop "$build" stress-heads; bash "$repo/scripts/lanes.sh" stop "$build" stress-display' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash scripts/lanes.sh start "$build" 1
# shellcheck source=/dev/null
. "$build/lanes/unit.env"
setup_took=$((SECONDS - suite_t0))

echo "stress: seed $seed; cases: ${cases[*]}"
for c in "${cases[@]}"; do
    "case_$c"
done
total=$((SECONDS - suite_t0))

mkdir -p "$(dirname "$table")"
{
    echo "# Stress results"
    echo
    echo "Written by \`scripts/stress.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC') ($(nproc) cores,"
    echo "$(wine --version), Xvfb).  Seed $seed (\`STRESS_SEED=$seed scripts/stress.sh\`"
    echo "runs the same cases again).  Set-up, build and lanes took ${setup_took} s;"
    echo "the whole suite ${total} s."
    echo
    echo "| case | size | duration | lost |"
    echo "| --- | --- | --- | --- |"
    printf '%s\n' "${rows[@]}"
    echo
    echo "\"Lost\" is what a case found broken: a run that did not end by itself,"
    echo "an exit code other than 0, a setting not written, a window or line that"
    echo "should not be there, a timer not given back, a firing after its stop."
} >"$table"

echo
cat "$table"
exit $failed
