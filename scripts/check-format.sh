#!/usr/bin/env bash
# The tree in its own .clang-format: lists every C++ file that clang-format
# would change, and fails when there is any. With --fix, formats them.
# clang-format-14 (Debian's package of that name) is the one version used, so
# that the check gives the same answer on every machine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "error: $formatter is not installed" >&2; exit 1; }
mapfile -t files < <(git ls-files -co --exclude-standard '*.cpp' '*.h' | grep -v '^build/')
if [ "${1:-}" = "--fix" ]; then
    "$formatter" -i "${files[@]}"
    exit 0
fi
bad=()
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    if ! "$formatter" --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [ "${#bad[@]}" -gt 0 ]; then
    echo "these files differ from .clang-format (scripts/check-format.sh --fix formats them):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format has them"
