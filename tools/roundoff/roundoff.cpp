// Where the round-off self-test's error comes from.
//
// The self-test (fftmul/selftest.cpp) squares the worst digit pattern at radix 10 and
// measures the largest distance from an integer of the scaled coefficients; the radix
// rule (driver/radix.cpp) extrapolates it a hundredfold per tenfold radix. This program
// runs that square with the production code, and again through a replica of the
// transform (tools/roundoff/replica_fft.h) and of the pass (replica_square.h) in which
// the ingredients can be exchanged for exact ones: the transform's twiddle factors (the
// power-of-two stages' recurrences, the radix-m stage's), its butterflies' arithmetic
// (long double), the pass's twiddles, the pass's arithmetic, and the measure (the chain
// step, or the distance taken in long double). The replica with every ingredient as in
// production must give the production square bit for bit and the self-test's value; the
// program checks both and says so on the "replica" line.
//
//   agmpi_roundoff [--portable] [--only LIST] [--gen LIST] [--pass-block B]
//                  [--exact-from P] [--parts MASK]... [--levels] [--places] N...
//
// prints, for each transform length N, twice the largest distance (the self-test's
// value) times 10^6, the share it gives the radix-10000 margin, for the production code
// and for variants of the replica (kVariants): "-x" with ingredient x exact, "x_only"
// with only x as in production and all others exact, "-measure" with the distances taken
// exactly instead of from c s rounded to a double, "-radix_tw_fwd" and "-radix_tw_bwd"
// with the forward or the backward radix-m stage's factors exact, "cand" with the
// transform's twiddles from the candidate generator of --gen (replica_twiddles.h,
// Generator: seeds, cubes, next, mults, radix_direct, run=K, radix_run=K, radix_delta=D)
// and "pass_cand" with the pass's from blocks of B pairs with accurate starts. Without --only the
// main variants run; --only takes a comma-separated list of names. --portable simulates and runs
// the portable build instead of the AVX2 one. --exact-from P gives the "hybrid" variants exact
// factors at the stages of P values or more only; --parts runs the transforms' parts whose bits are
// set (1 forward radix-m stage, 2 forward rows, 4 backward rows, 8 backward radix-m stage) in long
// double, all else exact; --levels rounds one level of the backward rows at a time to double;
// --places prints, for the variants in double, the root mean square of the coefficients' errors in
// units of the last place of the largest ones and how many reach 1, 1.5, 2, 2.5 and 3 of them (the
// measure moves in such steps: at 5 x 2^22 one of them is 0.095 of the table). The long
// double replica and its tables take about 110 bytes a word at the longest lengths.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "run/engine.h"
#include "tools/roundoff/replica_fft.h"
#include "tools/roundoff/replica_square.h"

