#!/usr/bin/env bash
# Runs agmpi and the other pi programs installed here (MPFR, Arb, CLN, PARI/GP) on the same
# sizes, one after another, checks that every program's decimals agree with agmpi's, and
# prints wall time and peak memory of each. The rivals are small drivers in tools/peers/,
# built here with gcc/g++; the program and its tests never need them.
#
# Exit status: 0 when every present rival agrees, 1 when one disagrees or fails, 2 on a
# usage error or when agmpi itself cannot run. A rival that is not installed is skipped.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: tools/compare.sh [options]
  --sizes LIST      digit counts given to agmpi, comma-separated
                    (default 100000,1000000,10000000)
  --quick           same as --sizes 100000
  --peers LIST      rivals to run, comma-separated, of mpfr,arb,cln,gp (default all)
  --threads N       beside the single-threaded comparison, agmpi with -t N and each rival
                    that can use threads (Arb) with N threads (default: the processors
                    this process may run on; 1 runs the single-threaded comparison only)
  --plot FILE.png   also draw wall time against decimals, log-log, with gnuplot
  --build-dir DIR   where agmpi was built (default build); rivals are built in DIR/peers
  --agmpi PATH      the agmpi binary (default DIR/agmpi)
  --tail N          let agmpi's last N decimals differ (default 0: every decimal agmpi
                    writes must agree; 'auto' allows one word plus one per power of the
                    radix in agmpi's final scale)
  --keep            keep every program's output in DIR/peers/run-DIGITS/
  -h, --help        this text
Every program is asked for the same count D, as a user would ask it: agmpi writes
exactly D decimals (its file piD.txt), and each rival is asked for D plus a few guard
decimals, since rivals round their last decimal. Their decimals must equal agmpi's,
every one of them (see --tail to allow a difference at the end).
EOF
}

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
agmpi=""
sizes="100000,1000000,10000000"
peer_list="mpfr,arb,cln,gp"
threads=$(nproc 2>/dev/null || echo 1)
plot=""
keep=0
tail=0
# Rivals round their last decimal; the extra decimals make the first D exact.
guard=10

die_usage() {
  echo "compare: $*" >&2
  usage >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) [ $# -ge 2 ] || die_usage "--sizes needs a list"; sizes=$2; shift 2 ;;
    --quick) sizes=100000; shift ;;
    --peers) [ $# -ge 2 ] || die_usage "--peers needs a list"; peer_list=$2; shift 2 ;;
    --threads) [ $# -ge 2 ] || die_usage "--threads needs a count"; threads=$2; shift 2 ;;
    --plot) [ $# -ge 2 ] || die_usage "--plot needs a file"; plot=$2; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || die_usage "--build-dir needs a folder"; build_dir=$2; shift 2 ;;
    --agmpi) [ $# -ge 2 ] || die_usage "--agmpi needs a path"; agmpi=$2; shift 2 ;;
    --tail) [ $# -ge 2 ] || die_usage "--tail needs a count"; tail=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) die_usage "unknown argument '$1'" ;;
  esac
done

absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
build_dir=$(absolute "$build_dir")
agmpi=$(absolute "${agmpi:-$build_dir/agmpi}")
[ -n "$plot" ] && plot=$(absolute "$plot")

IFS=, read -r -a size_array <<<"$sizes"
for s in "${size_array[@]}"; do
  if ! [[ "$s" =~ ^[1-9][0-9]*$ ]] || [ "${#s}" -gt 10 ] || [ "$s" -gt 2147483647 ]; then
    die_usage "bad size '$s' (agmpi takes a 32-bit count)"
  fi
done
[ "$tail" = auto ] || [[ "$tail" =~ ^[0-9]+$ ]] || die_usage "bad --tail '$tail'"
if ! [[ "$threads" =~ ^[1-9][0-9]*$ ]] || [ "$threads" -gt 1024 ]; then
  die_usage "bad --threads '$threads' (1 to 1024)"
fi
IFS=, read -r -a peers <<<"$peer_list"
for p in "${peers[@]}"; do
  case "$p" in mpfr | arb | cln | gp) ;; *) die_usage "unknown rival '$p'" ;; esac
done
if [ ! -x "$agmpi" ]; then
  echo "compare: no agmpi at $agmpi (run 'make build')" >&2
  exit 2
fi
if [ -n "$plot" ] && ! command -v gnuplot >/dev/null; then
  echo "compare: --plot needs gnuplot: apt-get install gnuplot-nox" >&2
  exit 2
