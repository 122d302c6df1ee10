#!/usr/bin/env bash
# Makes the lanes: the end-to-end tests', the unit tests' display and
# prefix, and whatever other layout the benchmarks, the stress suite or the
# run command need, so that all of them are made the same way.
#
#   scripts/lanes.sh start BUILD_DIR [LANES_PER_KIND]
#   scripts/lanes.sh add BUILD_DIR SET NAME:LAYOUT...
#   scripts/lanes.sh stop BUILD_DIR [SET]
#
# A lane is an X display (Xvfb), a Wine prefix with its own persistent
# wineserver, and a monitor layout. Wine learns the layout from the first
# program a server runs, and the program's single-instance mutex lives in the
# server, so every lane has a server of its own and one user at a time.
# Layouts:
#   mon1    one 1920x1080 head
#   mon3    Xinerama heads of 1280x1024, 800x600 and 640x480 (Wine then
#           reports three monitors; with XRandR it would report one)
#   uhd     one 3840x2160 head
#   grow    one head of 1920x1080 that can grow to 2560x1080 while a program
#           runs: the X server starts at 2560x1080 (the most RandR then
#           allows) and is set to 1920x1080 before Wine sees it; -noreset
#           keeps the mode when the last client leaves, which Wine's
#           desktop process does a moment after the last program. Grow it
#           with xrandr --fb 2560x1080 --output screen --mode 2560x1080
#   headsN  N Xinerama heads, each of another size (Wine merges heads of one
#           size); fewer when Xvfb will not start that many
#   host    no Xvfb: the display in $DISPLAY, a person's own
#
# start makes the test lanes in BUILD_DIR/lanes/: LANES_PER_KIND (default
# half the cores, at least 1 and at most 4) each of mon1 and mon3, and the
# unit lane, a 1920x1080 display and prefix shared by the unit tests:
#   lanes.json      {"mon1": [{"display": ":N", "prefix": DIR}, ...], "mon3": [...],
#                    "unit": {...}}: how tests/e2e/wg.py finds lane number i
#   resources.json  the CTest resource spec: i lanes of type mon1 and of mon3
#   unit.env        DISPLAY and WINEPREFIX for the unit tests, to source
#   state           what stop has to end
# add makes more lanes, of any layout, in the set BUILD_DIR/SET/ (SET is a
# plain name other than "lanes"), side by side with lanes already there, and
# prints one line for each: "NAME DISPLAY PREFIX HEADS". stop ends a set
# (default: the test lanes) and removes its prefixes.
#
# The prefixes are copies of two templates in BUILD_DIR/lanes/ that are made
# once (wineboot takes about 20 s, a copy well under one) and kept while the
# Wine version stays: in both, windows are unmanaged (without a window
# manager Wine otherwise waits about 2 s whenever a window is unmapped);
# template-mon3, which the Xinerama layouts get, also reads the monitors
# from Xinerama. Wine's own DLLs in a copy are hard links into the template,
# since Wine never writes them; everything else is copied.
#
# No lane is handed out before Wine, asked from inside it (probe.exe's
# monitor listing, so probe.exe must be built first), has reported the
# monitors of its layout; a lane that reports others is made again, and
# after three tries the command fails and says what Wine reported. A Wine
# program that cannot open its X display gets one 1024x768 monitor of
# Wine's own, and the lane's server keeps that layout for every later
# program: so the displays run with -noreset, since an Xvfb that resets
# when its last client leaves refuses the clients that come meanwhile.
#
# By hand: start the lanes, run a test file, stop them:
#   scripts/lanes.sh start build 1
#   (cd tests/e2e && python3 -m unittest -v test_foundation)
#   scripts/lanes.sh stop build
set -euo pipefail

usage() {
    echo "usage: $0 start BUILD_DIR [LANES_PER_KIND] | add BUILD_DIR SET NAME:LAYOUT... |" \
        "stop BUILD_DIR [SET]" >&2
    exit 2
}

