#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The desk program after an unclean end, on a virtual X display:
#  1. a show is left in the autosave file (the generator's v4.sld);
#  2. the desk starts, offers it, and is killed with SIGKILL while it asks;
#  3. the desk starts again: the time from its start to the restore offer on
#     screen is measured; Yes restores the show (its caption says so);
#  4. the operator closes the program: the autosave file is gone.
# Private HOME and XDG folders and an X server on a free display
# (bench/private_desk.sh); TOLMARA_KEEP=1 keeps the work folder and the
# desk's logs. Needs Xvfb, openbox and xdotool.
set -euo pipefail
[ -n "${TOLMARA_TRACE:-}" ] && set -x
cd "$(dirname "$0")/.."
[ -x build/tolmara ] || bash scripts/build.sh --target tolmara
command -v xdotool >/dev/null && command -v Xvfb >/dev/null && command -v openbox >/dev/null || { echo "needs Xvfb, openbox and xdotool" >&2; exit 2; }

. bench/private_desk.sh
desk_work autosave
# A desk left running by a failure ends as a crashed one would: the state
# folder that TOLMARA_KEEP keeps is the one the failure saw.
DESK_SIGNAL=KILL
mkdir -p "$XDG_STATE_HOME/tolmara"
chmod 700 "$XDG_STATE_HOME/tolmara"
autosave="$XDG_STATE_HOME/tolmara/autosave.sld"
desk_xserver --wm
export QT_QPA_PLATFORM=xcb

python3 tests/showfile/generate_files.py "$WORK/gen" >/dev/null
cp "$WORK/gen/v4.sld" "$autosave"
touch -d "2026-12-15 10:41:07" "$autosave"

now_ms() { date +%s%3N; }
# Waits up to 20 s for a window whose title matches; prints its id. With
# "any" as the second word, a minimised window counts too.
wait_window() {
  local id visible=--onlyvisible
  [ "${2:-}" = any ] && visible=""
  for _ in $(seq 2000); do
    id="$(xdotool search $visible --name "$1" 2>/dev/null | head -1 || true)"
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.01
  done
  return 1
}

./build/tolmara --output virtual >"$WORK/run1.log" 2>&1 &
DESK=$!
wait_window '^tolmara$' >/dev/null || { echo "FAIL: no restore offer on the first start" >&2; exit 1; }
kill -KILL "$DESK"
wait "$DESK" 2>/dev/null || true
DESK=""
[ -f "$autosave" ] || { echo "FAIL: the autosave file did not survive SIGKILL" >&2; exit 1; }

start=$(now_ms)
./build/tolmara --output virtual >"$WORK/run2.log" 2>&1 &
DESK=$!
box="$(wait_window '^tolmara$')" || { echo "FAIL: no restore offer after SIGKILL" >&2; exit 1; }
offered=$(now_ms)
echo "start after SIGKILL to the restore offer: $((offered - start)) ms"
# The box's text ("Restore the show from 2026-12-15 10:41:07?") is not a
# window property; the unit tests check it, and here the answer's effect.
xdotool windowactivate --sync "$box" key --clearmodifiers Return
main="$(wait_window "^Loaded DMX-512 Ostrel's Way untitled$" any)" || { echo "FAIL: the show was not restored" >&2; exit 1; }
echo "restored: $(xdotool getwindowname "$main")"
[ -f "$autosave" ] || { echo "FAIL: the restored show's autosave went before it was saved" >&2; exit 1; }

# The operator closes the program and answers Yes.
xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4
question="$(wait_window '^Close the Program\?\?$')" || { echo "FAIL: no close question" >&2; exit 1; }
xdotool windowactivate --sync "$question" key --clearmodifiers alt+y
for _ in $(seq 2000); do kill -0 "$DESK" 2>/dev/null || break; sleep 0.01; done
if kill -0 "$DESK" 2>/dev/null; then echo "FAIL: the desk did not end" >&2; exit 1; fi
wait "$DESK" && rc=0 || rc=$?
DESK=""
echo "clean exit: status $rc"
if [ -e "$autosave" ]; then echo "FAIL: the autosave file is still there after a clean exit" >&2; exit 1; fi
echo "PASS: offered after SIGKILL, restored, and gone with the clean exit"