fi
command -v gcc >/dev/null || { echo "compare: gcc is needed: apt-get install gcc" >&2; exit 2; }

src="$root/tools/peers"
bin="$build_dir/peers"
mkdir -p "$bin"
# Every program runs on one thread: PARI/GP and FLINT are told so below, OpenMP here.
export OMP_NUM_THREADS=1

# ---- building the rivals ------------------------------------------------------------

gcc -O2 -Wall -Wextra -o "$bin/runstat" "$src/runstat.c"

declare -A have=() hint=()
hint[mpfr]="apt-get install libmpfr-dev"
hint[arb]="apt-get install libflint-arb-dev (Debian 12; with FLINT 3: libflint-dev)"
hint[cln]="apt-get install libcln-dev g++"
hint[gp]="apt-get install pari-gp"

build_peer() {
  local name=$1 log="$bin/pi_$1.build.log"
  case "$name" in
    mpfr) gcc -O2 -o "$bin/pi_mpfr" "$src/pi_mpfr.c" -lmpfr -lgmp -lm ;;
    arb) gcc -O2 -o "$bin/pi_arb" "$src/pi_arb.c" -lflint-arb -lflint -lmpfr -lgmp -lm 2>/dev/null ||
      gcc -O2 -o "$bin/pi_arb" "$src/pi_arb.c" -lflint -lmpfr -lgmp -lm ;;
    cln) command -v g++ >/dev/null && g++ -O2 -o "$bin/pi_cln" "$src/pi_cln.cpp" -lcln -lgmp ;;
    gp) command -v gp >/dev/null ;;
  esac >"$log" 2>&1
}

for p in "${peers[@]}"; do
  if build_peer "$p"; then
    have[$p]=1
  else
    echo "skipped $p: not installed (see $bin/pi_$p.build.log); install with: ${hint[$p]}"
  fi
done

# ---- running and measuring ----------------------------------------------------------

# compare_peer NAME WORKERS: runs the rival on the count agmpi wrote (in $dir, with
# $decimals, $digits and $allowed set by the loop below), checks its decimals against
# agmpi's and records the row.
compare_peer() {
  local p=$1 workers=$2 label=$1
  [ "$workers" -eq 1 ] || label="$p-t$workers"
  echo "== $label $decimals decimals"
  agree=yes
  if ! run_peer "$p" "$((decimals + guard))" "$dir" "$workers"; then
    agree="no (exit $(cut -d' ' -f3 "$dir/$label.stat"); see $dir/$label.log)"
  else
    extract_decimals "$dir/$label.out" "$dir/$label.digits"
    got=$(stat -c %s "$dir/$label.digits")
    diff_at=$(first_difference "$dir/agmpi.digits" "$dir/$label.digits" "$decimals")
    if [ "$got" -lt "$decimals" ]; then
      agree="no (only $got decimals)"
    elif [ -n "$diff_at" ] && [ "$diff_at" -le $((decimals - allowed)) ]; then
      agree="no (from decimal $diff_at)"
    elif [ -n "$diff_at" ]; then
      agree="yes (last $((decimals - diff_at + 1)) differ)"
    fi
  fi
  [ "${agree%% *}" = yes ] || failures=$((failures + 1))
  read -r wall rss _ <"$dir/$label.stat" || { wall=0 rss=0; }
  record "$digits" "$label" "$decimals" "$wall" "$rss" "$agree"
}

# run_measured STAT OUT LOG CMD... : runs CMD with stdout to OUT and stderr to LOG; STAT gets
# "wall maxrss_kib status". Returns the command's status.
run_measured() {
  local stat=$1 out=$2 log=$3
  shift 3
  "$bin/runstat" "$stat" "$@" <"${stdin_file:-/dev/null}" >"$out" 2>"$log"
}

run_peer() {
  local name=$1 count=$2 dir=$3 workers=${4:-1}
  local label=$name
  [ "$workers" -eq 1 ] || label="$name-t$workers"
  local stat="$dir/$label.stat" out="$dir/$label.out" log="$dir/$label.log"
  case "$name" in
    arb) run_measured "$stat" "$out" "$log" "$bin/pi_arb" "$count" "$workers" ;;
    gp)
      # realprecision counts significant digits, so it covers the 3 as well.
      printf 'default(realprecision, %d)\nprint(Pi)\n' "$((count + 1))" >"$dir/pi.gp"
      stdin_file="$dir/pi.gp" run_measured "$stat" "$out" "$log" \
        gp -q -f -D nbthreads=1 -D parisizemax=16G
      ;;
    *) run_measured "$stat" "$out" "$log" "$bin/pi_$name" "$count" ;;
  esac
}

