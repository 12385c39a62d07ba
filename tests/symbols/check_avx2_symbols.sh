#!/usr/bin/env bash
# check_avx2_symbols.sh NM EXPECTED ARCHIVE...
#
# Fails when an object built from a *_avx2.cpp source, as held in one of the static
# libraries, defines a global or weak symbol (any kind nm shows for -g: T, D, B, R, W,
# V, u, i, ...) whose demangled name does not contain "avx2": only the entry points of
# the vector build may be visible to the linker, and their names say which build they
# are. EXPECTED is a comma-separated list of the object names (fft_avx2.cpp.o, ...) that
# must be found with at least one entry point; when it is empty and no such object
# defines anything, there is no vector build here and the test is skipped (status 77).
set -euo pipefail

nm_tool=$1
expected=$2
shift 2

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT

# Lines of nm -A for an archive: "lib.a:member.o:address kind name".
for archive in "$@"; do
  "$nm_tool" -A --defined-only -g -C "$archive" >>"$listing"
done

status=0
declare -A seen=()
while IFS= read -r line; do
  where=${line%% *}          # lib.a:member.o:address
  rest=${line#* }            # kind name
  kind=${rest%% *}
  name=${rest#* }
  member=${where%:*}         # lib.a:member.o
  member=${member##*:}       # member.o
  [[ $member == *_avx2.cpp.o ]] || continue
  seen[$member]=1
  if [[ $name != *avx2* ]]; then
    echo "exported by ${where%:*} (kind $kind), not an AVX2 entry point: $name"
    status=1
  fi
done <"$listing"

IFS=, read -r -a want <<<"$expected"
for member in "${want[@]}"; do
  if [[ -z ${seen[$member]+x} ]]; then
    echo "no entry point found in $member (is it still in a static library?)"
    status=1
  fi
done

if [[ ${#want[@]} -eq 0 && ${#seen[@]} -eq 0 ]]; then
  echo "no object of a vector build here: nothing to check"
  exit 77
fi
if [[ $status -eq 0 ]]; then
  echo "checked: ${!seen[*]}"
fi
exit $status
