#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The board's tarball and Debian package are the same to the byte when made
# from the same commit in another build folder, later, with another umask
# and time zone, by another user: both are packed from the build, then the
# player alone (ZOK_PLAYER_ONLY) is built in a scratch folder of another path
# and depth, under umask 077 and, when the test runs as root, as nobody, and
# packs both again.
#
#   check_board_reproducible.sh SOURCE_DIR BUILD_DIR TOOLCHAIN_FILE TARBALL DEB SCRIPT
#                               PACK_COMMAND...
# PACK_COMMAND, followed by -DDEB=PATH -P SCRIPT, packs the Debian package
# of the build at PATH.
set -euo pipefail
source=$1
build=$2
toolchain=$3
tarball=$(basename "$4")
deb=$(basename "$5")
script=$6
shift 6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/first"
cmake -DSOURCE_DIR="$source" -DBUILD_DIR="$build" -DTARBALL="$work/first/$tarball" \
    -P "$source/cmake/board_tarball.cmake"
"$@" -DDEB="$work/first/$deb" -P "$script"

sleep 1
other=$work/another/build-folder
mkdir -p "$other"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
# Run as root, the test builds as another user too.
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    chmod 755 "$work" "$work/another"
    chown nobody "$other"
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --reset-env)
fi
# A SOURCE_DATE_EPOCH of the environment stands for the commit's time in
# both.
"${as_user[@]}" env TZ=Pacific/Kiritimati PATH="$PATH" \
    ${SOURCE_DATE_EPOCH:+SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH"} bash -c '
    umask 077
    cmake -S "$1" -B "$2" -G Ninja -DZOK_PLAYER_ONLY=ON -DCMAKE_BUILD_TYPE="$3" \
        -DCMAKE_TOOLCHAIN_FILE="$4" >"$2/configure.log" 2>&1 || { cat "$2/configure.log"; exit 1; }
    cmake --build "$2" -j 2 --target zok_board_tarball zok_board_deb >"$2/build.log" 2>&1 ||
        { cat "$2/build.log"; exit 1; }' - "$source" "$other" "$build_type" "$toolchain"
status=0
for made in "$tarball" "$deb"; do
    if ! cmp -s "$work/first/$made" "$other/$made"; then
        echo "$made differs when built in another folder:"
        sha256sum "$work/first/$made" "$other/$made"
        status=1
    fi
done
exit $status