namespace agmpi::roundoff {
namespace {

// The ingredients of a variant. The transform's twiddles come from the production
// generator (kBody), exact values (kExact), the candidate generator of --gen
// (kCandidate), exact values correctly rounded to double (kRounded), or exact from the
// stages of --exact-from values on and the production ones below (kHybrid); the pass's
// from the production generator, exact, or the candidate of --pass-block (PassTw); the
// arithmetic of the transforms and of the pass is double or long double; the measure
// is the production one (kChain: the distance of c s, rounded to a double, from its
// nearest integer) or exact (kExactMeasure). kExactForward and kExactBackward make one
// of the radix-m stages' factors exact and leave the other the body's.
enum Tw { kBody, kExact, kCandidate, kRounded, kHybrid, kExactForward, kExactBackward };
enum Measure { kChain, kExactMeasure };
struct Variant {
  const char* name;
  bool main;  // run without --only
  Tw stage_tw, radix_tw;
  bool fft_arith;
  PassTw pass_tw;
  bool pass_arith;
  Measure measure;
};

// clang-format off
constexpr Variant kVariants[] = {
    // Main: the replica, each ingredient made exact in turn, each left alone.
    {"replica",          true,  kBody,  kBody,  false, kMulGenerator, false, kChain},
    {"-fft_tw",          true,  kExact, kExact, false, kMulGenerator, false, kChain},
    {"-stage_tw",        true,  kExact, kBody,  false, kMulGenerator, false, kChain},
    {"-radix_tw",        true,  kBody,  kExact, false, kMulGenerator, false, kChain},
    {"-butterflies",     true,  kBody,  kBody,  true,  kMulGenerator, false, kChain},
    {"-pass_tw",         true,  kBody,  kBody,  false, kMulExact,     false, kChain},
    {"-pass_arith",      true,  kBody,  kBody,  false, kMulGenerator, true,  kChain},
    {"-measure",         true,  kBody,  kBody,  false, kMulGenerator, false, kExactMeasure},
    {"fft_tw_only",      true,  kBody,  kBody,  true,  kMulExact,     true,  kExactMeasure},
    {"stage_tw_only",    true,  kBody,  kExact, true,  kMulExact,     true,  kExactMeasure},
    {"radix_tw_only",    true,  kExact, kBody,  true,  kMulExact,     true,  kExactMeasure},
    {"butterflies_only", true,  kExact, kExact, false, kMulExact,     true,  kExactMeasure},
    {"pass_tw_only",     true,  kExact, kExact, true,  kMulGenerator, true,  kExactMeasure},
    {"pass_arith_only",  true,  kExact, kExact, true,  kMulExact,     false, kExactMeasure},
    {"measure_only",     true,  kExact, kExact, true,  kMulExact,     true,  kChain},
    {"exact",            true,  kExact, kExact, true,  kMulExact,     true,  kExactMeasure},
    // Every twiddle of the transform correctly rounded.
    {"rounded_tw",       true,  kRounded, kRounded, false, kMulGenerator, false, kChain},
    // More combinations.
    {"-fft_tw-pass_tw",  false, kExact, kExact, false, kMulExact,     false, kChain},
    {"-fft_tw-measure",  false, kExact, kExact, false, kMulGenerator, false, kExactMeasure},
    {"-fft_tw-pass_tw-measure", false, kExact, kExact, false, kMulExact, false, kExactMeasure},
    {"butterflies+measure", false, kExact, kExact, false, kMulExact,  true,  kChain},
    {"rounded_tw_only",  false, kRounded, kRounded, true, kMulExact,  true,  kExactMeasure},
    {"hybrid_only",      false, kHybrid, kExact, true,  kMulExact,    true,  kExactMeasure},
    {"hybrid",           false, kHybrid, kBody,  false, kMulGenerator, false, kChain},
    // Each twiddle source exact beside an exact measure.
    {"-stage_tw-measure", false, kExact, kBody,  false, kMulGenerator, false, kExactMeasure},
    {"-radix_tw-measure", false, kBody,  kExact, false, kMulGenerator, false, kExactMeasure},
    {"-radix_tw_fwd-measure", false, kBody, kExactForward, false, kMulGenerator, false, kExactMeasure},
    {"-radix_tw_bwd-measure", false, kBody, kExactBackward, false, kMulGenerator, false, kExactMeasure},
    {"-pass_tw-measure", false, kBody,  kBody,  false, kMulExact,     false, kExactMeasure},
    {"-pass_arith-measure", false, kBody, kBody, false, kMulGenerator, true,  kExactMeasure},
    {"rounded_tw-measure", false, kRounded, kRounded, false, kMulGenerator, false, kExactMeasure},
    // Candidates (--gen, --pass-block).
    {"cand",             false, kCandidate, kCandidate, false, kMulGenerator, false, kChain},
    {"cand-measure",     false, kCandidate, kCandidate, false, kMulGenerator, false, kExactMeasure},
    {"cand+pass_cand-measure", false, kCandidate, kCandidate, false, kMulCandidate, false, kExactMeasure},
    {"pass_cand-measure", false, kBody,  kBody,  false, kMulCandidate, false, kExactMeasure},
    {"cand_radix-measure", false, kBody, kCandidate, false, kMulGenerator, false, kExactMeasure},
    {"cand_radix",       false, kBody,  kCandidate, false, kMulGenerator, false, kChain},
    {"cand_only",        false, kCandidate, kCandidate, true, kMulExact, true,  kExactMeasure},
    {"cand_stage_only",  false, kCandidate, kExact, true, kMulExact,  true,  kExactMeasure},
    {"cand_radix_only",  false, kExact, kCandidate, true, kMulExact,  true,  kExactMeasure},
    {"pass_cand",        false, kBody,  kBody,  false, kMulCandidate, false, kChain},
    {"pass_cand_only",   false, kExact, kExact, true,  kMulCandidate, true,  kExactMeasure},
    {"cand+pass_cand",   false, kCandidate, kCandidate, false, kMulCandidate, false, kChain},
};
// clang-format on

struct Aligned {
  void* p;
  explicit Aligned(int64_t bytes) : p(std::aligned_alloc(64, static_cast<size_t>(bytes))) {}
  ~Aligned() { std::free(p); }
};

// The self-test's digits at radix 10 (fft_error_test), as N/2 complex values.
template <class T>
std::vector<Cx<T>> pattern(int32_t N) {
  std::vector<Cx<T>> z(static_cast<size_t>(N / 2), Cx<T>{0, 0});
  const int32_t m = N / 2 + 1;
  const auto set = [&](int32_t p, T v) { (p % 2 == 0 ? z[p / 2].re : z[p / 2].im) = v; };
  for (int32_t p = 2; p < m; ++p) set(p, 5);
  set(1, 10);
  set(0, 9);
  return z;
}

template <class To, class From>
std::vector<Cx<To>> convert(const std::vector<Cx<From>>& z) {
  std::vector<Cx<To>> out(z.size());
  for (size_t i = 0; i < z.size(); ++i) {
    out[i] = {static_cast<To>(z[i].re), static_cast<To>(z[i].im)};
  }
  return out;
}

constexpr long double kLead = 81.0L;  // the square's leading coefficient, 9 x 9

// The self-test's measure serially from the top: the distance of each c s from the
// integer the chain rounds it to.
double serial_chain_measure(int32_t N, const std::vector<Cx<double>>& z) {
  const MulChainScale k = fftmul_chain_scale(10, N);
  const auto at = [&](int64_t p) { return p % 2 == 0 ? z[p / 2].re : z[p / 2].im; };
  double largest = 0.0;
  for (int64_t p = N; p >= 1; --p) {
    const double c = p == N ? at(0) - std::fabs(static_cast<double>(kLead) * N * 0.5) : at(p);
    largest = std::max(largest, std::fabs(c * k.scale - fftmul_chain_nearest(k, c)));
  }
  return 2.0 * largest;
}

class Harness {
 public:
  Harness(int32_t N, bool fused, Generator candidate, int32_t exact_from, int32_t pass_block)
      : N_(N),
        fused_(fused),
        body_{fused},
        prod_(body_, false),
        exact_(body_, true),
        cand_(body_, false, candidate),
        rounded_(body_, true, {}, true),
        hybrid_(body_, true),
        m_(ReplicaFft<double>::odd_part(N)),
        candidate_(candidate),
        pass_block_(pass_block) {
    hybrid_.delegate_below(exact_from, &prod_);
  }

