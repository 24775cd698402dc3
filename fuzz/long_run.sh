#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fuzzing in depth: every fuzz target (or the ones named) for SECONDS at once,
# each from a corpus that persists between runs under CORPUS_ROOT (outside the
# repository), which is then merged and minimised in place; a table of
# executions, coverage and findings per target at the end.
#   fuzz/long_run.sh [--seconds N] [--update-seeds] BUILD_DIR CORPUS_ROOT [TARGET...]
# BUILD_DIR is a build of the fuzz preset (build/fuzz). Per target, under
# CORPUS_ROOT/TARGET: corpus/ (the persistent corpus), findings/ (crash-,
# leak-, timeout- and oom- inputs), fuzz.log and merge.log. --update-seeds
# replaces the minimised inputs committed in fuzz/corpus/TARGET/ (the files
# named by their SHA-1; hand-written seeds stay) with the merged corpus, so
# the minute per target of `./run.sh test` starts where this run ended; the
# smallest of them first, up to SEED_KB (default 300) KiB a target, so the
# repository stays small.
# The fuzzers run under `nice -n 19`: builds and tests come first.
set -euo pipefail
seconds=3600
update_seeds=false
while [[ $# -gt 0 ]]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --update-seeds) update_seeds=true; shift ;;
        --) shift; break ;;
        -*) echo "usage: $0 [--seconds N] [--update-seeds] BUILD_DIR CORPUS_ROOT [TARGET...]" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [[ $# -lt 2 ]]; then
    echo "usage: $0 [--seconds N] [--update-seeds] BUILD_DIR CORPUS_ROOT [TARGET...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
corpus_root=$(cd "$2" && pwd)
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
case "$corpus_root/" in
    "$root"/*) echo "$0: CORPUS_ROOT must be outside the repository" >&2; exit 2 ;;
esac
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for t in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$t")"); done
fi
# Flags of every libFuzzer run: a per-input time and memory bound, so a hang
# or a runaway allocation is a finding and not a stuck run.
flags=(-timeout="${FUZZ_TIMEOUT:-120}" -rss_limit_mb="${FUZZ_RSS_MB:-2048}")

fixtures=$root/../shared/fixtures
# The files of CORPUS to commit, smallest first, up to BUDGET bytes in all,
# leaving out any that shares a run of 40 bytes with a file under FIXTURES
# (the design-tool and device makers' files beside the repository stay out
# of it).
choose_seeds() {
    python3 - "$1" "$2" "$3" <<'PY'
import pathlib, sys
corpus, budget, fixtures = pathlib.Path(sys.argv[1]), int(sys.argv[2]), pathlib.Path(sys.argv[3])
window = 40
known = set()
if fixtures.is_dir():
    for f in fixtures.rglob("*"):
        if f.is_file():
            text = f.read_bytes()
            known.update(text[i:i + window] for i in range(len(text) - window + 1))
for f in sorted((f for f in corpus.iterdir() if f.is_file()), key=lambda f: f.stat().st_size):
    data = f.read_bytes()
    if any(data[i:i + window] in known for i in range(len(data) - window + 1)):
        continue
    budget -= len(data)
    if budget < 0:
        break
    print(f)
PY
}

one_target() {
    local name=$1 dir=$corpus_root/$1
    local fuzzer=$build/fuzz/$name
    mkdir -p "$dir/corpus" "$dir/findings"
    local seeds
    seeds=$(mktemp -d "$dir/seeds.XXXXXX")
    "$root/fuzz/seeds.sh" "${name#fuzz_}" "$build" "$seeds"
    nice -n 19 "$fuzzer" "${flags[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$dir/findings/" "$dir/corpus" "$seeds" > "$dir/fuzz.log" 2>&1 || true
    # Merged and minimised: a smallest set of inputs (greedy set cover) with
    # all the coverage of the corpus and the seeds takes the corpus's place.
    local merged
    merged=$(mktemp -d "$dir/merged.XXXXXX")
    nice -n 19 "$fuzzer" "${flags[@]}" -set_cover_merge=1 "$merged" "$dir/corpus" "$seeds" \
        > "$dir/merge.log" 2>&1
    rm -rf "$dir/corpus" "$seeds"
    mv "$merged" "$dir/corpus"
    # The coverage of the minimised corpus, as a fresh run sees it.
    nice -n 19 "$fuzzer" "${flags[@]}" -runs=0 "$dir/corpus" > "$dir/coverage.log" 2>&1 || true
}

echo "fuzzing ${targets[*]} for $seconds s each, corpora in $corpus_root"
pids=()
for name in "${targets[@]}"; do
    one_target "$name" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

printf '%-20s %14s %8s %8s %8s %10s %9s\n' target executions cov ft inputs bytes findings
for name in "${targets[@]}"; do
    dir=$corpus_root/$name
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$dir/coverage.log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$dir/coverage.log" | tail -1 | cut -d' ' -f2)
    inputs=$(find "$dir/corpus" -type f | wc -l)
    bytes=$(du -sb "$dir/corpus" | cut -f1)
    findings=$(find "$dir/findings" -type f | wc -l)
    printf '%-20s %14s %8s %8s %8s %10s %9s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
        "$inputs" "$bytes" "$findings"
    [[ $findings -eq 0 ]] || failed=1
    if $update_seeds; then
        seed_dir=$root/fuzz/corpus/${name#fuzz_}
        mkdir -p "$seed_dir"
        find "$seed_dir" -type f -regextype egrep -regex '.*/[0-9a-f]{40}' -delete
        # Hand-written seeds stay; the smallest inputs of the corpus join them.
        choose_seeds "$dir/corpus" $((${SEED_KB:-300} * 1024)) "$fixtures" | while read -r path; do
            cp "$path" "$seed_dir/"
        done
    fi
done
exit "$failed"
