#include "zrn/String.h"
#include "zrn/Exception.h"
#include <gtest/gtest.h>

using namespace ZRN_NS;

TEST(String, Smoke) {
  String a = L"abc";
  String b = a;
  EXPECT_EQ(a.data(), b.data());
  EXPECT_TRUE(a == L"abc");
  EXPECT_EQ(String::format(L"%ls=%d", L"a", 5), L"a=5");
}
