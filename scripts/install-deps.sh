#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the desk needs to build, run and test.
# Only installs what is missing, so it is cheap to run every time.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl1-mesa-dev libxkbcommon-dev
  xvfb x11-apps imagemagick
  nlohmann-json3-dev mpv
  clang libclang-rt-14-dev
  libola-dev ola
  qt6-httpserver-dev qt6-websockets-dev
  liblo-dev liblo-tools
  chromium nodejs
  desktop-file-utils appstream dpkg-dev fakeroot file groff-base man-db librsvg2-bin lintian
  xdotool openbox
  librtmidi-dev libasound2-dev libjack-jackd2-dev jackd2
  libaubio-dev libltc-dev libpulse-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# OLA: the ola package's install script would start a system-wide olad whose
# network plugins broadcast on every interface. While apt runs, a
# policy-rc.d that answers 101 holds every service start back; it is removed
# afterwards, on failure too, and one that was already there is kept.
POLICY=/usr/sbin/policy-rc.d
POLICY_SAVED=""
POLICY_OURS=0
hold_services() {
  if [ -e "$POLICY" ]; then
    if [ -x "$POLICY" ] && { $SUDO "$POLICY" olad start >/dev/null 2>&1; [ $? -eq 101 ]; }; then
      return 0  # already refuses: leave it as it is
    fi
    POLICY_SAVED="$(mktemp -u "$POLICY.tolmara.XXXXXX")"
    $SUDO mv "$POLICY" "$POLICY_SAVED"
  fi
  POLICY_OURS=1
  printf '#!/bin/sh\n# tolmara install-deps: no service starts while packages install\nexit 101\n' |
    $SUDO tee "$POLICY" >/dev/null
  $SUDO chmod 755 "$POLICY"
}
release_services() {
  if [ "$POLICY_OURS" -eq 1 ]; then
    $SUDO rm -f "$POLICY"
    POLICY_OURS=0
  fi
  if [ -n "$POLICY_SAVED" ]; then
    $SUDO mv "$POLICY_SAVED" "$POLICY"
    POLICY_SAVED=""
  fi
}
trap release_services EXIT
trap "exit 130" INT TERM

# Stops an olad that the install started: by the service's pid file, else by
# pid. One that was running before (a test's private daemon) is left alone.
stop_new_olad() {
  local before=" $1 " pid pidfile
  for pidfile in /run/olad.pid /var/run/olad.pid /run/olad/olad.pid; do
    if [ -r "$pidfile" ]; then
      pid="$(cat "$pidfile" 2>/dev/null || true)"
      if [ -n "$pid" ] && [[ "$before" != *" $pid "* ]] && kill -0 "$pid" 2>/dev/null; then
        echo "Stopping the olad the ola package started (pid $pid)"
        $SUDO kill "$pid" || true
      fi
    fi
  done
  for pid in $(pgrep -x olad || true); do
    if [[ "$before" != *" $pid "* ]]; then
      echo "Stopping the olad the ola package started (pid $pid)"
      $SUDO kill "$pid" || true
    fi
  done
}

# Whether olad starts at boot: "enabled" when a systemd wants link or a SysV
# start link in a multi-user runlevel names it, "absent" when the machine has
# no olad service at all, else "disabled". Read from the files, so it works
# with or without a running systemd.
olad_boot_state() {
  local link
  for link in /etc/systemd/system/*.wants/olad.service /etc/rc[2345].d/S[0-9][0-9]olad; do
    if [ -e "$link" ] || [ -L "$link" ]; then echo enabled; return; fi
  done
  if [ -e /etc/init.d/olad ] || [ -e /lib/systemd/system/olad.service ] || [ -e /usr/lib/systemd/system/olad.service ]; then
    echo disabled
  else
    echo absent
  fi
}

# The ola package enables its service for the next boot; one the machine
# did not start at boot before the install is disabled again.
restore_olad_boot() {
  local before="$1"
  if [ "$before" = enabled ] || [ "$(olad_boot_state)" != enabled ]; then return 0; fi
  echo "Disabling the olad service the ola package enabled at boot"
  if command -v systemctl >/dev/null 2>&1; then
    # Works without a running systemd: SysV services go through update-rc.d.
    $SUDO systemctl disable olad >/dev/null 2>&1 || true
  fi
  if [ "$(olad_boot_state)" = enabled ] && command -v update-rc.d >/dev/null 2>&1; then
    $SUDO update-rc.d olad disable >/dev/null 2>&1 || true
  fi
  if [ "$(olad_boot_state)" = enabled ]; then
    echo "warning: olad is still enabled at boot; disable it with: sudo systemctl disable olad" >&2
  fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  olad_before="$(pgrep -x olad | tr '\n' ' ' || true)"
  olad_boot_before="$(olad_boot_state)"
  hold_services
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  release_services
  stop_new_olad "$olad_before"
  restore_olad_boot "$olad_boot_before"
fi

# olad refuses to run as root: tests start their private daemon as this user.
if ! id -u tolmara-olad >/dev/null 2>&1; then
  $SUDO useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin tolmara-olad
fi
