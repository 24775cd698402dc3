#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The host tools' Debian package: cpack makes zok-tools_VERSION_ARCH.deb
# from the build, and the package unpacked into a scratch root (dpkg -x)
# holds each tool, which runs and says its version, and its man page, the
# documents and the examples.
#
#   check_tools_package.sh BUILD_DIR VERSION TOOL...
set -euo pipefail
build=$1
version=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack --config CPackConfig.cmake -B "$work/out" >"$work/cpack.log") ||
    { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
deb="$work/out/zok-tools_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "no $(basename "$deb"); cpack made:"; ls "$work/out"; exit 1; }
status=0
for field in "Package zok-tools" "Version $version" "Architecture $arch"; do
    value=$(dpkg-deb -f "$deb" "${field%% *}")
    [ "$value" = "${field#* }" ] || { echo "${field%% *}: $value, not ${field#* }"; status=1; }
done
root="$work/root"
dpkg -x "$deb" "$root"
for tool in "$@"; do
    said=$("$root/usr/bin/$tool" --version) || { echo "$tool --version failed"; status=1; }
    [ "$said" = "$tool $version" ] || { echo "$tool --version says: $said"; status=1; }
    [ -f "$root/usr/share/man/man1/$tool.1" ] || { echo "no man page for $tool"; status=1; }
done
for path in usr/share/doc/zok/README.md usr/share/doc/zok/board.md \
    usr/share/zok/examples/demo.zok usr/share/zok/examples/two-devices.toml; do
    [ -f "$root/$path" ] || { echo "no $path"; status=1; }
done
[ ! -e "$root/usr/bin/zok" ] || { echo "the board's player is in the host tools' package"; status=1; }
exit $status
