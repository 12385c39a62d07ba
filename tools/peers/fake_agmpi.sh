#!/usr/bin/env bash
# A stand-in for agmpi that lets tools/compare.sh be tried before the program computes
# digits: `fake_agmpi.sh DIGITS` sizes the run as agmpi does at radix 10000 and writes
# pi<D>.txt in agmpi's layout, with the decimals taken from MPFR (the pi_mpfr driver that
# compare.sh builds; PI_MPFR names another). FAKE_AGMPI_FLIP=K changes decimal K, to see a
# disagreement reported.
#   tools/compare.sh --quick --agmpi tools/peers/fake_agmpi.sh
set -euo pipefail
digits=${1:?usage: fake_agmpi.sh DIGITS}
pi_mpfr=${PI_MPFR:-$(dirname "$0")/../../build/peers/pi_mpfr}
q=$((digits / 4))
nfft=4
if [ "$q" -le 2 ]; then nfft=2; fi
while [ "$nfft" -lt "$q" ]; do nfft=$((nfft * 2)); done
decimals=$((nfft * 4))
"$pi_mpfr" "$((decimals + 10))" | awk -v d="$decimals" -v flip="${FAKE_AGMPI_FLIP:-0}" '
  {
    s = substr($0, 3, d)
    if (flip > 0) {
      c = substr(s, flip, 1)
      s = substr(s, 1, flip - 1) ((c + 1) % 10) substr(s, flip + 1)
    }
    printf "3.\n\n"
    groups = 0; lines = 0
    for (i = 1; i <= d; i += 10) {
      g = substr(s, i, 10)
      printf "%s", g
      if (length(g) < 10) break
      if (++groups < 5) { printf " "; continue }
      printf "\n"; groups = 0
      if (++lines == 20) { printf "\n"; lines = 0 }
    }
    printf "\ne0\n"
  }' >"pi$decimals.txt"
echo "fake agmpi: wrote pi$decimals.txt"
