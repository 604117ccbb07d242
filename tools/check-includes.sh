#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The core's rooms include only downward (src/core/README.md), and the front ends (src/app, the
# window, and src/cli, vellumo-key) come in through model/ and files/ alone: prints each include
# that points elsewhere and fails when there is one.
set -u
cd "$(dirname "$0")/../src/core" || exit 2
allowed() {
    case $1 in
    base) echo "base" ;;
    files) echo "base files" ;;
    codecs) echo "base files codecs" ;;
    key) echo "base key" ;;
    compose) echo "base compose" ;;
    output) echo "base files codecs output" ;;
    model) echo "base files codecs key compose output model" ;;
    esac
}
bad=0
for room in base files codecs key compose output model; do
    ok=" $(allowed "$room") "
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -n 's|.*#include "core/\([a-z]*\)/.*|\1|p' <<<"$line")
        if [[ $ok != *" $target "* ]]; then
            echo "src/core/$file: $room includes $target: ${line#*:}"
            bad=1
        fi
    done < <(grep -rn --include='*.h' --include='*.cpp' '#include "core/' "$room" | sed 's/:[0-9]*:/:/')
done
# The front ends: model/ and files/ (and Qt, and their own files).
for front in app cli; do
    while IFS= read -r line; do
        target=$(sed -n 's|.*#include "core/\([a-z]*\)/.*|\1|p' <<<"$line")
        if [[ $target != model && $target != files ]]; then
            echo "src/$front/${line%%:*}: the front end includes $target: ${line#*:}"
            bad=1
        fi
    done < <(cd ../$front && grep -rn --include='*.h' --include='*.cpp' '#include "core/' . | sed 's|^\./||; s/:[0-9]*:/:/')
done
exit $bad
