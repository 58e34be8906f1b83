/*
 * Pins down SemVer::parse from both sides: accepted text must come apart into numbers and
 * identifier strings and go back to the same text through to_string, while refused text must yield
 * an error, for two of the cases with its exact wording.
 */
#include <gtest/gtest.h>

#include "framework/context.h"

namespace dorvo::frame {
namespace {

TEST(SemVer, ParsesTheCoreVersion) {
  auto v = SemVer::parse("1.0.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());
  EXPECT_EQ(v->to_string(), "1.0.0");
}

TEST(SemVer, PreReleaseAndBuild) {
  auto v = SemVer::parse("10.20.30-rc.1-x+build.5.0a");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
  EXPECT_EQ(v->pre_release, "rc.1-x");
  EXPECT_EQ(v->build, "build.5.0a");
  EXPECT_EQ(v->to_string(), "10.20.30-rc.1-x+build.5.0a");
  EXPECT_EQ(SemVer::parse("1.0.0+001")->build, "001");  // build identifiers may lead with zeros
  // This is 2^64 - 1, the largest value a 64-bit unsigned number holds. The refusal list below has
  // the same number plus one, so the two together fix the overflow limit.
  EXPECT_EQ(SemVer::parse("18446744073709551615.0.0")->major, 18446744073709551615u);
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  for (std::string_view bad :
       {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-rc..1", "1.0.0+", "1.a.0", "-1.0.0",
        "v1.0.0", " 1.0.0", "1.0.0 ", "1..0", "18446744073709551616.0.0", "1.0.0-rc$"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << '"' << bad << '"';
  }
  EXPECT_EQ(SemVer::parse("01.0.0").error(), "invalid leading zero in major version number");
  EXPECT_EQ(SemVer::parse("1.0").error(), "expected a patch version after the minor");
}

}  // namespace
}  // namespace dorvo::frame
