#!/usr/bin/env bash
# Whole runs of the Windows build under Wine, checked against the Linux build of the same
# sources on this machine; run by make test-windows. The driver's own whole-run tests
# start the program through a POSIX shell, which Wine cannot host, so these stand in for
# them on Windows:
#   - agmpi.exe is linked statically: it imports no MinGW library;
#   - the result file equals the Linux file byte for byte, at a count whose length is a
#     power of two (250000: nfft 65536) and at one with an odd factor (100000: 7 x 4096),
#     and with --verify;
#   - a bad count or option, an unknown AGMPI_ISA, --version and --help give the messages
#     and the status of the Linux build (--help but its last line, which is the system's);
#   - the default thread count is the processors of the affinity mask;
#   - the prompt asks for the count, computes and waits for RETURN;
#   - an interruption (the tests' build raising Ctrl-C at each point of the file's life)
#     ends the run with STATUS_CONTROL_C_EXIT and leaves the old result or the whole new
#     one, and nothing else; a kill that no handler sees leaves no temporary file;
#   - a read-only folder and a full disk are reported before the computation, with status
#     3, in a mount namespace of their own where unshare may make one.
#
#   tools/check_windows_runs.sh LINUX_AGMPI WINDOWS_BUILD_DIR -- WINE [ARG...]
#
# WINE is the loader with its environment (env WINEPREFIX=... WINEDEBUG=-all wine64);
# WINDOWS_BUILD_DIR holds agmpi.exe and agmpi_hooked.exe. Exit status 0 when every check
# passes, else 1 after listing the failures.
set -uo pipefail