  // The production measure of the double convolution z.
  double production_measure(const std::vector<Cx<double>>& z) const {
    Aligned block(fft_array_bytes(N_));
    FftArray D = fft_array_make(block.p);
    std::memcpy(D.data, z.data(), sizeof(double) * static_cast<size_t>(N_));
    fft_array_set(D, FftState::kConvolution, N_);
    D.header->lead = static_cast<double>(kLead);
    return 2.0 * fft_error_measure(Engine{fused_ ? Isa::avx2 : Isa::portable}, 10, N_, D);
  }

  // Twiddles, pass and measure exact, and the parts of the transforms whose bit is set
  // in mask in long double (1 the forward radix-m stage, 2 the forward rows, 4 the
  // backward rows, 8 the backward radix-m stage), the others in double: what the
  // butterflies of the parts left in double cost.
  double run_level(int32_t P) {
    ReplicaFft<long double> l(Arith<long double>{fused_}, source(kExact, kExact));
    std::vector<Cx<long double>> z = pattern<long double>(N_);
    l.forward(N_, z.data());
    square_pass(N_, z.data(), pass_table(kMulExact));
    l.round_at = P;
    l.backward_rows(N_, z.data());
    l.round_at = 0;
    l.backward_radix(N_, z.data());
    return static_cast<double>(2.0L * exact_measure(N_, z.data(), kLead));
  }

