#!/usr/bin/env bash
# Makes the pi oracle of the driver's tests from MPFR (libmpfr-dev):
#   tests/data/pi_decimals_1100000.txt  the first 1,100,000 decimals after the point,
#                                       enough for every run up to nfft = 2^18 at
#                                       radix 10000 (1,048,576 decimals) and then some;
#   tests/data/pi_digests.txt           for each longer prefix that a long run writes,
#                                       the SHA-256 of all its decimals but the last 64,
#                                       and those 64 in full.
# The full text of the long prefixes (up to 100 MB) would swell the repository; a
# digest checks them as strictly, and the last 64 decimals in full show how many at the
# end are wrong, if any.
# Usage: tools/gen_pi_oracle.sh [repository root]   (a long computation; ~1 GB of memory)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Prefixes written by runs at radix 10000 for nfft = 2^22 .. 2^24 and at radix 1000
# for nfft = 2^24 and 2^25, where the self-test lowers the radix.
lengths=(16777216 33554432 50331648 67108864 100663296)
longest=100663296

gcc -O2 -o "$work/gen_pi_oracle" "$root/tools/gen_pi_oracle.c" -lmpfr -lgmp
"$work/gen_pi_oracle" "$longest" "$work/pi.txt"

head -c 1100000 "$work/pi.txt" > "$root/tests/data/pi_decimals_1100000.txt"
echo >> "$root/tests/data/pi_decimals_1100000.txt"
{
  echo "# decimals sha256-of-all-but-the-last-64 the-last-64 (pi after the point, MPFR)"
  for n in "${lengths[@]}"; do
    digest="$(head -c "$((n - 64))" "$work/pi.txt" | sha256sum | cut -d' ' -f1)"
    tail="$(head -c "$n" "$work/pi.txt" | tail -c 64)"
    echo "$n $digest $tail"
  done
} > "$root/tests/data/pi_digests.txt"
