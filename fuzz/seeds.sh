#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fills a folder with the seed inputs of one fuzz target: the corpus committed
# in fuzz/corpus/TARGET/ (hand-written seeds and the minimised corpus of the
# last long run, fuzz/long_run.sh), the sources in the repository and the
# example program files a build assembled from them.
#   fuzz/seeds.sh TARGET BUILD_DIR OUT_DIR
set -euo pipefail
target=$1 build=$2 out=$3
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
examples=("$build"/examples/*.zok)
case "$target" in
    program_file | zokdump)
        cp "${examples[@]}" "$out/"
        ;;
    two_files)
        # Every ordered pair of examples, joined by the target's separator.
        for a in "${examples[@]}"; do
            for b in "${examples[@]}"; do
                cat "$a" <(printf 'ZOK-NEXT-FILE') "$b" > "$out/$(basename "$a" .zok)+$(basename "$b" .zok)"
            done
        done
        ;;
    zokasm)
        cp "$root"/examples/*.zasm "$out/"
        ;;
    svf2zok)
        cp "$root"/examples/*.svf "$out/"
        # The design-tool files beside the repository, when they are there.
        cp "$root"/../shared/fixtures/svf/*.svf "$out/" 2>/dev/null || true
        ;;
    bsdl)
        # The device makers' files beside the repository, when they are there.
        cp "$root"/../shared/fixtures/bsdl/* "$out/" 2>/dev/null || true
        ;;
esac
if [[ -d $root/fuzz/corpus/$target ]]; then
    cp "$root/fuzz/corpus/$target"/* "$out/"
fi