  double run_parts(int mask) {
    ReplicaFft<double> d(Arith<double>{fused_}, source(kExact, kExact));
    ReplicaFft<long double> l(Arith<long double>{fused_}, source(kExact, kExact));
    std::vector<Cx<long double>> z = pattern<long double>(N_);
    const auto step = [&](int bit, auto&& in_double, auto&& in_long) {
      if (mask & bit) {
        in_long(z.data());
      } else {
        std::vector<Cx<double>> w = convert<double>(z);
        in_double(w.data());
        z = convert<long double>(w);
      }
    };
    step(
        1, [&](Cx<double>* x) { d.forward_radix(N_, x); },
        [&](Cx<long double>* x) { l.forward_radix(N_, x); });
    step(
        2, [&](Cx<double>* x) { d.forward_rows(N_, x); },
        [&](Cx<long double>* x) { l.forward_rows(N_, x); });
    square_pass(N_, z.data(), pass_table(kMulExact));
    step(
        4, [&](Cx<double>* x) { d.backward_rows(N_, x); },
        [&](Cx<long double>* x) { l.backward_rows(N_, x); });
    step(
        8, [&](Cx<double>* x) { d.backward_radix(N_, x); },
        [&](Cx<long double>* x) { l.backward_radix(N_, x); });
    return static_cast<double>(2.0L * exact_measure(N_, z.data(), kLead));
  }

  // The square through the replica, v's ingredients exact; the convolution left in out
  // when every ingredient is the production one.
  double run(const Variant& v, std::vector<Cx<double>>* out = nullptr) {
    if (v.fft_arith) return run_fft<long double>(v, out);
    return run_fft<double>(v, out);
  }

 private:
  FftSource source(Tw stage, Tw radix) {
    StageTables* tables[] = {&prod_, &exact_, &cand_, &rounded_, &hybrid_};
    OddDftConstants dft = odd_dft_constants(m_ == 1 ? 3 : m_, radix == kExact || radix == kRounded);
    if (radix == kRounded) {
      for (CxL& w : dft.w) w = {static_cast<double>(w.re), static_cast<double>(w.im)};
    }
    // The backward stage makes its factors in its own way (backward_table).
    if (radix == kExactForward || radix == kExactBackward) {
      const bool fwd = radix == kExactForward;
      FftSource src{tables[stage], &radix_table(fwd ? kExact : kBody), dft};
      src.radix_minus = fwd ? &backward_table() : &radix_table(kExact);
      return src;
    }
    FftSource src{tables[stage], &radix_table(radix), dft};
    if (radix == kBody || radix == kHybrid) src.radix_minus = &backward_table();
    return src;
  }

