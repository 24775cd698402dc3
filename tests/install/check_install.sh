#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# cmake --install puts each executable in bin/ with its man page in
# share/man/man1/, the README, the documents and LICENSE in
# share/doc/zok-tools/ (with zok, docs/board.md and LICENSE in
# share/doc/zok/ too: each package's folder), and the examples (assembled
# program files, their sources, the SVF examples and the chain files) in
# share/zok/examples/: exactly these files, with the documents and examples
# as they are in the tree.
#
#   check_install.sh SOURCE_DIR BUILD_DIR EXECUTABLE...
set -euo pipefail
source=$1
build=$2
shift 2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=()
documents=()
for exe in "$@"; do
    expected+=("bin/$exe" "share/man/man1/$exe.1")
    [ "$exe" != zok ] || documents+=(zok/board.md zok/LICENSE)
done
for doc in "$source/README.md" "$source"/docs/*.md "$source"/docs/*.txt "$source/LICENSE"; do
    documents+=("zok-tools/$(basename "$doc")")
done
expected+=("${documents[@]/#/share/doc/}")
for example in "$build"/examples/*.zok "$source"/examples/*.zasm "$source"/examples/*.svf \
    "$source"/examples/*.toml; do
    expected+=("share/zok/examples/$(basename "$example")")
done
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$installed" != "$wanted" ]; then
    echo "installed files differ from the expected ones (< installed, > expected):"
    diff <(echo "$installed") <(echo "$wanted") || true
    exit 1
fi
status=0
for exe in "$@"; do
    [ -x "$prefix/bin/$exe" ] || { echo "bin/$exe is not executable"; status=1; }
    cmp -s "$prefix/share/man/man1/$exe.1" "$source/docs/man/$exe.1" ||
        { echo "share/man/man1/$exe.1 differs from docs/man/$exe.1"; status=1; }
done
for doc in "${documents[@]}"; do
    name=$(basename "$doc")
    tree=$source/$name
    [ -f "$tree" ] || tree=$source/docs/$name
    cmp -s "$prefix/share/doc/$doc" "$tree" ||
        { echo "share/doc/$doc differs from the tree's"; status=1; }
done
exit $status
