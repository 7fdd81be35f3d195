#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A main desk (priority 100) and a backup desk (priority 90 --follow) on
# universe 1 of a private olad in a network namespace of the bench's own
# (needs root for the namespace; olad itself runs as the unprivileged
# tolmara-olad user). Prints the follow latency (median, p99), the backup's
# processor time while it follows, and the take-over gap at the universe
# after SIGKILL of the main desk. Argument: the number of follow rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target backup_bench
./build/bench/backup_bench "${1:-100}"
