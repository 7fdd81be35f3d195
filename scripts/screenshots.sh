#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Takes the operator's guide's screenshots of the real desk: builds it if
# needed, starts it under a private X server (Xvfb 1366x768 with openbox,
# on a free display number, with private XDG folders: bench/private_desk.sh),
# loads a small demonstration show, opens each window and writes one PNG per
# window to docs/images/. The desk's windows have fixed sizes, so the few
# buttons without a key are clicked at their places in the window.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="$root/docs/images"
bash scripts/install-deps.sh
# An existing build tree is brought up to date as it is configured.
if [ -f build/CMakeCache.txt ]; then
  cmake --build build -j"$(nproc)" --target tolmara
else
  bash scripts/build.sh --target tolmara
fi
for tool in Xvfb openbox xdotool import convert python3; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

. bench/private_desk.sh
desk_work screenshots
# No key repeats, which a slow machine would otherwise type.
desk_xserver --wm -r
sleep 0.5   # openbox settles before the first window is framed

mkdir -p "$WORK/docs"
python3 scripts/demo_show.py "$WORK/docs/demo.sld"
# The windows' titles show the show's path, and a reader should see an
# operator's folder there, not the work folder's temporary one. Where user
# namespaces are allowed, the desk runs in a mount namespace of its own that
# has a private /home with the show in /home/operator/Shows; elsewhere the
# show sits in the build tree's Shows folder.
SHOWS=/home/operator/Shows
if unshare --user --map-root-user --mount true 2>/dev/null; then
  unshare --user --map-root-user --mount sh -c '
    mount -t tmpfs -o mode=755 tmpfs /home && mkdir -p "$1" && cp "$2" "$1/" && cd "$1" &&
    shift 2 && exec env XDG_DOCUMENTS_DIR="$PWD" "$@"' sh \
    "$SHOWS" "$WORK/docs/demo.sld" "$root/build/tolmara" --output virtual >"$WORK/desk.log" 2>&1 &
else
  SHOWS="$root/build/Shows"
  mkdir -p "$SHOWS"
  cp "$WORK/docs/demo.sld" "$SHOWS/"
  (cd "$SHOWS" && exec env XDG_DOCUMENTS_DIR="$SHOWS" "$root/build/tolmara" --output virtual >"$WORK/desk.log" 2>&1) &
fi
DESK=$!

# The id of the first visible window whose title matches, waiting for it
# (a loaded machine may take many seconds to build a window).
window() {
  local id=""
  for _ in $(seq 600); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "screenshots: no window '$1'" >&2
  cat "$WORK/desk.log" >&2
  return 1
}
# Brings a window (mapped or minimised) to the front.
raise() {
  xdotool windowmap "$1" 2>/dev/null || true
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  sleep 0.5
}
# Clicks at x, y inside a window.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep "${4:-0.3}"
}
# Opens a menu of a window at x0, y0 and clicks its item at x1, y1.
menu() {
  raise "$1"
  click "$1" "$2" "$3" 1.5
  click "$1" "$4" "$5"
}
# Writes the window with its frame to docs/images/NAME.png.
shot() {
  sleep 1
  import -window "$2" -frame "$WORK/$1.png"
  convert "$WORK/$1.png" -strip -define png:compression-level=9 "$out/$1.png"
  echo "wrote docs/images/$1.png ($(du -k "$out/$1.png" | cut -f1) KiB)"
}
# Closes a window as its close box does.
close() {
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  sleep 0.3
  xdotool key alt+F4   # to the window manager, which asks the window to close
  sleep 0.5
}
mkdir -p "$out"

# Places in the windows (client coordinates): the main desk's menus File,
# Setup and DMX patch with their first items, its SUBMASTER +, CALL SUBM,
# BANK + and play buttons; the playback desk's Edit Names and REAL OUT.
play="$(window 'Playback desk')"
# The main desk's widgets are built a moment after the playback desk shows,
# and the main desk is minimised as it comes on screen: let both settle.
sleep 3
main="$(xdotool search --name 'DMX-512 Ostrel' | head -n1)"
[ -n "$main" ] || { echo "screenshots: no main desk" >&2; exit 1; }

# Load the demonstration show: File, Load show.
menu "$main" 19 8 45 28
dialog="$(window '^Load show')"
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
sleep 0.5
xdotool type --delay 5 "$SHOWS/demo.sld"
xdotool key Return
play="$(window '^Playback desk  Ostrel')"
main="$(xdotool search --name 'Loaded DMX-512' | head -n1)"
[ -n "$main" ] || { echo "screenshots: the demonstration show did not load" >&2; cat "$WORK/desk.log" >&2; exit 1; }

# The main desk: submaster 3 ("Full") loaded onto the faders with CALL SUBM,
# bank 2 chaser 1 ("Run 1-8") running on the main desk's runner.
raise "$main"
click "$main" 1182 419   # submaster +
click "$main" 1182 419   # submaster +
click "$main" 1238 419   # CALL SUBM
click "$main" 1181 88    # BANK +
click "$main" 1058 260   # I> II (play)
shot main-desk "$main"

# The playback desk: preset 01 recalled with Ctrl+Q, then chaser 1 of
# player 3 with Shift+1.
raise "$play"
click "$play" 978 286    # the events list takes the focus (and the typed "!")
xdotool key ctrl+q
sleep 0.3
xdotool key exclam
sleep 1.5
shot playback-desk "$play"

# The output monitor (REAL OUT on the playback desk).
click "$play" 759 471
monitor="$(window '^Real output')"
shot output-monitor "$monitor"
close "$monitor"

# The chaser name editor (Edit Names on the playback desk).
raise "$play"
click "$play" 78 8
names="$(window '^Edit Names')"
shot name-editor "$names"
close "$names"

# The patch editor (DMX patch, Edit patch).
menu "$main" 156 8 177 28
patch="$(window '^Edit patchlist')"
shot patch-editor "$patch"
close "$patch"

# The refresh-rate and port dialogs (Setup, Refreshrate and Port).
menu "$main" 95 8 136 28
rate="$(window 'Set DMX refreshrate')"
shot refresh-rate "$rate"
close "$rate"
menu "$main" 95 8 115 49
port="$(window 'Choose a printerport')"
shot port-dialog "$port"
close "$port"
