// The radix rule held against real products at the longer transform lengths.
#include <gtest/gtest.h>

#include <iostream>

#include "radix_property.h"
#include "support/test_engine.h"

namespace agmpi {
namespace {

TEST(RadixForErrorLong, MarginCoversRealProductsFrom2To17To2To20) {
  const double share = radix_test::check_rule_covers_products(test::test_engine(), 17, 20);
  std::cout << "[ info ] largest round-off measured: " << share << " of the margin\n";
}

}  // namespace
}  // namespace agmpi
