#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the desk and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target tolmara
exec ./build/tolmara "$@"
