#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a scratch root and runs the
# installed binary once; checks the manual page renders without warnings.
# Usage: check_package.sh BUILD_DIR
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
deb=$(ls "$root"/out/vdat_*.deb)
dpkg-deb --field "$deb" Depends | grep -q zlib1g || { echo "the package does not depend on zlib1g"; exit 1; }
dpkg -x "$deb" "$root/fs"
out=$("$root/fs/usr/bin/vdat")
echo "$out" | head -n 1 | grep -qx "Vextral DAT file packer/unpacker, version 2.33a" || { echo "unexpected output: $out"; exit 1; }
echo "$out" | grep -q "^Usage: $root/fs/usr/bin/vdat <command>" || { echo "no usage text: $out"; exit 1; }
page="$root/fs/usr/share/man/man1/vdat.1.gz"
[ -f "$page" ] || { echo "no manual page in the package"; exit 1; }
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "manual page warnings: $warnings"; exit 1; }
man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || { echo "manual page does not render"; exit 1; }
echo "package ok: $(basename "$deb")"
