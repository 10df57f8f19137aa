// URLs as the WHATWG URL standard parses them; most cases are the standard's own examples and
// those of its conformance data (urltestdata), with the serialisation they must give.
#include <gtest/gtest.h>

#include "core/url/url.h"

namespace url {
namespace {

struct Case {
  std::string_view input;
  std::optional<std::string_view> href;  // none: not parsed
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto parsed = parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(parsed) << c.input << " -> " << parsed->href();
      continue;
    }
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_EQ(parsed->href(), *c.href) << c.input;
    // The serialisation reads back as the same URL.
    const auto again = parse(parsed->href());
    ASSERT_TRUE(again) << parsed->href();
    EXPECT_EQ(*again, *parsed) << parsed->href();
  }
}

TEST(WhatwgUrl, PathDotSegments) {
  expect_cases({
      {"https://example.com/././foo", "https://example.com/foo"},
      {"http://example.com/foo/bar/../ton/../../a", "http://example.com/a"},
      {"http://example.com/foo/../../..", "http://example.com/"},
      {"http://example.com/foo/../../../ton", "http://example.com/ton"},
      {"http://example.com/foo/.", "http://example.com/foo/"},
      {"http://example.com/foo/./", "http://example.com/foo/"},
      {"http://example.com/foo/bar/..", "http://example.com/foo/"},
      {"http://example.com/foo/..bar", "http://example.com/foo/..bar"},
      {"http://example.com////../..", "http://example.com//"},
      {"http://example.com/foo/%2e", "http://example.com/foo/"},
      {"http://example.com/foo/%2e%2", "http://example.com/foo/%2e%2"},
      {"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", "http://example.com/%2e.bar"},
      {"http://example.com/foo/%2E%2E/bar", "http://example.com/bar"},
      {"http://example.com/foo/.%2E/bar", "http://example.com/bar"},
      {"http://example.com/foo/%2e./bar", "http://example.com/bar"},
      {"http://www/foo%2Ehtml", "http://www/foo%2Ehtml"},
      {"http://example.com/..", "http://example.com/"},
      {"http://example.com/a/%2e%2e?x", "http://example.com/?x"},
      {"http://example.com/a/..#x", "http://example.com/#x"},
  });
}

TEST(WhatwgUrl, BackSlashesSlashesAndWhiteSpace) {
  expect_cases({
      {"http://example.com\\foo\\bar", "http://example.com/foo/bar"},
      {"http:\\\\example.com\\a\\..\\b", "http://example.com/b"},
      {"https:example.org", "https://example.org/"},
      {"https://////example.com///", "https://example.com///"},
      {"http:/example.com/", "http://example.com/"},
      {"\t\n https://ex\tample.com/a\nb \t", "https://example.com/ab"},
      {"  http://example.com/  ", "http://example.com/"},
      {"\x01http://example.com/\x1f", "http://example.com/"},
      {"http://example.com/\r\n%2\ne", "http://example.com/"},
      // Inside the text a control is kept, percent-encoded.
      {"http://example.com/a\x01z", "http://example.com/a%01z"},
  });
}

TEST(WhatwgUrl, SchemeHostAndPort) {
  expect_cases({
      {"HTTP://EXAMPLE.COM:80/", "http://example.com/"},
      {"HtTpS://ExAmPlE.cOm:443/x", "https://example.com/x"},
      {"https://example.com:0443/", "https://example.com/"},
      {"http://f:00000000000000/c", "http://f:0/c"},
      {"http://f:00000000000000000000080/c", "http://f/c"},
      {"http://f:21/ b ? d # e ", "http://f:21/%20b%20?%20d%20#%20e"},
      {"wss://example.com:443/", "wss://example.com/"},
      {"ws://example.com:443/", "ws://example.com:443/"},
      {"ftp://example.com:21/", "ftp://example.com/"},
      {"http://example.com:/", "http://example.com/"},
      {"http://f:999999/c", std::nullopt},
      {"http://f:65536/c", std::nullopt},
      {"http://f:65535/c", "http://f:65535/c"},
      {"http://f: /c", std::nullopt},
      {"http://f:b/c", std::nullopt},
      {"http://f:\n/c", "http://f/c"},
      {"http://example.com./", "http://example.com./"},
      {"http://ex%61mple.com/", "http://example.com/"},
      {"http://EX%41MPLE.com/", "http://example.com/"},
      {"http://%zz%66%a.com", std::nullopt},
      {"http://%25", std::nullopt},
      {"http://hello%00", std::nullopt},
      {"http://a b/", std::nullopt},
      {"http://a<b", std::nullopt},
      {"http://a^b", std::nullopt},
      {"http://a|b", std::nullopt},
      {"http://[www.google.com]/", std::nullopt},
      {"http:", std::nullopt},
      {"http://", std::nullopt},
      {"http:///", std::nullopt},
      {"http://:80/", std::nullopt},
      {"http://?x", std::nullopt},
  });
}

