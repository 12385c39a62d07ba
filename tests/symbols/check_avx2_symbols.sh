#!/usr/bin/env bash
# check_avx2_symbols.sh NM EXPECTED ARCHIVE...
#
# Fails when an object built from a *_avx2.cpp source, as held in one of the static
# libraries, defines a global or weak function (kinds T, W, i) whose demangled name does
# not contain "avx2" and whose code holds an AVX instruction (a VEX-encoded one, its
# mnemonic beginning with v): only the entry points of the vector build may carry AVX
# code to the linker, and their names say which build they are. Other visible functions
# are out-of-line copies of templates defined before the target pragma (an unoptimized
# build emits them), plain portable code that any object may hand the linker; they are
# listed, not failed. Visible data (kinds D, B, R, V, u) carries no code. EXPECTED is a comma-separated list of the object names (fft_avx2.cpp.o, ...) that
# must be found with at least one entry point; when it is empty and no such object
# defines anything, there is no vector build here and the test is skipped (status 77).
set -euo pipefail

nm_tool=$1
expected=$2
shift 2

listing=$(mktemp)
members=$(mktemp -d)
trap 'rm -rf "$listing" "$members"' EXIT
objdump_tool=${nm_tool%nm}objdump
command -v "$objdump_tool" >/dev/null || objdump_tool=objdump
# GNU objdump names the one symbol to disassemble with --disassemble=SYM, LLVM's (beside
# llvm-nm, which a clang build finds) with --disassemble-symbols=SYM and refuses the other.
one_symbol=--disassemble
if "$objdump_tool" --version 2>/dev/null | grep -q LLVM; then one_symbol=--disassemble-symbols; fi

# Lines of nm -A for an archive: "lib.a:member.o:address kind name" (mangled names; LLVM's
# nm puts a blank after the member's colon), read from the right.
for archive in "$@"; do
  "$nm_tool" -A --defined-only -g "$archive" >>"$listing"
done

# Whether the function sym of member (of archive) holds an AVX instruction. A
# disassembly that fails or shows no instruction at all stops the test: read as "no AVX
# code", it would let every function pass.
holds_avx() {
  local archive member=$2 sym=$3 dir code
  archive=$(readlink -f "$1")
  dir="$members/$(basename "$archive")"
  if [[ ! -f $dir/$member ]]; then
    mkdir -p "$dir"
    (cd "$dir" && ar x "$archive" "$member")
  fi
  # Instruction lines: the address, a colon, blanks (GNU: a tab; LLVM: spaces and a
  # tab), the mnemonic.
  if ! code=$("$objdump_tool" -d --no-show-raw-insn "$one_symbol=$sym" "$dir/$member" |
    grep -E '^ *[0-9a-f]+:[[:space:]]+[a-z]'); then
    echo "cannot disassemble $sym of $member with $objdump_tool" >&2
    exit 2
  fi
  grep -qE '^ *[0-9a-f]+:[[:space:]]+v[a-z]' <<<"$code"
}

status=0
declare -A seen=()
while IFS= read -r line; do
  name=${line##* }
  rest=${line% *}            # lib.a:member.o:address kind
  kind=${rest##* }
  where=${rest% *}           # lib.a:member.o:address
  member=${where%:*}         # lib.a:member.o
  member=${member##*:}       # member.o
  # Objects end in .o, or .obj in a Windows build.
  [[ $member == *_avx2.cpp.o || $member == *_avx2.cpp.obj ]] || continue
  seen[$member]=1
  archive=${where%%:*}
  readable=$(c++filt "$name")
  [[ $readable == *avx2* ]] && continue
  case $kind in
    T | W | i) ;;
    *) continue ;;
  esac
  if holds_avx "$archive" "$member" "$name"; then
    echo "exported by $archive:$member (kind $kind) with AVX code, not an AVX2 entry point: $readable"
    status=1
  else
    echo "portable code exported by $member (kind $kind): $readable"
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
