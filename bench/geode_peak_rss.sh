#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Peak memory of the board's player under qemu-i386 on the Geode LX's CPU
# model: zok_peak_rss of the bench build runs the geode build's 32-bit
# zok-sim (the player on the simulated board) through qemu-i386 on its
# program files of 1 MiB to 64 MiB. The figures are qemu's resident size,
# which holds the emulator's own memory as well as the player's. The board's
# zok itself goes no further than its board checks on this machine.
#
#   bench/geode_peak_rss.sh [BENCH_DIR] [GEODE_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench}
geode=${2:-build/geode}
cmake --preset bench >/dev/null && cmake --build "$bench" --target zok_peak_rss
cmake --preset geode >/dev/null && cmake --build "$geode" --target zok-sim
work=$(mktemp -d "$bench/geode-peak-rss.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/zok-sim" <<WRAPPER
#!/bin/sh
exec qemu-i386 -cpu pentium2,vendor=AuthenticAMD,family=5,model=10,+3dnow,+3dnowext,+mmxext \
    "$(realpath "$geode")/tools/zok-sim/zok-sim" "\$@"
WRAPPER
chmod +x "$work/zok-sim"
# The targets are the native player's; under qemu only the figures count.
"$bench/bench/zok_peak_rss" "$work/zok-sim" || [ $? -eq 3 ]