  // The tables of the radix-m stage and of the pass, made when a variant first needs
  // them: at the longest lengths all of them at once would take several GiB.
  const std::vector<CxL>& radix_table(Tw kind) {
    const int k = kind == kHybrid ? kBody : kind;
    std::vector<CxL>& t = radix_[k];
    if (m_ > 1 && t.empty()) {
      const int32_t P = N_ / 2 / m_;
      t = k == kRounded ? radix_table(kExact)
                        : radix_factors(body_, k == kExact, m_, P,
                                        k == kCandidate ? candidate_ : Generator{});
      if (k == kRounded) {
        for (CxL& w : t) w = {static_cast<double>(w.re), static_cast<double>(w.im)};
      }
    }
    return t;
  }
  const std::vector<CxL>& backward_table() {
    if (m_ > 1 && backward_.empty()) backward_ = backward_radix_factors(body_, m_, N_ / 2 / m_);
    return backward_;
  }
  const std::vector<CxL>& pass_table(PassTw kind) {
    std::vector<CxL>& t = pass_tw_[kind];
    if (t.empty()) t = pass_twiddles(N_, kind, pass_block_);
    return t;
  }

  template <class T>
  double run_fft(const Variant& v, std::vector<Cx<double>>* out) {
    ReplicaFft<T> fft(Arith<T>{fused_}, source(v.stage_tw, v.radix_tw));
    std::vector<Cx<T>> z = pattern<T>(N_);
    fft.forward(N_, z.data());
    if (v.pass_arith) {
      std::vector<Cx<long double>> w = convert<long double>(z);
      square_pass(N_, w.data(), pass_table(v.pass_tw));
      z = convert<T>(w);
    } else {
      std::vector<Cx<double>> w = convert<double>(z);
      square_pass(N_, w.data(), pass_table(v.pass_tw));
      z = convert<T>(w);
    }
    fft.backward(N_, z.data());
    if (v.measure == kExactMeasure) {
      if (places && sizeof(T) == sizeof(double)) {
        print_places(place_errors(N_, convert<double>(z).data(), kLead));
      }
      return static_cast<double>(2.0L * exact_measure(N_, z.data(), kLead));
    }
    std::vector<Cx<double>> d = convert<double>(z);
    if (out) *out = d;
    if (places) print_places(place_errors(N_, d.data(), kLead));
    return production_measure(d);
  }

  static void print_places(const PlaceErrors& e) {
    std::printf(
        "    [places of the top: rms %.3f; at least 1, 1.5, 2, 2.5, 3: %lld %lld %lld %lld %lld]\n",
        e.rms, (long long)e.at_least[0], (long long)e.at_least[1], (long long)e.at_least[2],
        (long long)e.at_least[3], (long long)e.at_least[4]);
  }

 public:
  bool places = false;