# extract_decimals FILE OUT: writes the decimals after "3." in FILE to OUT, one line
# without its end; blanks, line ends and GP's line-continuation backslashes are dropped,
# and the decimals end at the first character that is not a digit (agmpi's "e0", CLN's
# "L0").
extract_decimals() {
  tr -d ' \t\r\n\\' <"$1" | sed -E -n '1s/^3\.([0-9]+).*$/\1/p' | tr -d '\n' >"$2"
}

# first_difference A B COUNT: prints the 1-based position of the first differing decimal
# among the first COUNT, or nothing when they agree.
first_difference() {
  { cmp -n "$3" "$1" "$2" 2>/dev/null || true; } |
    sed -E -n 's/.*differ: (byte|char) ([0-9]+),.*/\2/p'
}

# inexact_tail OUT: how many of agmpi's last decimals may be wrong, from its console text:
# one word, plus one for every power of the radix in the final scale 4 * 2^iterations
# (the division by the scale and the shorter numbers behind it cost those words).
inexact_tail() {
  local radix iterations words=1 scale
  radix=$(sed -n 's/^radix= \([0-9]*\)$/\1/p' "$1")
  iterations=$(grep -c '^precision= ' "$1" || true)
  if [ -z "$radix" ] || [ "$iterations" -eq 0 ]; then
    echo "compare: no radix or progress lines in agmpi's output; checking every decimal" >&2
    echo 0
    return
  fi
  for ((scale = 4 << iterations; scale >= radix; scale /= radix)); do words=$((words + 1)); done
  echo $((words * (${#radix} - 1)))
}

results="$bin/compare-results.tsv"
printf 'digits\tprogram\tdecimals\twall_s\tmaxrss_kib\tagree\n' >"$results"
failures=0
own_times=()
allowed_tails=()

record() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"; }

for digits in "${size_array[@]}"; do
  dir="$bin/run-$digits"
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "== agmpi $digits"
  if ! (cd "$dir" && run_measured "$dir/agmpi.stat" "$dir/agmpi.out" "$dir/agmpi.log" \
    "$agmpi" -t 1 "$digits"); then
    echo "compare: agmpi $digits failed (exit $(cut -d' ' -f3 "$dir/agmpi.stat")); see $dir" >&2
    exit 2
  fi
  shopt -s nullglob
  files=("$dir"/pi*.txt)
  shopt -u nullglob
  if [ ${#files[@]} -ne 1 ]; then
    echo "compare: agmpi $digits wrote ${#files[@]} result files in $dir, expected one" >&2
    exit 2
  fi
  name=$(basename "${files[0]}")
  decimals=${name#pi}
  decimals=${decimals%.txt}
  extract_decimals "${files[0]}" "$dir/agmpi.digits"
  found=$(stat -c %s "$dir/agmpi.digits")
  if [ "$found" -ne "$decimals" ]; then
    echo "compare: $name holds $found decimals, its name says $decimals" >&2
    exit 2
  fi
  read -r wall rss _ <"$dir/agmpi.stat"
  record "$digits" agmpi "$decimals" "$wall" "$rss" "-"
  own=$(sed -n 's/^\([0-9.]*\) sec\. (real time)$/\1/p' "$dir/agmpi.out")
  own_times+=("$decimals: ${own:-?} s")
  allowed=$tail
  [ "$allowed" != auto ] || allowed=$(inexact_tail "$dir/agmpi.out")
  allowed_tails+=("$decimals: $allowed")

  for p in "${peers[@]}"; do
    [ -n "${have[$p]:-}" ] || continue
    compare_peer "$p" 1
  done
  if [ "$threads" -gt 1 ]; then
    # The same count on every thread: agmpi with -t N, whose file must be the one of -t 1,
    # then each rival that can share its work.
    echo "== agmpi -t $threads $digits"
    mkdir -p "$dir/threaded"
    if ! (cd "$dir/threaded" && run_measured "$dir/agmpi-t$threads.stat" "$dir/agmpi-t$threads.out" \
      "$dir/agmpi-t$threads.log" "$agmpi" -t "$threads" "$digits"); then
      echo "compare: agmpi -t $threads $digits failed; see $dir" >&2
      exit 2
    fi
    agree=yes
    cmp -s "$dir/threaded/$name" "${files[0]}" || agree="no (its file differs from -t 1)"
    [ "$agree" = yes ] || failures=$((failures + 1))
    read -r wall rss _ <"$dir/agmpi-t$threads.stat"
    record "$digits" "agmpi-t$threads" "$decimals" "$wall" "$rss" "$agree"
    for p in "${peers[@]}"; do
      [ -n "${have[$p]:-}" ] && [ "$p" = arb ] || continue
      compare_peer "$p" "$threads"
    done
  fi
  # The rivals' outputs and the result file are large; agmpi's console text is kept.
  if [ "$keep" -eq 0 ]; then
    for p in "${peers[@]}"; do rm -f "$dir/$p.out" "$dir/$p-t$threads.out"; done
    rm -f "$dir"/*.digits "$dir"/pi*.txt "$dir"/threaded/pi*.txt
  fi
done

# ---- report -------------------------------------------------------------------------

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
cpu_id=$(awk -F': ' '/^cpu family/ && !f { f = $2 } /^model[[:space:]]*:/ && !m { m = $2 }
  END { if (f != "") printf "family %s model %s", f, m }' /proc/cpuinfo)
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
table="$bin/compare-table.txt"
{
  echo
  echo "machine: ${cpu:-unknown CPU} (${cpu_id:-?}), $(getconf _NPROCESSORS_ONLN) cores online, $(uname -sr)"
  echo "one thread per program; rows marked -tN: N threads, each relative to agmpi -tN"
  echo "rivals: MPFR $(package_version libmpfr6), Arb $(package_version libflint-arb2)," \
    "FLINT $(package_version libflint17), CLN $(package_version libcln6)," \
    "PARI/GP $(package_version pari-gp)"
  echo "agmpi: $agmpi ($(git -C "$root" log -1 --format='%h %cs' 2>/dev/null || echo 'no git'))"
  echo
  awk -F'\t' '
    NR == 1 { next }
    $2 ~ /^agmpi/ { base_t = $4; base_m = $5 }
    {
      rt = (base_t > 0) ? sprintf("%.2f", $4 / base_t) : "-"
      rm = (base_m > 0) ? sprintf("%.2f", $5 / base_m) : "-"
      rows[++n] = sprintf("%-8s %10s %10.3f %10.1f %8s %8s  %s", $2, $3, $4, $5 / 1024, rt, rm, $6)
    }
    END {
      printf "%-8s %10s %10s %10s %8s %8s  %s\n", "program", "decimals", "wall (s)",
        "RSS (MiB)", "time/ag", "mem/ag", "agree"
      for (i = 1; i <= n; i++) print rows[i]
    }' "$results"
  echo
  echo "wall time and RSS are of the whole process; agmpi's own timer, which leaves out"
  echo "writing the file, said: $(IFS=';'; echo "${own_times[*]}" | sed 's/;/; /g')"
  echo "agmpi's last decimals allowed to differ: $(IFS=';'; echo "${allowed_tails[*]}" |
    sed 's/;/; /g')"
} | tee "$table"
echo "(table in $table, raw figures in $results)"

if [ -n "$plot" ]; then
  data="$bin/compare-plot.dat"
  programs=$(awk -F'\t' 'NR > 1 && !seen[$2]++ { print $2 }' "$results")
  : >"$data"
  for prog in $programs; do
    echo "\"$prog\"" >>"$data"
    awk -F'\t' -v p="$prog" 'NR > 1 && $2 == p { print $3, $4 }' "$results" >>"$data"
    printf '\n\n' >>"$data"
  done
  terminal=png
  gnuplot -e 'set terminal pngcairo' >/dev/null 2>&1 && terminal="pngcairo"
  blocks=$(echo "$programs" | wc -l)
  # A margin around the sizes keeps a single size from giving an empty range.
  xrange=$(awk -F'\t' 'NR > 1 { if (!lo || $3 < lo) lo = $3; if ($3 > hi) hi = $3 }
    END { printf "[%g:%g]", lo / 1.5, hi * 1.5 }' "$results")
  gnuplot <<EOF
set terminal $terminal size 900,600
set output "$plot"
set title "pi: wall time against decimals (${cpu:-unknown CPU}; -tN: N threads, else one)"
set xlabel "decimals"
set ylabel "wall time (s)"
set logscale xy
set xrange $xrange
set format x "10^{%L}"
set key top left
set grid
plot for [i=0:$((blocks - 1))] "$data" index i using 1:2 with linespoints lw 2 pt 7 title columnheader(1)
EOF
  echo "plot written to $plot"
fi

if [ "$failures" -gt 0 ]; then
  echo "compare: $failures rival run(s) disagree with agmpi or failed" >&2
  exit 1
fi
