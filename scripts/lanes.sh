#!/usr/bin/env bash
# Starts and stops the lanes that the end-to-end tests run in, and the display
# and Wine prefix of the unit tests.
#
#   scripts/lanes.sh start BUILD_DIR [LANES_PER_KIND]
#   scripts/lanes.sh stop BUILD_DIR
#
# A lane is an X display (Xvfb), a Wine prefix with its own persistent
# wineserver, and a monitor layout. Wine learns the layout from the first
# program a server runs, and the program's single-instance mutex lives in the
# server, so every lane has a server of its own and one test at a time:
#   mon1  one 1920x1080 head
#   mon3  Xinerama heads of 1280x1024, 800x600 and 640x480 (Wine then reports
#         three monitors; with XRandR it would report one)
#   unit  a 1920x1080 display and prefix shared by the unit tests
# LANES_PER_KIND defaults to half the cores, at least 1 and at most 4.
#
# Everything lives in BUILD_DIR/lanes/:
#   lanes.json      {"mon1": [{"display": ":N", "prefix": DIR}, ...], "mon3": [...],
#                    "unit": {...}}: how tests/e2e/wg.py finds lane number i
#   resources.json  the CTest resource spec: i lanes of type mon1 and of mon3
#   unit.env        DISPLAY and WINEPREFIX for the unit tests, to source
#   state           what stop has to end
# The prefixes are copies of a template that is made once (wineboot takes
# about 20 s, a copy well under one) and kept while the Wine version stays.
# Wine's own DLLs in a copy are hard links into the template, since Wine never
# writes them; everything else is copied.
#
# By hand: start the lanes, run a test file, stop them:
#   scripts/lanes.sh start build 1
#   (cd tests/e2e && python3 -m unittest -v test_foundation)
#   scripts/lanes.sh stop build
set -euo pipefail

usage() {
    echo "usage: $0 start BUILD_DIR [LANES_PER_KIND] | stop BUILD_DIR" >&2
    exit 2
}