if [[ $# -lt 4 || $3 != -- ]]; then
  echo "usage: tools/check_windows_runs.sh LINUX_AGMPI WINDOWS_BUILD_DIR -- WINE [ARG...]" >&2
  exit 2
fi
linux=$(realpath "$1")
windows_dir=$(realpath "$2")
shift 3
wine=("$@")
exe=$windows_dir/agmpi.exe
hooked=$windows_dir/agmpi_hooked.exe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One Wine server for all the runs below. Left to itself, each run starts a server that
# stops a few seconds after it; a run that starts while one is stopping can fail to
# start at all, with status 1 and not a word, which would read as agmpi's own failure.
wine_prefix=""
for word in "${wine[@]}"; do
  [[ $word == WINEPREFIX=* ]] && wine_prefix=${word#WINEPREFIX=}
done
wineserver=$(dirname "$(command -v "${wine[-1]}" || echo /usr/lib/wine/wine64)")/wineserver
if [[ -n $wine_prefix && -x $wineserver ]]; then
  WINEPREFIX=$wine_prefix "$wineserver" -p
  trap 'WINEPREFIX=$wine_prefix "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
fi
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
}

# run NAME FOLDER COMMAND...: runs in a fresh FOLDER with stdin from $work/NAME.in (empty
# when absent), leaves NAME.out, NAME.err (carriage returns dropped) and NAME.status.
run() {
  local name=$1 folder=$2
  shift 2
  mkdir -p "$folder"
  [[ -e $work/$name.in ]] || : >"$work/$name.in"
  local status=0
  (cd "$folder" && "$@" <"$work/$name.in" >"$work/$name.raw.out" 2>"$work/$name.raw.err") || status=$?
  tr -d '\r' <"$work/$name.raw.out" >"$work/$name.out"
  tr -d '\r' <"$work/$name.raw.err" >"$work/$name.err"
  echo "$status" >"$work/$name.status"
}

# The lines that say nothing of the machine's speed or of the program's path.
steady_lines() {
  grep -v -e ' sec' -e '^threads= ' -e '^Usage: ' "$1"
}

# 0. A static program: it imports only the system's own libraries, none of MinGW's
# (libwinpthread-1.dll, libgcc_s_seh-1.dll, libstdc++-6.dll).
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
  foreign=$(echo "$imports" | tr ' ' '\n' | grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$|^$' || true)
  if [[ -z $foreign ]]; then
    pass "agmpi.exe imports only the system's libraries: $imports"
  else
    fail "agmpi.exe needs $(echo "$foreign" | tr '\n' ' ')beside it"
  fi
fi

# 1. The result files, byte for byte, and --verify's, whose first decimals wait in the
# temporary file and are read back.
for words in 250000 100000 "--verify 100000"; do
  read -r -a args <<<"$words"
  digits=${args[-1]}
  tag=${words// /}
  run "linux-$tag" "$work/linux-$tag" "$linux" "${args[@]}"
  run "windows-$tag" "$work/windows-$tag" "${wine[@]}" "$exe" "${args[@]}"
  if [[ $(cat "$work/windows-$tag.status") != 0 ]]; then
    fail "agmpi.exe $words: status $(cat "$work/windows-$tag.status"): $(cat "$work/windows-$tag.err")"
  elif ! cmp -s "$work/linux-$tag/pi$digits.txt" "$work/windows-$tag/pi$digits.txt"; then
    fail "agmpi.exe $words: pi$digits.txt differs from the Linux file"
  elif [[ $(ls "$work/windows-$tag") != "pi$digits.txt" ]]; then
    fail "agmpi.exe $words: the folder holds $(ls "$work/windows-$tag" | tr '\n' ' ')"
  elif ! diff <(steady_lines "$work/linux-$tag.out") <(steady_lines "$work/windows-$tag.out") >/dev/null; then
    fail "agmpi.exe $words: standard output differs from Linux's beyond the times"
  else
    pass "agmpi.exe $words writes the file of the Linux build, byte for byte"
  fi
done

# 2. Usage errors and the informational options: the same words and statuses.
cases=(
  "0" "-5" "-0" "abc" "12x" "2147483648" "''" "--bogus" "-x 100" "-t 0 100" "-t 1025 100"
  "-t" "--threads=abc 10" "100 200" "100 -t 2" "--version" "--help"
  "$(printf 'x%.0s' {1..50})"
)
for i in "${!cases[@]}"; do
  eval "args=(${cases[$i]})"
  run "usage-linux-$i" "$work/usage-linux-$i" "$linux" "${args[@]}"
  run "usage-windows-$i" "$work/usage-windows-$i" "${wine[@]}" "$exe" "${args[@]}"
  if [[ ${cases[$i]} == --help ]]; then
    # Every line but the last one, the status of a run ended from outside, is shared.
    sed -i '$d' "$work/usage-linux-$i.out"
    last=$(tail -n 1 "$work/usage-windows-$i.out")
    sed -i '$d' "$work/usage-windows-$i.out"
    [[ $last == *0xC000013A* ]] || fail "--help: the last line names no 0xC000013A: $last"
  fi
  same=true
  for part in out err status; do
    cmp -s "$work/usage-linux-$i.$part" "$work/usage-windows-$i.$part" || same=false
  done
  if $same; then
    pass "agmpi.exe ${cases[$i]:0:20}: the words and status of Linux ($(cat "$work/usage-linux-$i.status"))"
  else
    fail "agmpi.exe ${cases[$i]}: differs from Linux: $(diff "$work/usage-linux-$i.err" "$work/usage-windows-$i.err" | head -4 | tr '\n' ' ') status $(cat "$work/usage-linux-$i.status") / $(cat "$work/usage-windows-$i.status")"
  fi
done
run isa-linux "$work/isa-linux" env AGMPI_ISA=bogus "$linux" 100
run isa-windows "$work/isa-windows" env AGMPI_ISA=bogus "${wine[@]}" "$exe" 100
if cmp -s "$work/isa-linux.err" "$work/isa-windows.err" && cmp -s "$work/isa-linux.status" "$work/isa-windows.status"; then
  pass "AGMPI_ISA=bogus: the words and status of Linux"
else
  fail "AGMPI_ISA=bogus: $(cat "$work/isa-windows.err") status $(cat "$work/isa-windows.status")"
fi

# The default thread count: the processors of the affinity mask, here the first one
# this script may use.
cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status)
run threads-linux "$work/threads-linux" taskset -c "$cpu" "$linux" 100
run threads-windows "$work/threads-windows" taskset -c "$cpu" "${wine[@]}" "$exe" 100
if grep -qx 'threads= 1' "$work/threads-windows.out" && grep -qx 'threads= 1' "$work/threads-linux.out"; then
  pass "one processor in the affinity mask: threads= 1, as on Linux"
else
  fail "one processor in the affinity mask: $(grep threads= "$work/threads-windows.out")"
fi

# 3. The prompt: the count, the run, and the wait for RETURN.
printf '1000\n\n' >"$work/prompt.in"
run prompt "$work/prompt" "${wine[@]}" "$exe"
if [[ $(cat "$work/prompt.status") == 0 && -f $work/prompt/pi1000.txt ]] &&
  grep -q '^Number of digits of pi to calculate?$' "$work/prompt.out" &&
  [[ $(tail -n 1 "$work/prompt.out") == "Hit RETURN to exit." ]] &&
  cmp -s "$work/prompt/pi1000.txt" <(cd "$work" && mkdir -p l1000 && cd l1000 && "$linux" 1000 >/dev/null && cat pi1000.txt); then
  pass "the prompt takes the count, writes pi1000.txt and waits for RETURN"
else
  fail "the prompt: status $(cat "$work/prompt.status"), output: $(tail -n 3 "$work/prompt.out" | tr '\n' '|')"
fi

# 4. Interruptions. Wine gives the low byte of the Windows status as the process's.
interrupted=$((0xC000013A & 0xff))
old="an earlier result"
for point in reserve write sync renamed; do
  for kind in vanishing named; do
    folder=$work/stop-$point-$kind
    mkdir -p "$folder"
    echo "$old" >"$folder/pi65536.txt"
    named=()
    [[ $kind == named ]] && named=(AGMPI_TEST_NAMED_TEMP=1)
    run "stop-$point-$kind" "$folder" env AGMPI_TEST_SIGNAL_AT="$point:0" "${named[@]}" "${wine[@]}" "$hooked" 65536
    status=$(cat "$work/stop-$point-$kind.status")
    listing=$(ls "$folder" | tr '\n' ' ')
    content=$(head -c 2 "$folder/pi65536.txt")
    want=${old:0:2}
    [[ $point == renamed ]] && want=3.
    if [[ $status == "$interrupted" && $listing == "pi65536.txt " && $content == "$want" ]]; then
      pass "Ctrl-C at $point ($kind file): status 0xC000013A, $( [[ $point == renamed ]] && echo the new file || echo the old result) alone"
    else
      fail "Ctrl-C at $point ($kind file): status $status, folder: $listing, file starts: $content"
    fi
  done
done
# A kill that no handler sees, while the run computes.
folder=$work/killed
mkdir -p "$folder"
(cd "$folder" && exec "${wine[@]}" "$exe" -t 1 4000000 </dev/null >/dev/null 2>&1) &
pid=$!
for _ in $(seq 300); do
  compgen -G "$folder/agmpi-*.tmp" >/dev/null && break
  sleep 0.1
done
sleep 0.5
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
# The Wine server closes the killed process's handles a moment after.
for _ in $(seq 50); do
  [[ -z $(ls "$folder") ]] && break
  sleep 0.1
done
if [[ -z $(ls "$folder") ]]; then
  pass "a kill while computing leaves no temporary file"
else
  fail "a kill while computing leaves $(ls "$folder" | tr '\n' ' ')"
fi

# 5. A read-only folder and a full disk, each a file system mounted for the run alone.
# The Wine server of a prefix works in the mount namespace it started in, so the runs
# take a prefix of their own (hard links of the build's), whose server starts inside.
if unshare -m true 2>/dev/null; then
  prefix=$work/prefix
  source_prefix=""
  for word in "${wine[@]}"; do
    [[ $word == WINEPREFIX=* ]] && source_prefix=${word#WINEPREFIX=}
  done
  if [[ -n $source_prefix && -d $source_prefix ]]; then
    cp -al "$source_prefix" "$prefix"
  fi
  own=()
  for word in "${wine[@]}"; do
    [[ $word == WINEPREFIX=* ]] && word=WINEPREFIX=$prefix
    own+=("$word")
  done
  mkdir -p "$work/ro" "$work/full"
  wineserver=$wineserver unshare -m bash -c '
    mount -t tmpfs -o ro tmpfs "$1/ro" && mount -t tmpfs -o size=256k tmpfs "$1/full" || exit 9
    shift
    work=$1; shift
    (cd "$work/ro" && "$@" 1000 >"$work/ro.out" 2>"$work/ro.err"); echo $? >"$work/ro.status"
    (cd "$work/full" && "$@" 1000000 >"$work/full.out" 2>"$work/full.err"); echo $? >"$work/full.status"
    ls -A "$work/full" >"$work/full.listing"
    WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
  ' sh "$work" "$work" "${own[@]}" "$exe"
  tr -d '\r' <"$work/ro.err" >"$work/ro.err.txt"
  tr -d '\r' <"$work/full.err" >"$work/full.err.txt"
  if [[ $(cat "$work/ro.status") == 3 ]] && grep -q '^agmpi: cannot create the result file in this folder: ' "$work/ro.err.txt" &&
    ! grep -q 'AGM iteration' "$work/ro.out"; then
    pass "a read-only folder: status 3 before the work ($(cat "$work/ro.err.txt"))"
  else
    fail "a read-only folder: status $(cat "$work/ro.status"): $(cat "$work/ro.err.txt")"
  fi
  if [[ $(cat "$work/full.status") == 3 ]] && grep -q '^agmpi: cannot reserve 1101008 bytes for the result file: ' "$work/full.err.txt" &&
    ! grep -q 'AGM iteration' "$work/full.out" && [[ ! -s $work/full.listing ]]; then
    pass "a full disk: status 3 before the work ($(cat "$work/full.err.txt"))"
  else
    fail "a full disk: status $(cat "$work/full.status"): $(cat "$work/full.err.txt"), left: $(cat "$work/full.listing")"
  fi
else
  echo "skipped: a read-only folder and a full disk (unshare cannot make a mount namespace here)"
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures Windows run check(s) failed"
  exit 1
fi
echo "every Windows run check passed"
