// The fused frequency-domain pass at every kind of transform length: bin by bin against
// a direct transform, and through every operation against exact products.
//
// At N = m 2^k (m = 3, 5, 7) the forward transform leaves bin k at complex position
// s P + k2 of the block order (P = N / 2m, k = s + m k2), and the pass pairs it with bin
// N/2 - k, which lies in block (m - s) mod m: block 0 pairs with itself (position k2
// with P - k2; bin 0 is the pair of real bins, the middle bin N/4 at P/2 its own
// partner), every other block with another one (position k2 with P - 1 - k2 of its
// partner). At a power of two the one block pairs with itself.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fftmul/fftmul.h"
#include "fftmul/fftmul_kept.h"
#include "support/fftmul_oracle.h"
#include "support/ntt_oracle.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

const MulEngine engine(test_engine());

constexpr uint64_t kSeed = 20240707;

using Cplx = std::complex<long double>;

// Where the bin at a complex position of the block order lies, and where its partner.
struct BinPlace {
  int32_t bin;
  int32_t block;
  int32_t at;  // the position within the block, k2
  int32_t partner_block;
};

BinPlace place_of(int32_t N, int32_t position) {
  const int32_t m = static_cast<int32_t>(check_odd_part(N));
  const int32_t P = N / (2 * m);
  const int32_t s = position / P, k2 = position % P;
  return {s + m * k2, s, k2, (m - s) % m};
}

// The bins the pass treats apart, and the two kinds of partners.
enum class BinKind { kPair, kMiddle, kSameBlock, kOtherBlock };
constexpr int32_t kBinKinds = 4;

const char* bin_kind_name(int32_t k) {
  switch (static_cast<BinKind>(k)) {
    case BinKind::kPair:
      return "bin 0 (the pair of real bins 0 and N/2)";
    case BinKind::kMiddle:
      return "the middle bin N/4";
    case BinKind::kSameBlock:
      return "partner in the same block";
    case BinKind::kOtherBlock:
      return "partner in another block";
  }
  return "?";
}

BinKind kind_of(int32_t N, const BinPlace& b) {
  if (b.bin == 0) return BinKind::kPair;
  if (4 * b.bin == N) return BinKind::kMiddle;
  return b.block == b.partner_block ? BinKind::kSameBlock : BinKind::kOtherBlock;
}

// The spectrum of the real digits q[0 .. N - 1] at bins 0 .. N/2, X_k = sum q[t]
// exp(+2 pi i t k / N), in long double from one table of the N roots.
std::vector<Cplx> direct_spectrum(const double* q, int32_t N) {
  const long double pi = 3.141592653589793238462643383279503L;
  std::vector<Cplx> root(static_cast<size_t>(N)), X(static_cast<size_t>(N / 2 + 1));
  for (int32_t t = 0; t < N; ++t) {
    const long double a = 2 * pi * t / N;
    root[t] = {cosl(a), sinl(a)};
  }
  for (int32_t k = 0; k <= N / 2; ++k) {
    Cplx sum = 0;
    for (int32_t t = 0, e = 0; t < N; ++t, e = (e + k) % N)
      sum += static_cast<long double>(q[t]) * root[e];
    X[k] = sum;
  }
  return X;
}

// Real bins a = X_0 and b = X_{N/2} as the pair (u, v) that stands for u + v and u - v.
Cplx as_pair(long double a, long double b) {
  return {(a + b) / 2, (a - b) / 2};
}

// Lengths of every kind: the shortest of each odd factor (P = 2: block 0 holds bin 0 and
// the middle alone), short ones, and ones of many twiddle blocks.
constexpr int32_t kSpectrumLengths[] = {4,  8,  64, 2048,   12, 24, 48,  3 << 10,
                                        20, 40, 80, 5 << 9, 28, 56, 112, 7 << 9};