TEST(WhatwgUrl, Ipv4Hosts) {
  expect_cases({
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0Xc0.0250.01", "http://192.168.0.1/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
      {"http://192.168.0.1.", "http://192.168.0.1/"},
      {"http://4294967295", "http://255.255.255.255/"},
      {"http://0x100000000", std::nullopt},
      {"http://4294967296", std::nullopt},
      {"http://192.168.0.257", std::nullopt},
      {"http://256.0.0.1", std::nullopt},
      {"http://1.2.3.4.5", std::nullopt},
      {"http://foo.09", std::nullopt},
      {"http://foo.0x4", std::nullopt},
      {"http://0..0x300/", std::nullopt},
      {"http://09.com/", "http://09.com/"},
      {"http://1.2.3.08", std::nullopt},
      {"http://10.0.0.0x", "http://10.0.0.0/"},
      {"http://0x", "http://0.0.0.0/"},
  });
}

TEST(WhatwgUrl, Ipv6Hosts) {
  expect_cases({
      {"http://[1:0::]", "http://[1::]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[1:2:3:4:5:6:7:8]:8080/", "http://[1:2:3:4:5:6:7:8]:8080/"},
      {"http://[0:1:0:0:1:0:0:0]/", "http://[0:1:0:0:1::]/"},
      {"http://[2001:DB8::1]/", "http://[2001:db8::1]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[0::0::0]", std::nullopt},
      {"http://[1::2::3]", std::nullopt},
      {"http://[::1.2.3.]", std::nullopt},
      {"http://[::1.2.3.4x]", std::nullopt},
      {"http://[::1.2.3.04]", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]", std::nullopt},
      {"http://[1:2:3:4:5:6:7]", std::nullopt},
      {"http://[:1]", std::nullopt},
      {"http://[1:]", std::nullopt},
      {"http://[::1", std::nullopt},
  });
}

TEST(WhatwgUrl, UserinfoQueryAndFragment) {
  expect_cases({
      {"http://user:pass@foo:21/bar;par?b#c", "http://user:pass@foo:21/bar;par?b#c"},
      {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/"},
      {"http://::@c@d:2", "http://:%3A%40c@d:2/"},
      {"http://@www.example.com", "http://www.example.com/"},
      {"http://:@www.example.com", "http://www.example.com/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://a@", std::nullopt},
      {"http://user@/www.example.com", std::nullopt},
      {"http:/:@/www.example.com", std::nullopt},
      {"https://evil.example\\@example.com/", "https://evil.example/@example.com/"},
      {"http://example.com/?'", "http://example.com/?%27"},
      {"http://example.com/?\"<> #", "http://example.com/?%22%3C%3E%20#"},
      {"http://example.com/#`<>\"", "http://example.com/#%60%3C%3E%22"},
      {"http://example.com/a?", "http://example.com/a?"},
      {"http://example.com/a#", "http://example.com/a#"},
      {"http://example.com?", "http://example.com/?"},
      {"http://example.com/a?b?c#d#e", "http://example.com/a?b?c#d#e"},
      {"http://www.google.com/foo?bar=baz# \u00bb", "http://www.google.com/foo?bar=baz#%20%C2%BB"},
      {"http://example.com/foo\t\xc2\x91%91", "http://example.com/foo%C2%91%91"},
      {"http://example.com/\u4f60\u597d", "http://example.com/%E4%BD%A0%E5%A5%BD"},
      {"http://example.com/\u2025/foo", "http://example.com/%E2%80%A5/foo"},
      {"http://example.com/foo`{}\"<>bar", "http://example.com/foo%60%7B%7D%22%3C%3Ebar"},
      {"http://example.com/foo%41%7a", "http://example.com/foo%41%7a"},
  });
  const auto empty_query = parse("https://example.com/a?#");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->query, "");
  EXPECT_EQ(empty_query->fragment, "");
  const auto none = parse("https://example.com/a");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->query);
  EXPECT_FALSE(none->fragment);
}

TEST(WhatwgUrl, WhatIsNotParsedHere) {
  expect_cases({
      {"example.com/x", std::nullopt},
      {"//example.com/x", std::nullopt},
      {"/pylarix/updates/x.exe", std::nullopt},
      {"1http://example.com/", std::nullopt},
      {"ht tp://example.com/", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"blob:https://example.com/x", std::nullopt},
      // Hosts that need IDNA.
      {"https://m\u00fcnchen.de/", std::nullopt},
      {"https://xn--mnchen-3ya.de/", std::nullopt},
      {"https://\uff45xample.com/", std::nullopt},
      {"http://example%C3%BC.com/", std::nullopt},
      // Not UTF-8.
      {"http://example.com/\xff", std::nullopt},
  });
}

TEST(WhatwgUrl, Parts) {
  const auto parsed = parse("HTTPS://User:Pw@Host.example:8443/p/../q?x=1#f");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->username, "User");
  EXPECT_EQ(parsed->password, "Pw");
  EXPECT_EQ(parsed->host, "host.example");
  EXPECT_EQ(parsed->port, 8443);
  EXPECT_EQ(parsed->path, "/q");
  EXPECT_EQ(parsed->query, "x=1");
  EXPECT_EQ(parsed->fragment, "f");
}

}  // namespace
}  // namespace url