 private:
  int32_t N_;
  bool fused_;
  Body body_;
  StageTables prod_, exact_, cand_, rounded_, hybrid_;
  int32_t m_;
  Generator candidate_;
  int32_t pass_block_;
  std::vector<CxL> radix_[4];  // by Tw
  std::vector<CxL> backward_;  // the backward stage's
  std::vector<CxL> pass_tw_[3];
};

// The candidate generator from a list such as "seeds,cubes,next,mults,run=16,radix_direct,
// radix_run=32".
Generator parse_generator(const std::string& list) {
  Generator g;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(at, end - at);
    if (item == "seeds") g.accurate_seeds = true;
    if (item == "cubes") g.direct_cubes = true;
    if (item == "next") g.direct_next = true;
    if (item == "mults") g.accurate_mults = true;
    if (item == "radix_direct") g.radix_direct = true;
    if (item.rfind("run=", 0) == 0) g.run = std::stoi(item.substr(4));
    if (item.rfind("radix_delta=", 0) == 0) g.radix_delta = std::stoi(item.substr(12));
    if (item.rfind("radix_run=", 0) == 0) g.radix_run = std::stoi(item.substr(10));
    at = end + 1;
  }
  return g;
}

// The production square of the pattern and the self-test's value.
double production(int32_t N, bool fused, std::vector<Cx<double>>& conv) {
  const Engine engine{fused ? Isa::avx2 : Isa::portable};
  Aligned block(fft_array_bytes(N));
  FftArray D = fft_array_make(block.p);
  const double value = fft_error_test(engine, N + 2, 10, N, D);
  const std::vector<Cx<double>> z = pattern<double>(N);
  std::memcpy(D.data, z.data(), sizeof(double) * static_cast<size_t>(N));
  int64_t sum = 0;
  for (int32_t p = 0; p < N; ++p) sum += static_cast<int64_t>(D.data[p]);
  fft_array_set_digits(D, N, N, 0.0, 9.0, static_cast<uint64_t>(sum));
  fft_square(engine, N, D);
  conv.resize(static_cast<size_t>(N / 2));
  std::memcpy(conv.data(), D.data, sizeof(double) * static_cast<size_t>(N));
  return value;
}

bool wanted(const std::string& only, const Variant& v) {
  if (only.empty()) return v.main;
  const char* name = v.name;
  const std::string list = "," + only + ",";
  return list.find("," + std::string(name) + ",") != std::string::npos;
}

int main_(int argc, char** argv) {
  bool fused = true;
  std::string only;
  Generator candidate;
  int32_t exact_from = 0, pass_block = 128;
  std::vector<int> parts;
  bool levels = false, places = false;
  std::vector<int32_t> lengths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--portable") == 0) {
      fused = false;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--gen") == 0 && i + 1 < argc) {
      candidate = parse_generator(argv[++i]);
    } else if (std::strcmp(argv[i], "--places") == 0) {
      places = true;
    } else if (std::strcmp(argv[i], "--levels") == 0) {
      levels = true;
    } else if (std::strcmp(argv[i], "--parts") == 0 && i + 1 < argc) {
      parts.push_back(static_cast<int>(std::strtol(argv[++i], nullptr, 0)));
    } else if (std::strcmp(argv[i], "--pass-block") == 0 && i + 1 < argc) {
      pass_block = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 0));
    } else if (std::strcmp(argv[i], "--exact-from") == 0 && i + 1 < argc) {
      exact_from = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 0));
    } else {
      lengths.push_back(static_cast<int32_t>(std::strtol(argv[i], nullptr, 0)));
    }
  }
  if (fused && !simd_isa_available(Isa::avx2)) {
    std::fprintf(stderr, "agmpi_roundoff: no AVX2 here; use --portable\n");
    return 2;
  }
  for (const int32_t N : lengths) {
    if (!fftmul_length_supported(N) || N < 64) {
      std::fprintf(stderr, "agmpi_roundoff: %d is not a transform length of 64 or more\n", N);
      return 2;
    }
    std::vector<Cx<double>> conv, replica;
    const double prod = production(N, fused, conv);
    const double allowance = 25.0 * (N + 2.0) * std::ldexp(1.0, -52);
    std::printf("N %d (%s): production %.4g  allowance %.4g  margin at radix 10000 %.4g\n", N,
                fused ? "avx2" : "portable", prod * 1e6, allowance * 1e6, (prod + allowance) * 1e6);
    Harness h(N, fused, candidate, exact_from, pass_block);
    h.places = places;
    for (const Variant& v : kVariants) {
      const bool base = std::strcmp(v.name, "replica") == 0;
      if (!base && !wanted(only, v)) continue;
      const double value = h.run(v, base ? &replica : nullptr);
      std::printf("  %-17s %.4g", v.name, value * 1e6);
      if (base) {
        const bool same = std::memcmp(conv.data(), replica.data(), sizeof(double) * N) == 0;
        const bool serial = serial_chain_measure(N, replica) == value;
        std::printf("  (square %s the production's bit for bit, value %s%s)",
                    same ? "equals" : "DIFFERS from", value == prod ? "equal" : "DIFFERENT",
                    serial ? "" : "; the serial chain's measure DIFFERS");
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    for (int32_t P = 4; P <= N / 2; P *= 2) {
      if (levels)
        std::printf("  backward rows, level of %d values rounded %.4g\n", P, h.run_level(P) * 1e6);
    }
    for (const int mask : parts) {
      std::printf("  parts %2d in long double %.4g\n", mask, h.run_parts(mask) * 1e6);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace
}  // namespace agmpi::roundoff

int main(int argc, char** argv) {
  return agmpi::roundoff::main_(argc, argv);
}
