#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A Debian package of the project, packed from the build into a scratch
# folder as the build packs it: its control fields; exactly the files of its
# install component, owned by root, with the man pages compressed without a
# time or name, the copyright file in the machine-readable format and the
# changelog of its version; no man page that points to one of the
# project's that the package lacks; unpacked into a scratch root (dpkg -x),
# each executable runs and names its version and licence, and holds no path
# of the build (unless ZOK_SANITIZED_BUILD is set); lintian (when installed) finds no error and no warning.
# Packed again later, with another umask and time zone, it is the same to
# the byte.
#
#   check_package.sh SOURCE_DIR BUILD_DIR COMPONENT NAME_VERSION_ARCH.deb RUNNER
#                    EXECUTABLES SCRIPT PACK_COMMAND...
# RUNNER runs an executable of the package ("-" to run it as it is);
# EXECUTABLES is a comma-separated list; PACK_COMMAND, followed by
# -DDEB=PATH -P SCRIPT, packs the package at PATH.
set -euo pipefail
source=$1
build=$2
component=$3
deb_name=$4
runner=()
[ "$5" = - ] || read -r -a runner <<<"$5"
IFS=, read -r -a executables <<<"$6"
script=$7
shift 7
IFS=_ read -r package version arch <<<"${deb_name%.deb}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "$*"
    status=1
}

# pack FOLDER, with the rest of the arguments being the pack command.
pack_into() {
    local folder=$1
    shift
    mkdir -p "$work/$folder"
    "$@" -DDEB="$work/$folder/$deb_name" -P "$script" >"$work/$folder.log" 2>&1 ||
        { cat "$work/$folder.log"; exit 1; }
}
pack_into first "$@"
deb=$work/first/$deb_name

for field in "Package $package" "Version $version" "Architecture $arch"; do
    value=$(dpkg-deb -f "$deb" "${field%% *}")
    [ "$value" = "${field#* }" ] || fail "${field%% *}: $value, not ${field#* }"
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^[^\<\>@]+\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\>$ ]] ||
    fail "Maintainer: '$maintainer' is not 'NAME <ADDRESS>'"

# The files: the component's as installed, the man pages compressed, the
# copyright file for LICENSE, and the changelog.
cmake --install "$build" --component "$component" --prefix "$work/component/usr" >/dev/null
doc=usr/share/doc/$package
expected=$( (cd "$work/component" && find . -type f -printf '%P\n') |
    sed -E -e 's|^(usr/share/man/man[1-9]/.*)$|\1.gz|' -e "s|^$doc/LICENSE\$|$doc/copyright|"
    echo "$doc/changelog.gz"
    [ ! -f "$source/cmake/debian/$package.lintian-overrides" ] ||
        echo "usr/share/lintian/overrides/$package")
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $6 }' <<<"$listing" | sort)
if [ "$files" != "$(sort <<<"$expected")" ]; then
    fail "the package's files differ from the expected ones (< package, > expected):"
    diff <(echo "$files") <(sort <<<"$expected") || true
fi
owners=$(awk '$2 != "root/root"' <<<"$listing")
[ -z "$owners" ] || fail "files not owned by root: $owners"

root=$work/root
dpkg -x "$deb" "$root"
[ "$(sed -n 1p "$root/$doc/copyright")" = \
    'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
    fail "$doc/copyright is not in the machine-readable format"
grep -qx 'License: Apache-2.0' "$root/$doc/copyright" || fail "$doc/copyright names no Apache-2.0"
[[ $(zcat "$root/$doc/changelog.gz" | sed -n 1p) == "zok ($version) "* ]] ||
    fail "the changelog's last entry is not of version $version"

# gzip headers: FLG without FNAME (bit 3), MTIME zero.
pages=()
for gz in "$root/$doc/changelog.gz" "$root"/usr/share/man/man*/*.gz; do
    read -r -a header < <(od -An -tu1 -N8 "$gz")
    [ $((header[3] & 8)) -eq 0 ] && [ "${header[*]:4:4}" = "0 0 0 0" ] ||
        fail "${gz#"$root"/} keeps a name or time in its gzip header"
    [[ $gz == */man/* ]] && pages+=("$gz")
done
# A reference NAME(SECTION) of a man page to a page of the project names a
# page of this package (other software's pages are that software's).
for page in "${pages[@]}"; do
    while read -r name section; do
        [ -f "$source/docs/man/$name.$section" ] || continue
        [ -f "$root/usr/share/man/man$section/$name.$section.gz" ] ||
            fail "${page#"$root"/} points to $name($section), which the package does not hold"
    done < <(zcat "$page" | sed -nE 's/^\.[BI]R? ([^ ]+) \(([1-9])\).*/\1 \2/p' | sed 's/\\-/-/g')
done

for exe in "${executables[@]}"; do
    path=$root/usr/bin/$exe
    [ -f "$root/usr/share/man/man1/$exe.1.gz" ] || fail "no man page for $exe"
    said=$("${runner[@]}" "$path" --version) || fail "$exe --version failed"
    [ "$(head -1 <<<"$said")" = "$exe $version" ] || fail "$exe --version says: $said"
    grep -q 'Apache-2.0' <<<"$said" || fail "$exe --version names no licence: $said"
    # The sanitizers' own records name each source file as it was given to
    # the compiler, which maps no folder out of them: a sanitized build is
    # for tests, never shipped.
    [ -z "${ZOK_SANITIZED_BUILD:-}" ] || continue
    for folder in "$source" "$build"; do
        # grep reads all the strings: an early exit would end strings by
        # SIGPIPE and hide the match.
        if strings -a "$path" | grep -F "$folder" >/dev/null; then
            fail "$exe holds the build's path $folder"
        fi
    done
done

if ! command -v lintian >/dev/null; then
    echo "lintian is not installed: the package was not checked with it"
else
    # lintian leaves files in TMPDIR: the scratch folder takes them away.
    mkdir "$work/tmp"
    TMPDIR=$work/tmp lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
        { fail "lintian:"; grep -v 'running with root privileges' "$work/lintian.log"; }
fi

# The same package, packed later, under another umask and time zone.
sleep 1
(umask 077 && TZ=Pacific/Kiritimati pack_into again "$@")
cmp -s "$deb" "$work/again/$deb_name" ||
    fail "packed again, $deb_name differs: $(sha256sum "$deb" "$work/again/$deb_name")"
exit $status
