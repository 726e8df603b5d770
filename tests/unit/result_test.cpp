#include <gtest/gtest.h>

#include <memory>

#include "framework/result.hpp"

TEST(Result, CarriesValueOrError) {
    fw::Result<int> ok = 3;
    fw::Result<int> bad = fw::fail("no");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, 3);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "no");
    EXPECT_EQ(bad.value_or(7), 7);

    fw::Result<std::unique_ptr<int>> moved = std::make_unique<int>(5);
    auto p = std::move(moved).value();
    EXPECT_EQ(*p, 5);

    fw::Status done;
    fw::Status failed = fw::fail(std::string("x"));
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(failed.error(), "x");
}
