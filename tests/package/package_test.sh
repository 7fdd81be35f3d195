#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package from an already built tree, unpacks it into a
# scratch root and checks what an installed desk needs: the program answers
# --version and --help without a display, the menu entry, icon and AppStream
# metadata validate and point at each other, the man page renders cleanly,
# the licence is stated where Debian and AppStream look for it, every
# package the .deb depends on exists on this system, and lintian finds no
# error (when it is installed).
# Usage: package_test.sh BUILD_DIR VERSION APP_ID
set -euo pipefail
build="$1" version="$2" app_id="$3"

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || { echo "SKIP: $1 is not installed (bash scripts/install-deps.sh)"; exit 0; }; }
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli groff man; do need "$tool"; done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Package what is built; cpack installs from the build tree and links nothing.
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$scratch"/out/tolmara_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one tolmara_*.deb, got: ${debs[*]}"
deb="${debs[0]}"
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

[ "$(dpkg-deb -f "$deb" Package)" = tolmara ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
suggests="$(dpkg-deb -f "$deb" Suggests)"
echo "Depends: $depends"
echo "Recommends: $recommends"
echo "Suggests: $suggests"
# Package names alone, one a line, from a Depends-like field.
names() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*)//; s/ //g' | grep -v '^$' | sort -u; }
dep_names="$(names "$depends")"
rec_names="$(names "$recommends")"
sug_names="$(names "$suggests")"
for p in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6 qt6-qpa-plugins; do
  grep -qxF "$p" <<<"$dep_names" || fail "Depends lacks $p"
done
if grep -q '^TOLMARA_WITH_OLA:BOOL=ON' "$build/CMakeCache.txt"; then
  grep -q '^libola' <<<"$dep_names" || fail "Depends lacks libola"
fi
grep -qxF mpv <<<"$rec_names" || fail "Recommends lacks mpv"
# ola starts a system olad when installed: suggested, never pulled in.
grep -qxF ola <<<"$sug_names" || fail "Suggests lacks ola"
if grep -qxF ola <<<"$dep_names"$'\n'"$rec_names"; then fail "ola must not be installed along by default"; fi
# Every named package must exist: installed here (the build used it) or known to apt.
for p in $dep_names $rec_names $sug_names; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    apt-cache show "$p" >/dev/null 2>&1 || fail "dependency $p is not a known package"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"
desktop="$usr/share/applications/$app_id.desktop"
metainfo="$usr/share/metainfo/$app_id.metainfo.xml"
manpage="$usr/share/man/man1/tolmara.1.gz"
copyright="$usr/share/doc/tolmara/copyright"
for f in "$usr/bin/tolmara" "$usr/bin/tolmara-headless" "$desktop" "$metainfo" "$manpage" \
         "$usr/share/man/man1/tolmara-headless.1.gz" "$copyright" "$usr/share/doc/tolmara/changelog.gz" \
         "$usr/share/icons/hicolor/scalable/apps/$app_id.svg"; do
  [ -e "$f" ] || fail "the package lacks ${f#"$root"}"
done
for s in 16 22 24 32 48 64 128 256; do
  png="$usr/share/icons/hicolor/${s}x${s}/apps/$app_id.png"
  [ -f "$png" ] || fail "the package lacks the ${s}px icon"
  file "$png" | grep -q "PNG image data, $s x $s," || fail "the ${s}px icon is not a $s x $s PNG"
done

# The installed program, with no display at all.
out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$usr/bin/tolmara" --version 2>&1)" ||
  fail "tolmara --version failed: $out"
[ "$out" = "tolmara $version" ] || fail "tolmara --version printed '$out'"
out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$usr/bin/tolmara-headless" --version 2>&1)" ||
  fail "tolmara-headless --version failed: $out"
[ "$out" = "tolmara $version" ] || fail "tolmara-headless --version printed '$out'"
# The headless program needs no window libraries at all.
if objdump -p "$usr/bin/tolmara-headless" | grep -E 'NEEDED +libQt6(Widgets|Gui)'; then
  fail "tolmara-headless links window libraries"
fi
help="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$usr/bin/tolmara" --help 2>&1)" ||
  fail "tolmara --help failed: $help"
for opt in --output --show --restore --headless --remote --remote-key --osc --force --help --version; do
  grep -q -- "$opt" <<<"$help" || fail "tolmara --help does not mention $opt"
done
for opt in --output --show --restore --headless --remote --remote-key --osc --force --help --version; do
  zcat "$manpage" | grep -q -- "${opt//-/\\\\-}" || fail "the man page does not describe $opt"
done

# The menu entry starts the installed program and names the installed icon.
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=tolmara' "$desktop" || fail "the desktop file does not run tolmara"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop file names another icon"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch the desktop file"
grep -q "<release version=\"$version\"" "$metainfo" ||
  fail "the metainfo has no release entry for $version"

# The licence: the machine-readable copyright file, the same licence in the
# AppStream metadata, and the change log of this version.
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
grep -qx 'License: Apache-2.0' "$copyright" || fail "the copyright file does not name Apache-2.0"
grep -q '<project_license>Apache-2.0</project_license>' "$metainfo" || fail "the metainfo names no project licence"
zcat "$usr/share/doc/tolmara/changelog.gz" | head -n1 | grep -q "^tolmara ($version) " ||
  fail "the change log's newest entry is not $version"

# The man page renders without a single warning.
warnings="$(zcat "$manpage" | groff -man -ww -z 2>&1)"
[ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
warnings="$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$manpage" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man warns about the man page: $warnings"
zcat "$manpage" | grep -q "tolmara $version" || fail "the man page names another version"

# Debian's own checks of the package: no error (warnings are shown).
if command -v lintian >/dev/null 2>&1; then
  status=0
  report="$(lintian --fail-on error "$deb" 2>&1)" || status=$?
  grep -v '^running with root privileges' <<<"$report" || true
  [ "$status" -eq 0 ] || fail "lintian finds errors in the package"
else
  echo "lintian is not installed: its checks are skipped (bash scripts/install-deps.sh)"
fi

echo "package test passed"
