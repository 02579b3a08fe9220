#!/usr/bin/env bash
# Checks every C++ file of the tree (the files git tracks) against the repository's .clang-format with
# Debian 12's clang-format 14, names each file whose layout drifts and fails when there is one.
# A file is put right with `clang-format-14 -i FILE`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Another version lays some constructs out differently: the check holds only with the one named here.
tool=$(command -v clang-format-14 || true)
if [ -z "$tool" ]; then
  echo "check-format.sh: clang-format-14 is missing (Debian 12: apt-get install clang-format-14)" >&2
  exit 2
fi

# One clang-format per file, on every core; each drifting file's name comes out, sorted.
mapfile -t drift < <(git ls-files -z -- '*.cpp' '*.h' |
  xargs -0 -r -n 8 -P "$(nproc)" sh -c 'for f; do "$0" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' "$tool" |
  sort)

if [ ${#drift[@]} -gt 0 ]; then
  echo "check-format.sh: ${#drift[@]} file(s) differ from .clang-format (clang-format-14 -i FILE puts one right):" >&2
  printf '  %s\n' "${drift[@]}" >&2
  exit 1
fi
echo "check-format.sh: every C++ file follows .clang-format"
