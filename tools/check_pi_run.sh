#!/usr/bin/env bash
# Runs agmpi once for a digit count in a fresh temporary folder and checks that every
# decimal of the result file equals the reference decimals of pi; used by CI for the
# emulated aarch64 build, the Windows build under Wine and the installed program.
#
#   tools/check_pi_run.sh DIGITS REFERENCE -- COMMAND [ARG...]
#
# COMMAND is the program, with any emulator in front (qemu-aarch64 -L ... build/agmpi);
# DIGITS is appended to it. The result file is the one the program names on its
# "writing NAME..." line. REFERENCE holds the decimals after the point, nothing else.
# Paths in COMMAND may be relative to the current folder.
# Exit status 0 when the run succeeds and at least DIGITS decimals all match, else 1.
set -euo pipefail

if [[ $# -lt 4 || $3 != -- ]]; then
  echo "usage: tools/check_pi_run.sh DIGITS REFERENCE -- COMMAND [ARG...]" >&2
  exit 2
fi
digits=$1
reference=$(realpath "$2")
shift 3
# The run happens in another folder: paths given relative to this one are made absolute.
command=()
for word in "$@"; do
  if [[ $word == */* && -e $word ]]; then word=$(realpath "$word"); fi
  command+=("$word")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
(cd "$work" && "${command[@]}" "$digits" </dev/null >"$work/.stdout" 2>"$work/.stderr") || status=$?
fail() {
  echo "pi check failed: $*"
  echo "--- standard output:"
  cat "$work/.stdout"
  echo "--- standard error:"
  cat "$work/.stderr"
  exit 1
}
[[ $status -eq 0 ]] || fail "exit status $status"

# A Windows program's console lines end in "\r\n".
name=$(tr -d '\r' <"$work/.stdout" | sed -n 's/^writing \(.*\)\.\.\.$/\1/p')
[[ -n $name ]] || fail "no \"writing ...\" line"
[[ -f $work/$name ]] || fail "no file $name"

# The file holds "3." and the decimals in groups, then a trailer line after them.
tr -d ' \t\r\n' <"$work/$name" | sed -E -n '1s/^3\.([0-9]+).*$/\1/p' | tr -d '\n' >"$work/.decimals"
count=$(wc -c <"$work/.decimals")
[[ $count -ge $digits ]] || fail "$name holds $count decimals, fewer than $digits"
[[ $count -le $(wc -c <"$reference") ]] || fail "$name holds more decimals ($count) than $reference"
if ! head -c "$count" "$reference" | cmp -s - "$work/.decimals"; then
  where=$(head -c "$count" "$reference" | cmp - "$work/.decimals" | sed -E -n 's/.*(byte|char) ([0-9]+),.*/\2/p' || true)
  fail "decimal $where of $name differs from $(basename "$reference")"
fi
echo "pi check: the $count decimals of $name equal those of $(basename "$reference")"
