#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails on code in the given objects that the Geode LX cannot run: SSE and
# every later vector or bit-manipulation extension, the hint and long NOP
# opcodes 0F 18 to 0F 1F (nopl, nopw, endbr32), which the core decodes as
# invalid instructions, and any object that is not 32-bit i386 code.
#
#   check_geode_code.sh OBJDUMP OBJECT...
set -euo pipefail
objdump=$1
shift
# A mnemonic, after any prefix such as "cs" or "rep".
m='(^|[[:space:]])'
sse="%[xyz]mm[0-9]|%k[0-7]\\b|${m}((ld|st)mxcsr|[lms]fence|clflush|movnt|maskmov|fisttp"
sse+="|popcnt|lzcnt|tzcnt|movbe|crc32|rdtscp)"
long_nop="${m}(nop[lwq]|endbr(32|64)|prefetch(nta|t[0-2]))\\b"
status=0
for object in "$@"; do
    header=$("$objdump" -f "$object")
    if ! grep -q 'file format elf32-i386$' <<<"$header" ||
        ! grep -q '^architecture: i386,' <<<"$header"; then
        echo "$object: not 32-bit i386 code ($(grep -m1 -o 'file format .*' <<<"$header"))"
        status=1
        continue
    fi
    # The mnemonic and operands of every instruction.
    code=$("$objdump" -d --no-show-raw-insn "$object" | awk -F'\t' 'NF >= 2 && $1 ~ /:$/ { print $2 }')
    for kind in SSE "long NOP"; do
        pattern=$sse
        [ "$kind" = SSE ] || pattern=$long_nop
        found=$(grep -E "$pattern" <<<"$code" || true)
        if [ -n "$found" ]; then
            echo "$object: $kind instructions, which the Geode LX lacks:"
            sort <<<"$found" | uniq -c | head -20
            status=1
        fi
    done
done
exit $status
