#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# clang-tidy with the repository's .clang-tidy over the programs' sources (src/ and tools/) in
# BUILD's compile_commands.json: all of them, or with --changed REF those changed since REF.
# Every warning is an error; prints them and fails when there is one. The compiler's own warnings
# are the build's to report (-Werror there): -w keeps them out, whatever flags the build was
# configured with, so only the checks of .clang-tidy speak here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
changed_since=
if [[ ${1:-} == --changed ]]; then
    changed_since=${2:?--changed needs a git revision}
fi
jobs=${TIDY_JOBS:-6}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
[[ -f $build/compile_commands.json ]] || { echo "tidy: no $build/compile_commands.json; build first" >&2; exit 2; }
mapfile -t files < <(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = os.path.realpath(sys.argv[2])
for f in sorted({os.path.realpath(e['file']) for e in json.load(open(sys.argv[1]))}):
    rel = os.path.relpath(f, root)
    if rel.split(os.sep)[0] in ('src', 'tools'):
        print(rel)
PY
)
if [[ -n $changed_since ]]; then
    mapfile -t touched < <(git diff --name-only "$(git merge-base "$changed_since" HEAD)" -- src tools)
    keep=()
    for f in "${files[@]}"; do
        for t in "${touched[@]}"; do
            # A header changed: every source beside it in its folder is checked too.
            if [[ $f == "$t" || ( $t == *.h && $(dirname "$f") == $(dirname "$t") ) ]]; then
                keep+=("$f")
                break
            fi
        done
    done
    files=("${keep[@]}")
fi
if [[ ${#files[@]} -eq 0 ]]; then
    echo "tidy: nothing to check"
    exit 0
fi
# GCC-only flags of single files (the soft keyer's) would stop clang's driver: a copy of the
# database without them is what clang-tidy reads.
db=$build/tidy-db
mkdir -p "$db"
python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'PY'
import json, sys
gcc_only = {'-fno-thread-jumps'}
entries = json.load(open(sys.argv[1]))
for e in entries:
    if 'arguments' in e:
        e['arguments'] = [a for a in e['arguments'] if a not in gcc_only]
    else:
        e['command'] = ' '.join(a for a in e['command'].split(' ') if a not in gcc_only)
json.dump(entries, open(sys.argv[2], 'w'), indent=1)
PY
echo "tidy: ${#files[@]} files"
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 4 "$tidy" -p "$db" --quiet --extra-arg=-w 2>/dev/null | tee "$build/tidy.log"
! grep -q ': error: ' "$build/tidy.log"
