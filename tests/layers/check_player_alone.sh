#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The player builds alone: configured with ZOK_PLAYER_ONLY, the tree builds
# zok and the player's libraries and nothing else, asks for no package, and
# gives the same zok as the whole build.
#
#   check_player_alone.sh SOURCE_DIR BUILD_TYPE ZOK [TOOLCHAIN_FILE]
set -euo pipefail
source=$1
build_type=$2
zok=$3
toolchain=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

args=(-S "$source" -B "$work" -G Ninja -DZOK_PLAYER_ONLY=ON -DCMAKE_BUILD_TYPE="$build_type")
[ -z "$toolchain" ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
# A package the player needed would fail the configure.
for package in CLI11 GTest benchmark tomlplusplus; do
    args+=(-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON)
done
cmake "${args[@]}" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work" -j 2 >"$work/build.log" || { cat "$work/build.log"; exit 1; }

built=$(ninja -C "$work" -t targets all |
    sed -nE 's/^(.*): (CXX_EXECUTABLE_LINKER|CXX_STATIC_LIBRARY_LINKER)__.*/\1/p' | sort | tr '\n' ' ')
expected="src/libzok_machine_linux.a src/libzok_platform_linux.a src/libzok_player.a src/zok "
if [ "$built" != "$expected" ]; then
    echo "the player alone builds: $built"
    echo "expected:                $expected"
    exit 1
fi
if ! cmp -s "$work/src/zok" "$zok"; then
    echo "zok built alone differs from $zok"
    exit 1
fi