[ $# -ge 2 ] || usage
action=$1
build=$(mkdir -p "$2" && cd "$2" && pwd)
# The templates always live with the test lanes; a set's lanes elsewhere.
templates=$build/lanes
set_name=lanes
if [ "$action" != start ] && [ $# -ge 3 ]; then
    set_name=$3
    [[ $set_name =~ ^[A-Za-z0-9_-]+$ ]] || usage
fi
lanes=$build/$set_name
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
        rm -f "$lanes/lanes.json" "$lanes/resources.json" "$lanes/unit.env" "$lanes/lanes.txt"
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
    rm -f "$state" "$lanes/lanes.json" "$lanes/resources.json" "$lanes/unit.env" "$lanes/lanes.txt" \
        "$lanes"/*.display
}

# start_xvfb NAME XVFB-ARGS...: starts an Xvfb on a free display number, which
# it picks itself, and sets xvfb_display.
start_xvfb() {
    local name=$1
    shift
    local fdfile=$lanes/$name.display
    rm -f "$fdfile"
    Xvfb -displayfd 3 -nolisten tcp -noreset "$@" 3>"$fdfile" </dev/null >"$lanes/$name.xvfb.log" 2>&1 &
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
make_templates() {
    local display=$1 stamp
    stamp="$(wine --version) wg-lanes-1"
    if [ "$(cat "$templates/template/.wg-stamp" 2>/dev/null)" = "$stamp" ] &&
        [ "$(cat "$templates/template-mon3/.wg-stamp" 2>/dev/null)" = "$stamp" ]; then
        return 0
    fi
    say "making the Wine prefix template (about 20 s, once)"
    mkdir -p "$templates"
    rm -rf "$templates/template" "$templates/template-mon3"
    local t0=$SECONDS
    if ! DISPLAY=$display WINEPREFIX=$templates/template timeout 180 wine wineboot -i \
        </dev/null >"$templates/template.log" 2>&1; then
        say "wineboot failed; see $templates/template.log"
        return 1
    fi
    set_x11 "$templates/template" "$display" Managed N
    copy_prefix "$templates/template" "$templates/template-mon3"
    set_x11 "$templates/template-mon3" "$display" UseXRandR N
    echo "$stamp" >"$templates/template/.wg-stamp"
    echo "$stamp" >"$templates/template-mon3/.wg-stamp"
    say "templates made in $((SECONDS - t0)) s"
}

# head_sizes N: N Xinerama screens, each of another size.
head_sizes() {
    local i
    for ((i = 0; i < $1; i++)); do
        printf -- '-screen %d %dx%dx24 ' "$i" $((640 + 64 * i)) $((480 + 40 * i))
    done
}

# start_layout NAME LAYOUT: the lane's display, in xvfb_display, and its
# number of heads, in layout_heads; its template in layout_template.
start_layout() {
    local name=$1 layout=$2
    layout_template=template
    case $layout in
    mon1)
        layout_heads=1
        start_xvfb "$name" -screen 0 1920x1080x24 ;;
    mon3)
        layout_heads=3 layout_template=template-mon3
        start_xvfb "$name" +xinerama -screen 0 1280x1024x24 -screen 1 800x600x24 \
            -screen 2 640x480x24 ;;
    uhd)
        layout_heads=1
        start_xvfb "$name" -screen 0 3840x2160x24 ;;
    grow)
        layout_heads=1
        start_xvfb "$name" -noreset -screen 0 2560x1080x24 || return 1
        if ! { DISPLAY=$xvfb_display xrandr --newmode 1920x1080 0 1920 0 0 0 1080 0 0 0 &&
            DISPLAY=$xvfb_display xrandr --addmode screen 1920x1080 &&
            DISPLAY=$xvfb_display xrandr --output screen --mode 1920x1080 --fb 1920x1080; } \
            >>"$lanes/$name.xvfb.log" 2>&1; then
            say "lane $name: xrandr could not set 1920x1080; see $lanes/$name.xvfb.log"
            return 1
        fi ;;
    heads[0-9]*)
        layout_template=template-mon3
        local want=${layout#heads} n
        if ! [[ $want =~ ^[0-9]+$ ]] || [ "$want" -lt 2 ]; then
            say "bad layout $layout"
            return 1
        fi
        # An Xvfb that will not make so many screens exits at once: try fewer.
        for ((n = want; n >= 2; n--)); do
            # shellcheck disable=SC2046
            if start_xvfb "$name" +xinerama $(head_sizes $n) 2>/dev/null; then
                layout_heads=$n
                [ $n -eq "$want" ] || say "lane $name: Xvfb took $n heads, not $want"
                return 0
            fi
        done
        say "lane $name: no Xvfb with several heads would start"
        return 1 ;;
    host)
        layout_heads=
        if [ -z "${DISPLAY:-}" ]; then
            say "lane $name: the host layout needs \$DISPLAY"
            return 1
        fi
        xvfb_display=$DISPLAY ;;
    *)
        say "unknown layout $layout"
        return 1 ;;
    esac
}

# boot_lane PREFIX DISPLAY: a persistent server with its standard streams
# closed (whatever inherits a test's output pipe keeps the test runner
# waiting), then wineboot, so that Wine's background services run before any
# test starts and none of them is a child of a test.
#
# Then probe.exe's desktop holder (see "hold" in
# tests/e2e/probe.cpp): Wine's desktop process otherwise ends whenever no
# program uses the desktop, and comes back as a child of the next program,
# holding that program's output pipes (a test's, or ctest's) for seconds.
boot_lane() {
    WINEPREFIX=$1 timeout 30 wineserver -p </dev/null >/dev/null 2>&1
    DISPLAY=${3:-$2} WINEPREFIX=$1 timeout 120 wine wineboot </dev/null >/dev/null 2>&1
    local probe=$build/tests/e2e/probe.exe
    DISPLAY=$2 WINEPREFIX=$1 setsid wine "$probe" hold </dev/null >/dev/null 2>&1 &
    local _
    for _ in $(seq 100); do
        DISPLAY=$2 WINEPREFIX=$1 timeout 20 wine "$probe" held </dev/null 2>/dev/null |
            grep -q true && return 0
        sleep 0.1
    done
    return 1
}

# layout_monitors LAYOUT HEADS: the monitor rectangles that Wine must report
# for the layout, "LEFT TOP RIGHT BOTTOM" a line, sorted; nothing for host,
# a person's own display, which may be anything.
layout_monitors() {
    local i
    case $1 in
    mon1) echo "0 0 1920 1080" ;;
    mon3) printf '0 0 1280 1024\n0 0 800 600\n0 0 640 480\n' ;;
    uhd) echo "0 0 3840 2160" ;;
    heads*)
        for ((i = 0; i < $2; i++)); do
            echo "0 0 $((640 + 64 * i)) $((480 + 40 * i))"
        done ;;
    esac | sort
}

# wine_monitors PREFIX DISPLAY: the monitor rectangles as Wine reports them
# to a program in the lane, in layout_monitors' form.
wine_monitors() {
    DISPLAY=$2 WINEPREFIX=$1 timeout 60 wine "$build/tests/e2e/probe.exe" monitors \
        </dev/null 2>/dev/null | grep -o '"rect": \[[^]]*\]' | tr -d '"rect:[],' |
        sed 's/^ *//' | sort
}

# bring_up NAME: copies and boots the lane's prefix and checks its monitors;
# a lane whose Wine reports other monitors than its layout's is ended and
# made again, up to three times. WG_LANES_FIRST_BOOT_DISPLAY, when set, is
# the display the first try boots Wine on, for the rig's own test of this
# check (an unreachable one gives Wine's fallback monitor, as a display
# that refused the boot would).
bring_up() {
    local name=$1 prefix=$lanes/$1 display=${displays[$1]} want got try boot
    want=$(layout_monitors "${layout_of[$name]}" "${heads_of[$name]}")
    for try in 1 2 3; do
        boot=$display
        [ "$try" = 1 ] && boot=${WG_LANES_FIRST_BOOT_DISPLAY:-$display}
        copy_prefix "$templates/${template_of[$name]}" "$prefix" &&
            boot_lane "$prefix" "$display" "$boot" || return 1
        [ -n "$want" ] || return 0
        got=$(wine_monitors "$prefix" "$display") || true
        [ "$got" = "$want" ] && return 0
        say "lane $name (display $display), try $try: Wine reports the monitors" \
            "[$(echo $got | tr -s ' ')], not its layout's [$(echo $want)]"
        WINEPREFIX=$prefix timeout 20 wineserver -k </dev/null >/dev/null 2>&1 || true
        WINEPREFIX=$prefix timeout 20 wineserver -w </dev/null >/dev/null 2>&1 || true
    done
    say "lane $name: still the wrong monitors after $try tries; not handing it out"
    return 1
}

# up_lanes NAME... (with the arrays displays, layout_of, template_of and
# heads_of filled): brings them up side by side.
up_lanes() {
    local -a pids=() names=("$@")
    local i
    if [ ! -f "$build/tests/e2e/probe.exe" ]; then
        say "no $build/tests/e2e/probe.exe: build it first, it checks each lane's monitors"
        return 1
    fi
    for i in "${names[@]}"; do
        echo "prefix $lanes/$i" >>"$state"
        bring_up "$i" &
        pids+=($!)
    done
    local failed=0
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || {
            say "lane ${names[$i]} did not come up"
            failed=1
        }
    done
    return $failed
}

declare -A displays=() template_of=() heads_of=() layout_of=()

# make_lanes NAME:LAYOUT...: their displays, the templates (made with the
# first display, when they are missing), then the prefixes.
make_lanes() {
    local entry name
    local -a names=()
    for entry in "$@"; do
        name=${entry%%:*}
        [[ $entry == *:* && $name =~ ^[A-Za-z0-9_-]+$ ]] || { say "bad lane $entry"; return 1; }
        [ -z "${displays[$name]:-}" ] || { say "lane $name given twice"; return 1; }
        start_layout "$name" "${entry#*:}" || return 1
        displays[$name]=$xvfb_display
        template_of[$name]=$layout_template
        heads_of[$name]=$layout_heads
        layout_of[$name]=${entry#*:}
        names+=("$name")
    done
    make_templates "${displays[${names[0]}]}" || return 1
    up_lanes "${names[@]}"
}

start_lanes() {
    local per_kind=$1 t0=$SECONDS
    mkdir -p "$lanes"
    stop_lanes
    rm -f "$lanes"/*.display "$lanes"/*.xvfb.log
    : >"$state"

    local -a entries=(unit:mon1)
    local kind i
    for kind in mon1 mon3; do
        for ((i = 0; i < per_kind; i++)); do
            entries+=("$kind-$i:$kind")
        done
    done
    make_lanes "${entries[@]}" || return 1
    local unit_display=${displays[unit]}
    local -a names=()
    for i in "${entries[@]}"; do names+=("${i%%:*}"); done

    {
        printf '{'
        local sep=''
        for kind in mon1 mon3; do
            printf '%s"%s": [' "$sep" "$kind"
            local s='' n
            for n in "${names[@]}"; do
                case $n in "$kind"-*)
                    printf '%s{"display": "%s", "prefix": "%s"}' "$s" "${displays[$n]}" "$lanes/$n"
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

# add_lanes NAME:LAYOUT...: more lanes in the set, each announced as
# "NAME DISPLAY PREFIX HEADS" on stdout and in the set's lanes.txt.
add_lanes() {
    local t0=$SECONDS entry name
    mkdir -p "$lanes"
    touch "$state" "$lanes/lanes.txt"
    for entry in "$@"; do
        name=${entry%%:*}
        if grep -q "^$name " "$lanes/lanes.txt"; then
            say "lane $name is up already in $lanes"
            return 1
        fi
    done
    make_lanes "$@" || return 1
    for entry in "$@"; do
        name=${entry%%:*}
        echo "$name ${displays[$name]} $lanes/$name ${heads_of[$name]:--}" | tee -a "$lanes/lanes.txt"
    done
    say "$# lane(s) in $set_name up in $((SECONDS - t0)) s"
}

case $action in
add)
    if [ "$set_name" = lanes ] || [ $# -lt 4 ]; then usage; fi
    shift 3
    add_lanes "$@"
    ;;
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
