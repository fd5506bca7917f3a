#include <gtest/gtest.h>

#include "src/shell/origin.h"

namespace lumorel::shell {
namespace {

TEST(Origin, OnlyOurSchemeAndHostAreOurOwn) {
  for (const char* own : {"lumorel://localhost", "lumorel://localhost/", "lumorel://localhost/index.html",
                          "LUMOREL://LOCALHOST/x?y#z", "lumorel://localhost?q", "lumorel://localhost#f"}) {
    EXPECT_TRUE(is_own_origin(own)) << own;
  }
  // The scheme and host must match whole: localhost.evil and lumorelx merely begin like ours, and
  // an added port or user name also makes an address foreign.
  for (const char* other : {"https://localhost/", "http://127.0.0.1:8787/", "file:///etc/passwd", "about:blank",
                            "lumorel://localhost.evil/", "lumorel://evil/", "lumorel://localhost:1/",
                            "lumorel://user@localhost/", "lumorel:localhost/", "", "data:text/html,x",
                            "javascript:alert(1)", "lumorelx://localhost/"}) {
    EXPECT_FALSE(is_own_origin(other)) << other;
  }
}

TEST(Origin, PagePathOfAnAddress) {
  EXPECT_EQ(page_path_of("lumorel://localhost/src/a.js?v=1#x"), "/src/a.js");
  EXPECT_EQ(page_path_of("lumorel://localhost"), "/");
  EXPECT_EQ(page_path_of("lumorel://localhost/a%20b"), "/a%20b");  // still encoded
  // A foreign address gives no path at all, which differs from the "/" given for our own address
  // without one.
  EXPECT_FALSE(page_path_of("lumorel://other/a.js"));
  EXPECT_FALSE(page_path_of("https://localhost/a.js"));
}

TEST(Origin, PageUrl) {
  EXPECT_EQ(page_origin(), "lumorel://localhost");
  // A leading slash is optional and is not doubled.
  EXPECT_EQ(page_url("index.html"), "lumorel://localhost/index.html");
  EXPECT_EQ(page_url("/index.html"), "lumorel://localhost/index.html");
}

}  // namespace
}  // namespace lumorel::shell
