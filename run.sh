#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up a fresh Debian 12 machine for zok and runs the demo or the tests.
#   ./run.sh demo   install what is missing, build, run the demo on the simulated board
#   ./run.sh test   install what is missing, build and run every test, also under
#                   AddressSanitizer and UndefinedBehaviorSanitizer, and as the
#                   board's static 32-bit build
#   ./run.sh board  install what is missing, build the board's zok and pack it with
#                   its man page and docs/board.md: build/geode/zok-VERSION-geode-lx.tar.gz
#                   and the Debian package build/geode/zok_VERSION_i386.deb, each with
#                   its SHA-256 sum
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ clang clang-format libgtest-dev libgmock-dev
          libclang-rt-14-dev libbenchmark-dev libtomlplusplus-dev libcli11-dev openocd
          dpkg-dev lintian sigrok-cli gtkwave openfpgaloader nlohmann-json3-dev)
# The board's build: the i686 cross compiler, and qemu-i386 to run it under
# a CPU model of the Geode LX.
board_packages=(g++-i686-linux-gnu qemu-user)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" "${@:2}"
}

# The machine's own device nodes and links, which no test may replace: a
# tool that renamed its output over /dev/null or /dev/stdout would turn
# them into regular files for everything else on the machine.
system_nodes() {
    stat -c '%n: %F %t:%T' /dev/null /dev/zero /dev/full /dev/stdin /dev/stdout /dev/stderr
}
check_system_nodes() {
    local now
    now=$(system_nodes)
    if [ "$now" != "$system_nodes_before" ]; then
        echo "a test changed a node of the machine, after $1:" >&2
        diff <(echo "$system_nodes_before") <(echo "$now") >&2 || true
        exit 1
    fi
}

case "${1:-}" in
    demo)
        install_missing "${packages[@]}"
        # Only what the demo runs: the executables and the examples.
        build release --target zok_demo
        (cd build/release && tools/zok-sim/zok-sim --summary examples/demo.zok examples/scratch.zok examples/repeat.zok)
        ;;
    test)
        install_missing "${packages[@]}" "${board_packages[@]}"
        # The tree stays formatted.
        git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
        # geode after debug: the 32-bit executables are checked against the
        # 64-bit ones of the debug build.
        system_nodes_before=$(system_nodes)
        for preset in debug asan geode; do
            build "$preset"
            ctest --preset "$preset" -j "$(nproc)"
            check_system_nodes "the $preset tests"
        done
        # The benchmarks are built, not run: their figures are measured by hand.
        build bench
        # Every fuzz target for about a minute, from its seed corpus; any
        # finding fails the run.
        build fuzz
        for target in build/fuzz/fuzz/fuzz_*; do
            name=$(basename "$target")
            work=$(mktemp -d)
            # A run stopped by a signal leaves no corpus behind in /tmp.
            trap 'rm -rf "$work"' EXIT
            fuzz/seeds.sh "${name#fuzz_}" build/fuzz "$work/seeds"
            "$target" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
                -artifact_prefix="$work/" "$work/seeds"
            rm -rf "$work"
        done
        check_system_nodes "the fuzz targets"
        ;;
    board)
        install_missing "${packages[@]}" "${board_packages[@]}"
        build geode --target zok_board_tarball zok_board_deb
        (cd build/geode && sha256sum -c zok-*-geode-lx.tar.gz.sha256 zok_*_i386.deb.sha256)
        ls -l build/geode/zok-*-geode-lx.tar.gz* build/geode/zok_*_i386.deb*
        ;;
    *)
        echo "usage: $0 demo|test|board" >&2
        exit 2
        ;;
esac
