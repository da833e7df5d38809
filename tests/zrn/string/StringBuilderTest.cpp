#include "zrn/StringBuilder.h"
#include <gtest/gtest.h>

using namespace ZRN_NS;

TEST(StringBuilder, Smoke) {
  StringBuilder b(1);
  EXPECT_EQ(b.capacity(), 32u);
  b.append(L"abc").append(b);
  EXPECT_STREQ(b.data(), L"abcabc");
}
