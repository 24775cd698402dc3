#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The player's folders form layers: each includes only itself and the folders
# below it, so a folder's includes say what it depends on and the bottom
# layers can be read (and built) without the ones above.
set -euo pipefail
src="$1/src"
layers=(core board jtag interp progfile frontend)
status=0
for i in "${!layers[@]}"; do
    folder=${layers[$i]}
    allowed=("${layers[@]:0:$((i + 1))}")
    while IFS=: read -r file line text; do
        target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
        ok=0
        for a in "${allowed[@]}"; do [ "$target" = "$a" ] && ok=1; done
        if [ $ok -eq 0 ]; then
            echo "${file#"$1"/}:$line: $folder includes $target, which is above it"
            status=1
        fi
    done < <(grep -Hn '^#include "' "$src/$folder"/*.h "$src/$folder"/*.cpp || true)
done
exit $status