// The kept spectrum that fft_product_spectrum leaves in A and the product spectrum in B,
// at every position of the block order, against a direct transform: X_k and X_k Y_k at
// the position of bin k, the pairs of real bins at position 0. The worst error of each
// kind of bin is held against the bound, and each kind the length has is met.
TEST(Pass, SpectraAtEveryBinMatchADirectTransform) {
  std::mt19937_64 rng(kSeed);
  for (int32_t N : kSpectrumLengths) {
    const int32_t m = static_cast<int32_t>(check_odd_part(N));
    SCOPED_TRACE("N " + std::to_string(N) + " seed " + std::to_string(kSeed));
    Num x = make_num(N / 2 + 1, 100, Kind::kRandom, 1, 0, rng);
    Num y = make_num(N / 2 + 1, 100, Kind::kRandom, -1, 0, rng);
    Arr A(N), B(N);
    apn_to_fft(engine, N / 2 + 1, 100, N, 0, x.rec(), A.view());
    apn_to_fft(engine, N / 2 + 1, 100, N, 0, y.rec(), B.view());
    const std::vector<Cplx> X = direct_spectrum(A.data(), N), Y = direct_spectrum(B.data(), N);
    fft_product_spectrum(engine, N, A.view(), B.view());
    long double largest = 0;  // of |X_k| |Y_k|: the product spectrum's scale
    for (int32_t k = 0; k <= N / 2; ++k) largest = std::max(largest, std::abs(X[k] * Y[k]));
    const double bound[2] = {1e-12 * 50.0 * N, static_cast<double>(1e-12L * largest)};
    double worst[2][kBinKinds] = {};
    int32_t worst_at[2][kBinKinds] = {}, met[kBinKinds] = {};
    for (int32_t p = 0; p < N / 2; ++p) {
      const BinPlace b = place_of(N, p);
      const auto kind = static_cast<int32_t>(kind_of(N, b));
      ++met[kind];
      const int32_t k = b.bin;
      const Cplx want[2] = {
          k == 0 ? as_pair(X[0].real(), X[N / 2].real()) : X[k],
          k == 0 ? as_pair((X[0] * Y[0]).real(), (X[N / 2] * Y[N / 2]).real()) : X[k] * Y[k]};
      const Cplx got[2] = {{A.data()[2 * p], A.data()[2 * p + 1]},
                           {B.data()[2 * p], B.data()[2 * p + 1]}};
      for (int32_t which = 0; which < 2; ++which) {
        const double err = static_cast<double>(std::abs(got[which] - want[which]));
        if (!(err < worst[which][kind])) worst[which][kind] = err, worst_at[which][kind] = p;
      }
    }
    for (int32_t kind = 0; kind < kBinKinds; ++kind) {
      for (int32_t which = 0; which < 2; ++which) {
        const BinPlace b = place_of(N, worst_at[which][kind]);
        EXPECT_LE(worst[which][kind], bound[which])
            << (which == 0 ? "kept spectrum, " : "product spectrum, ") << bin_kind_name(kind)
            << ": worst at bin " << b.bin << ", position " << b.at << " of block " << b.block
            << ", its partner in block " << b.partner_block;
      }
    }
    EXPECT_EQ(met[static_cast<int32_t>(BinKind::kPair)], 1);
    EXPECT_EQ(met[static_cast<int32_t>(BinKind::kMiddle)], 1);
    EXPECT_EQ(met[static_cast<int32_t>(BinKind::kSameBlock)], N / (2 * m) - 2);
    EXPECT_EQ(met[static_cast<int32_t>(BinKind::kOtherBlock)], (m - 1) * N / (2 * m));
  }
}

// ---------------------------------------------------------------------------------------
// Every operation against exact products

// Operands x, y, u, v of N/2 + 1 words (a head each) and the array each operation needs.
struct Operands {
  int32_t N, radix;
  Num x, y, u, v;
  Arr A, B, C;
  Operands(int32_t length, int32_t r, std::mt19937_64& rng)
      : N(length),
        radix(r),
        x(make_num(N / 2 + 1, r, Kind::kRandom, 1, 2, rng)),
        y(make_num(N / 2 + 1, r, Kind::kAllMax, -1, -3, rng)),
        u(make_num(N / 2 + 1, r, Kind::kRandom, -1, 1, rng)),
        v(make_num(N / 2 + 1, r, Kind::kRandom, 1, -2, rng)),
        A(N),
        B(N),
        C(N) {}
  void digits(const Num& w, Arr& D) {
    Num c = w;
    apn_to_fft(engine, N / 2 + 1, radix, N, 0, c.rec(), D.view());
  }
};

// The exact coefficients of head(a) head(b): schoolbook while short, the NTT beyond.
Digits exact_coefficients(const Num& a, const Num& b) {
  const int32_t n = static_cast<int32_t>(a.words.size());
  return n <= 512 ? schoolbook(a.words.data(), n, b.words.data(), n)
                  : ntt_product(a.words.data(), n, b.words.data(), n);
}

Expect exact(const Operands& o, const Num& a, const Num& b) {
  return expect_from_coefficients(o.N + 2, o.radix, o.N, exact_coefficients(a, b),
                                  int64_t{a.words[0]} * b.words[0], a.sign * b.sign,
                                  a.exponent + b.exponent);
}

// Runs one operation on fresh operands; returns the array holding the convolution and
// sets want to the exact result it stands for.
struct Operation {
  const char* name;
  Arr& (*run)(Operands& o, Expect& want);
};

