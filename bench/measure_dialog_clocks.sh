#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The clocks behind a modal message box, with real clocks (offscreen):
# frames handed to the line while a box stays open 10 s, and the seconds from
# olad's return (killed, back 30 s later) to frames at the universe with the
# desk's message box left open. The OLA part needs root for the private
# network namespace; olad itself runs as the unprivileged tolmara-olad user.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target tolmara_dialog_clocks
export QT_QPA_PLATFORM=offscreen
. bench/private_desk.sh
desk_work dialog-clocks
./build/bench/tolmara_dialog_clocks --dialog 10
./build/bench/tolmara_dialog_clocks --ola "${1:-30}"
