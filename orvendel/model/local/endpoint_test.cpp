#include "orvendel/model/local/endpoint.h"

#include <gtest/gtest.h>

namespace orvendel::local {
namespace {

std::string normalised(const char* text) {
  auto endpoint = parseLoopbackEndpoint(text);
  return endpoint ? endpoint->text() : "refused";
}

TEST(Endpoint, AcceptsLoopbackForms) {
  EXPECT_EQ(normalised("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(normalised("HTTP://LocalHost:11434/"), "http://localhost:11434");
  EXPECT_EQ(normalised("http://[::1]:8080"), "http://[::1]:8080");
  EXPECT_EQ(normalised("http://127.200.3.4"), "http://127.200.3.4");
  EXPECT_EQ(normalised("https://127.0.0.1:443/runtime"), "https://127.0.0.1:443/runtime");
}

TEST(Endpoint, DropsTheApiVersionFromTheBaseUrl) {
  auto endpoint = parseLoopbackEndpoint("http://localhost:11434/v1/");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->url("/v1/chat/completions"), "http://localhost:11434/v1/chat/completions");
}

TEST(Endpoint, RefusesAnythingNotProvablyLoopback) {
  for (const char* text : {
           "http://192.168.1.5:8080",       // another machine
           "http://example.com",            // a name that resolves anywhere
           "http://127.0.0.1.example.com",  // looks loopback, is not
           "http://127.0.0.1@example.com",  // user info before the real host
           "http://localhost:8080@10.0.0.1",
           "http://0177.0.0.1",             // octal to some resolvers
           "http://127.1",                  // shorthand
           "http://2130706433",             // 127.0.0.1 as one number
           "http://[::2]:80",
           "http://[::ffff:10.0.0.1]",
           "ftp://127.0.0.1",
           "127.0.0.1:8080",                // no scheme
           "http://127.0.0.1:0",
           "http://127.0.0.1:99999",
           "http://127.0.0.1:",
           "http://127.0.0.1/x?y",
           "http://127.0.0.1/%2e",
       }) {
    EXPECT_FALSE(parseLoopbackEndpoint(text)) << text;
  }
}

}  // namespace
}  // namespace orvendel::local