[ $# -ge 2 ] || usage
action=$1
build=$(mkdir -p "$2" && cd "$2" && pwd)
lanes=$build/lanes
state=$lanes/state

export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while a prefix is made: nobody would
# answer them on a virtual display.
export WINEDLLOVERRIDES="mscoree,mshtml="

say() { echo "lanes: $*" >&2; }

# Ends the servers and displays that the state file names; safe to call twice,
# and after a run that was killed before it could clean up.
stop_lanes() {
    if [ ! -f "$state" ]; then
        rm -f "$lanes/lanes.json" "$lanes/resources.json" "$lanes/unit.env"
        return 0
    fi
    local kind value
    local -a pids=()
    while read -r kind value; do
        [ "$kind" = prefix ] || continue
        [ -d "$value" ] || continue
        WINEPREFIX=$value timeout 20 wineserver -k </dev/null >/dev/null 2>&1 &
        pids+=($!)
    done <"$state"
    for value in "${pids[@]}"; do wait "$value" || true; done
    local -a xvfbs=()
    while read -r kind value; do
        [ "$kind" = xvfb ] || continue
        # Only an Xvfb that we started: the pid may have been reused since.
        if [ -r "/proc/$value/cmdline" ] &&
            tr '\0' ' ' <"/proc/$value/cmdline" | grep -q '^Xvfb .*-displayfd'; then
            kill "$value" 2>/dev/null || true
            xvfbs+=("$value")
        fi
    done <"$state"
    # Xvfb takes about a second to go; wait for all of them at once.
    for _ in $(seq 50); do
        local alive=0
        for value in "${xvfbs[@]}"; do kill -0 "$value" 2>/dev/null && alive=1; done
        [ $alive -eq 1 ] || break
        sleep 0.1
    done
    for value in "${xvfbs[@]}"; do kill -9 "$value" 2>/dev/null || true; done
    # The lane prefixes are made anew at every start; the templates stay.
    while read -r kind value; do
        if [ "$kind" = prefix ]; then rm -rf "$value"; fi
    done <"$state"
    # Nothing may point at lanes that are gone.
    rm -f "$state" "$lanes/lanes.json" "$lanes/resources.json" "$lanes/unit.env"
}

# start_xvfb NAME XVFB-ARGS...: starts an Xvfb on a free display number, which
# it picks itself, and sets xvfb_display.
start_xvfb() {
    local name=$1
    shift
    local fdfile=$lanes/$name.display
    rm -f "$fdfile"
    Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$fdfile" </dev/null >"$lanes/$name.xvfb.log" 2>&1 &
    local pid=$!
    echo "xvfb $pid" >>"$state"
    for _ in $(seq 100); do
        [ -s "$fdfile" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$fdfile" ]; then
        say "Xvfb for $name did not start; see $lanes/$name.xvfb.log"
        return 1
    fi
    xvfb_display=:$(tr -d '\n' <"$fdfile")
}

copy_prefix() {
    local src=$1 dst=$2
    rm -rf "$dst"
    mkdir -p "$dst"
    tar -C "$src" --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/syswow64 \
        -cf - . | tar -C "$dst" -xf -
    local d
    for d in system32 syswow64; do
        [ -d "$src/drive_c/windows/$d" ] && cp -al "$src/drive_c/windows/$d" "$dst/drive_c/windows/$d"
    done
    return 0
}

# set_x11 PREFIX DISPLAY NAME VALUE: one X11 driver setting, written through a
# short-lived server that is waited for, so that it is on disk afterwards.
set_x11() {
    DISPLAY=$2 WINEPREFIX=$1 timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' \
        /v "$3" /t REG_SZ /d "$4" /f </dev/null >/dev/null 2>&1
    WINEPREFIX=$1 timeout 60 wineserver -w </dev/null >/dev/null 2>&1
}

# make_templates DISPLAY: the two templates, unless current ones exist.
# Windows are unmanaged in both (without a window manager Wine otherwise
# waits about 2 s whenever a window is unmapped); the mon3 one also reads
# the monitors from Xinerama.
make_templates() {
    local display=$1 stamp
    stamp="$(wine --version) wg-lanes-1"
    if [ "$(cat "$lanes/template/.wg-stamp" 2>/dev/null)" = "$stamp" ] &&
        [ "$(cat "$lanes/template-mon3/.wg-stamp" 2>/dev/null)" = "$stamp" ]; then
        return 0
    fi
    say "making the Wine prefix template (about 20 s, once)"
    rm -rf "$lanes/template" "$lanes/template-mon3"
    local t0=$SECONDS
    if ! DISPLAY=$display WINEPREFIX=$lanes/template timeout 180 wine wineboot -i \
        </dev/null >"$lanes/template.log" 2>&1; then
        say "wineboot failed; see $lanes/template.log"
        return 1
    fi
    set_x11 "$lanes/template" "$display" Managed N
    copy_prefix "$lanes/template" "$lanes/template-mon3"
    set_x11 "$lanes/template-mon3" "$display" UseXRandR N
    echo "$stamp" >"$lanes/template/.wg-stamp"
    echo "$stamp" >"$lanes/template-mon3/.wg-stamp"
    say "templates made in $((SECONDS - t0)) s"
}

# boot_lane PREFIX DISPLAY: a persistent server with its standard streams
# closed (whatever inherits a test's output pipe keeps the test runner
# waiting), then wineboot, so that Wine's background services run before any
# test starts and none of them is a child of a test.
#
# Then, once probe.exe is built, its desktop holder (see "hold" in
# tests/e2e/probe.cpp): Wine's desktop process otherwise ends whenever no
# program uses the desktop, and comes back as a child of the next program,
# holding that program's output pipes (a test's, or ctest's) for seconds.
boot_lane() {
    WINEPREFIX=$1 timeout 30 wineserver -p </dev/null >/dev/null 2>&1
    DISPLAY=$2 WINEPREFIX=$1 timeout 120 wine wineboot </dev/null >/dev/null 2>&1
    local probe=$build/tests/e2e/probe.exe
    [ -f "$probe" ] || return 0
    DISPLAY=$2 WINEPREFIX=$1 setsid wine "$probe" hold </dev/null >/dev/null 2>&1 &
    local _
    for _ in $(seq 100); do
        DISPLAY=$2 WINEPREFIX=$1 timeout 20 wine "$probe" held </dev/null 2>/dev/null |
            grep -q true && return 0
        sleep 0.1
    done
    return 1
}

start_lanes() {
    local per_kind=$1 t0=$SECONDS
    mkdir -p "$lanes"
    stop_lanes
    rm -f "$lanes"/*.display "$lanes"/*.xvfb.log
    : >"$state"

    start_xvfb unit -screen 0 1920x1080x24
    local unit_display=$xvfb_display
    make_templates "$unit_display"

    local -a names=(unit) displays=("$unit_display") templates=(template)
    local kind i
    for kind in mon1 mon3; do
        for ((i = 0; i < per_kind; i++)); do
            if [ $kind = mon1 ]; then
                start_xvfb "$kind-$i" -screen 0 1920x1080x24
                templates+=(template)
            else
                start_xvfb "$kind-$i" +xinerama -screen 0 1280x1024x24 \
                    -screen 1 800x600x24 -screen 2 640x480x24
                templates+=(template-mon3)
            fi
            names+=("$kind-$i")
            displays+=("$xvfb_display")
        done
    done

    # Prefixes are copied and booted side by side.
    local -a pids=()
    for i in "${!names[@]}"; do
        echo "prefix $lanes/${names[$i]}" >>"$state"
        (
            copy_prefix "$lanes/${templates[$i]}" "$lanes/${names[$i]}" &&
                boot_lane "$lanes/${names[$i]}" "${displays[$i]}"
        ) &
        pids+=($!)
    done
    local failed=0
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || {
            say "lane ${names[$i]} did not come up"
            failed=1
        }
    done
    [ $failed -eq 0 ] || return 1

    {
        printf '{'
        local sep=''
        for kind in mon1 mon3; do
            printf '%s"%s": [' "$sep" "$kind"
            local s=''
            for i in "${!names[@]}"; do
                case ${names[$i]} in "$kind"-*)
                    printf '%s{"display": "%s", "prefix": "%s"}' "$s" "${displays[$i]}" "$lanes/${names[$i]}"
                    s=', ' ;;
                esac
            done
            printf ']'
            sep=', '
        done
        printf ', "unit": {"display": "%s", "prefix": "%s"}}\n' "$unit_display" "$lanes/unit"
    } >"$lanes/lanes.json"

    {
        printf '{"version": {"major": 1, "minor": 0}, "local": [{'
        local sep=''
        for kind in mon1 mon3; do
            printf '%s"%s": [' "$sep" "$kind"
            for ((i = 0; i < per_kind; i++)); do
                printf '%s{"id": "%d", "slots": 1}' "$([ $i -gt 0 ] && echo ', ')" "$i"
            done
            printf ']'
            sep=', '
        done
        printf '}]}\n'
    } >"$lanes/resources.json"

    printf 'export DISPLAY=%s\nexport WINEPREFIX=%s\nexport WINEDEBUG=-all\n' \
        "$unit_display" "$lanes/unit" >"$lanes/unit.env"
    say "$per_kind lane(s) each of mon1 and mon3, and the unit lane, up in $((SECONDS - t0)) s"
}

case $action in
start)
    per_kind=${3:-$(($(nproc) / 2))}
    [ "$per_kind" -ge 1 ] || per_kind=1
    [ "$per_kind" -le 4 ] || per_kind=4
    if ! start_lanes "$per_kind"; then
        stop_lanes
        exit 1
    fi
    ;;
stop)
    stop_lanes
    ;;
*)
    usage
    ;;
esac
