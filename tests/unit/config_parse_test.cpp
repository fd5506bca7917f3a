/*
 * Checks the shell's version and URL parsers from both sides: good text is compared field by field
 * and written back, malformed text must give no result at all.
 */
#include <gtest/gtest.h>

#include "src/shell/semver.h"
#include "src/shell/url.h"

namespace lumorel::shell {
namespace {

TEST(SemVer, Parses) {
  const auto v = SemVer::parse("0.3.4");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 4u);
  EXPECT_EQ(v->to_string(), "0.3.4");
  // The "-" and "+" marks are not stored in the fields, so to_string() has to put them back.
  const auto pre = SemVer::parse("1.20.3-beta.1+build.7");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->pre_release, "beta.1");
  EXPECT_EQ(pre->build, "build.7");
  EXPECT_EQ(pre->to_string(), "1.20.3-beta.1+build.7");
}

TEST(SemVer, RefusesMalformedText) {
  // Among these, "01.3.4" has a leading zero and "0.3.4-a..b" an empty identifier between its
  // dots.
  for (const char* bad : {"", "0.3", "0.3.4.5", "01.3.4", "a.b.c", "0.3.-4", "0.3.4-", "0.3.4+", " 0.3.4", "0.3.4-a..b"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

TEST(Url, Parses) {
  const auto u = Url::parse("HTTP://LocalHost:5173/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "localhost");
  EXPECT_EQ(u->port, 5173);
  EXPECT_EQ(u->path, "/");
  EXPECT_EQ(u->origin(), "http://localhost:5173");
  // With no path before the query, "/" is supplied and the query stays in path; an unwritten port
  // stays empty, not 443.
  const auto q = Url::parse("https://api.example.test?x=1");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->path, "/?x=1");
  EXPECT_FALSE(q->port);
}

TEST(Url, RefusesMalformedText) {
  // 99999 is past 65535, the highest port.
  for (const char* bad : {"", "localhost:5173", "http://", "http://host:99999/", "http://host:/", "http://u@host/",
                          "1http://host/", "http://ho st/"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumorel::shell