const Operation kOperations[] = {
    {"fft_square",
     [](Operands& o, Expect& want) -> Arr& {
       o.digits(o.x, o.A);
       fft_square(engine, o.N, o.A.view());
       want = exact(o, o.x, o.x);
       return o.A;
     }},
    {"fft_square_keep, then fft_square_kept",
     [](Operands& o, Expect& want) -> Arr& {
       o.digits(o.x, o.A);
       fft_square_keep(engine, o.N, o.A.view(), o.B.view());
       fft_square_kept(engine, o.N, o.A.view());
       want = exact(o, o.x, o.x);
       return o.A;
     }},
    {"fft_square_keep",
     [](Operands& o, Expect& want) -> Arr& {
       o.digits(o.y, o.A);
       fft_square_keep(engine, o.N, o.A.view(), o.B.view());
       want = exact(o, o.y, o.y);
       return o.B;
     }},
    {"fft_multiply",
     [](Operands& o, Expect& want) -> Arr& {
       o.digits(o.x, o.A);
       o.digits(o.y, o.B);
       fft_multiply(engine, o.N, o.A.view(), o.B.view());
       want = exact(o, o.x, o.y);
       return o.B;
     }},
    {"fft_multiply_kept",
     [](Operands& o, Expect& want) -> Arr& {
       o.digits(o.x, o.A);
       o.digits(o.u, o.B);
       fft_multiply(engine, o.N, o.A.view(), o.B.view());  // A keeps x's spectrum
       o.digits(o.v, o.B);
       fft_multiply_kept(engine, o.N, o.A.view(), o.B.view());
       want = exact(o, o.x, o.v);
       return o.B;
     }},
    {"fft_multiply_into_kept",
     [](Operands& o, Expect& want) -> Arr& {
       o.digits(o.y, o.A);
       fft_square_keep(engine, o.N, o.A.view(), o.B.view());  // A keeps y's spectrum
       o.digits(o.u, o.B);
       fft_multiply_into_kept(engine, o.N, o.B.view(), o.A.view());
       want = exact(o, o.u, o.y);
       return o.A;
     }},
    {"fft_product_spectrum, then fft_multiply_add_kept",
     [](Operands& o, Expect& want) -> Arr& {
       o.digits(o.x, o.A);
       o.digits(o.y, o.C);
       fft_product_spectrum(engine, o.N, o.A.view(), o.C.view());  // C: the spectrum of x y
       o.digits(o.u, o.A);
       o.digits(o.v, o.B);
       fft_multiply(engine, o.N, o.A.view(), o.B.view());  // A keeps u's spectrum
       o.digits(o.v, o.B);
       fft_multiply_add_kept(engine, o.N, o.A.view(), o.B.view(), o.C.view());
       // x y + u v: both products have exponent sum 2 - 3 = 1 - 2 = -1 and one sign.
       Digits c = exact_coefficients(o.x, o.y);
       const Digits d = exact_coefficients(o.u, o.v);
       for (size_t i = 0; i < c.size(); ++i) c[i] += d[i];
       const int64_t lead =
           int64_t{o.x.words[0]} * o.y.words[0] + int64_t{o.u.words[0]} * o.v.words[0];
       want = expect_from_coefficients(o.N + 2, o.radix, o.N, c, lead, -1, -1);
       return o.C;
     }},
};

// Lengths of every kind, with many twiddle blocks and blocks of the block order long
// enough for several of them each.
constexpr int32_t kProductLengths[] = {4,       8,       2048,    1 << 13, 12,      20,
                                       28,      3 << 8,  5 << 7,  7 << 6,  3 << 12, 5 << 11,
                                       7 << 11, 3 << 13, 5 << 12, 7 << 12};

TEST(Pass, EveryOperationGivesTheExactProductAtEveryKindOfLength) {
  std::mt19937_64 rng(kSeed + 1);
  for (int32_t radix : {10, 10000}) {
    for (int32_t N : kProductLengths) {
      Operands o(N, radix, rng);
      for (const Operation& op : kOperations) {
        SCOPED_TRACE(std::string(op.name) + " N " + std::to_string(N) + " radix " +
                     std::to_string(radix) + " seed " + std::to_string(kSeed + 1));
        Expect want;
        Arr& D = op.run(o, want);
        Num out;
        out.words.assign(static_cast<size_t>(N + 2), 555);
        ApNumber r = out.rec();
        ProductWatch watch;
        fft_to_apn(MulEngine(engine, &watch), N + 2, radix, N, D.view(), r);
        EXPECT_FALSE(watch.failed) << watch.check;
        EXPECT_EQ(compare(want, r, N + 2), "");
      }
    }
  }
}

}  // namespace
}  // namespace agmpi::test
