# SPDX-License-Identifier: Apache-2.0
# Sourced by the measuring scripts. A private work folder that is the desk's
# HOME and XDG folders, so that no measurement reads the user's settings or
# leaves an autosave in the user's state folder; a private X server on a
# display number it picks itself; and the readings of a running process.

# desk_work NAME: makes WORK and the private folders; cleans up on exit
# (the desk in DESK, then every tracked process, newest first). With
# TOLMARA_KEEP set the folder stays, to read the desk's logs after a failure;
# DESK_SIGNAL=KILL ends the desk as a crash would, so its state folder stays
# as the failure left it.
desk_work() {
    WORK="$(mktemp -d "/tmp/tolmara-$1-XXXXXX")"
    chmod 700 "$WORK"
    export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_STATE_HOME="$WORK/state" \
        XDG_RUNTIME_DIR="$WORK/runtime"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    DESK="${DESK:-}"
    DESK_TRACKED=()
    trap desk_cleanup EXIT
}

# desk_track PID: a process to end with the work folder.
desk_track() { DESK_TRACKED+=("$1"); }

# desk_end PID [SIGNAL]: ends a process (TERM by default) and reaps it.
desk_end() {
    [ -n "$1" ] || return 0
    kill -s "${2:-TERM}" "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

desk_cleanup() {
    local i
    desk_end "$DESK" "${DESK_SIGNAL:-TERM}"
    for ((i = ${#DESK_TRACKED[@]} - 1; i >= 0; i--)); do desk_end "${DESK_TRACKED[$i]}"; done
    [ -n "${TOLMARA_KEEP:-}" ] || rm -rf "$WORK"
}

# desk_xserver [--wm] [XVFB-OPTION...]: Xvfb at 1366x768, with the options
# given (-r: no key repeats, which a slow machine would otherwise type) and,
# with --wm, openbox when installed; DISPLAY is exported.
desk_xserver() {
    local wm=""
    if [ "${1:-}" = --wm ]; then wm=1; shift; fi
    Xvfb -displayfd 5 -nolisten tcp "$@" -screen 0 1366x768x24 5>"$WORK/display" 2>"$WORK/xvfb.log" &
    desk_track $!
    for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
    [ -s "$WORK/display" ] || { cat "$WORK/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(head -n1 "$WORK/display")"
    if [ -n "$wm" ] && command -v openbox >/dev/null 2>&1; then
        openbox >/dev/null 2>&1 &
        desk_track $!
        sleep 0.5
    fi
}

# desk_fresh_state: the next desk starts as the first did. A desk stopped
# with unsaved changes (a measuring probe programs chasers) leaves an
# autosave, and the next start would open its restore offer.
desk_fresh_state() { rm -f "$XDG_STATE_HOME"/tolmara/autosave*.sld "$XDG_STATE_HOME"/tolmara/autosave*.name; }

DESK_HZ=$(getconf CLK_TCK)
# cpu_ticks PID: user plus system clock ticks so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# cpu_percent T0 T1 SECONDS: % of one core between two cpu_ticks readings.
cpu_percent() { awk -v a="$1" -v b="$2" -v hz="$DESK_HZ" -v s="$3" 'BEGIN {printf "%.2f", (b - a) / hz / s * 100}'; }
# rss_kb PID: resident memory.
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
