#!/bin/sh
# The open window's cost as a user meets it: the standalone on a virtual display, with a
# JACK server on its dummy back end so the demo chords play, at UI scale 100 % and 200 %.
# Over a measured stretch it reads the CPU time of the process's main (message) thread and
# of the whole process from /proc and prints both as a share of one core.
#
#   tools/bench-window.sh STANDALONE [SECONDS [SCALES [COVER]]]
#
# SECONDS defaults to 20, SCALES to "1 2". With COVER, the build's plumo_cover_screen, each
# scale is measured a second time with the window covered by another window over the whole
# screen, where the window should do next to no work. Everything runs in a temporary HOME (where the
# scale is stored as the settings key "uiScale"), on its own X display and its own JACK
# server name, so it neither reads nor changes the user's settings or servers. It stops
# everything it started on exit, also when interrupted.

set -eu

standalone=${1:?usage: bench-window.sh STANDALONE [SECONDS [SCALES]]}
seconds=${2:-20}
scales=${3:-"1 2"}
cover=${4:-}
settle=5 # seconds for the window to open and the demo's air to build up before measuring

for tool in Xvfb jackd; do
    command -v "$tool" >/dev/null 2>&1 || { echo "bench-window: $tool is missing (make bench-window installs it)" >&2; exit 2; }
done
[ -x "$standalone" ] || { echo "bench-window: no standalone at $standalone" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/plumo-bench-window.XXXXXX")
xpid="" jpid="" ppid="" cpid=""

stop() {
    # Only the processes this script started, by their ids.
    for pid in $cpid $ppid $jpid $xpid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $cpid $ppid $jpid $xpid; do
        wait "$pid" 2>/dev/null || true
    done
    cpid="" ppid="" jpid="" xpid=""
}
cleanup() {
    stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ticks=$(getconf CLK_TCK)

# utime + stime (fields 14 and 15) of a /proc stat file; the name field may hold spaces,
# so the fields are counted after its closing parenthesis.
cpu_ticks() {
    sed 's/.*) //' "$1" | awk '{ print $12 + $13 }'
}

percent() { # ticks-before ticks-after
    awk -v a="$1" -v b="$2" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * (b - a) / t / s }'
}

start_display() {
    # -displayfd lets the server pick a free display number and tell it.
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xpid=$!
    exec 3>&-
    for _ in $(seq 50); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "bench-window: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
}

start_jack() {
    JACK_DEFAULT_SERVER="plumo-bench-$$"
    export JACK_DEFAULT_SERVER
    # No real-time scheduling: the machine may not grant it, and the dummy driver does not need it.
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
    jpid=$!
    for _ in $(seq 50); do
        grep -q "Starting\|dummy" "$work/jackd.log" 2>/dev/null && break
        sleep 0.1
    done
    sleep 1
    kill -0 "$jpid" 2>/dev/null || { echo "bench-window: jackd did not start" >&2; cat "$work/jackd.log" >&2; exit 1; }
}

# The standalone keeps its audio set-up in ~/.config/Plumo.settings; this one asks for the
# JACK server. The window's scale lives in the plug-in's own settings file.
write_settings() { # scale
    mkdir -p "$HOME/.config" "$HOME/ZINTU Audio"
    cat >"$HOME/.config/Plumo.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
EOF
    cat >"$HOME/ZINTU Audio/Plumo.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES><VALUE name="uiScale" val="$1"/></PROPERTIES>
EOF
}

measure() { # scale
    HOME="$work/home-$1"
    TMPDIR="$work/tmp-$1"
    export HOME TMPDIR
    mkdir -p "$HOME" "$TMPDIR"
    write_settings "$1"

    PLUMO_DEMO=1 PLUMO_PERF=1 "$standalone" >"$work/standalone-$1.log" 2>&1 &
    ppid=$!
    sleep "$settle"
    kill -0 "$ppid" 2>/dev/null || { echo "bench-window: the standalone ended early" >&2; cat "$work/standalone-$1.log" >&2; exit 1; }
    # Without the server the processor would not run, and the figures would be the idle window's.
    if command -v jack_lsp >/dev/null 2>&1 && ! jack_lsp 2>/dev/null | grep -qi plumo; then
        echo "bench-window: Plumo did not connect to the JACK server" >&2
        cat "$work/standalone-$1.log" >&2
        exit 1
    fi

    stretch "$(awk -v s="$1" 'BEGIN { printf "%d %%", s * 100 }')"

    if [ -n "$cover" ]; then
        "$cover" >"$work/cover.log" 2>&1 &
        cpid=$!
        for _ in $(seq 50); do
            grep -q covered "$work/cover.log" 2>/dev/null && break
            sleep 0.1
        done
        grep -q covered "$work/cover.log" || { echo "bench-window: the screen could not be covered" >&2; cat "$work/cover.log" >&2; exit 1; }
        sleep 1 # repaints asked for before the cover came are flushed
        stretch "$(awk -v s="$1" 'BEGIN { printf "%d %% covered", s * 100 }')"
        kill "$cpid" 2>/dev/null || true
        wait "$cpid" 2>/dev/null || true
        cpid=""
    fi

    kill "$ppid" 2>/dev/null || true
    wait "$ppid" 2>/dev/null || true
    ppid=""
}

stretch() { # label: one measured stretch of the running standalone, printed as a row
    main0=$(cpu_ticks "/proc/$ppid/task/$ppid/stat")
    all0=$(cpu_ticks "/proc/$ppid/stat")
    : >"$TMPDIR/plumo_perf.txt"
    sleep "$seconds"
    main1=$(cpu_ticks "/proc/$ppid/task/$ppid/stat")
    all1=$(cpu_ticks "/proc/$ppid/stat")

    # The frame-time log of the same stretch: frames a second and the field's paint time.
    # A window that does nothing logs no frames.
    perf=$(awk '{ fps += $1; n++; split ($0, f, "field paint "); split (f[2], g, " "); paint += g[1] }
                END { if (n) printf "%.1f fps, field paint %.3f ms", fps / n, paint / n; else printf "no frame log" }' \
               "$TMPDIR/plumo_perf.txt")

    printf '%-15s %-16s %-16s %s\n' "$1" "$(percent "$main0" "$main1") %" "$(percent "$all0" "$all1") %" "$perf"
}

start_display
start_jack
echo "Open window, demo chords playing, ${seconds} s per scale (share of one core):"
printf '%-15s %-16s %-16s %s\n' "UI scale" "message thread" "whole process" "frame-time log"
for scale in $scales; do
    measure "$scale"
done
