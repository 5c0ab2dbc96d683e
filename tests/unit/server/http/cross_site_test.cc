// Guards how a request from another site is recognised: Sec-Fetch-Site
// first, else Origin against the Host header and the visitor's scheme, and
// a request with neither taken as it comes.
#include "server/http/cross_site.h"

#include <gtest/gtest.h>

namespace corvalo::server {
namespace {

// Each row is one request with the evidence expected of it. Sec-Fetch-Site decides when present,
// even if empty: the cross-site row is foreign although its Origin matches the Host. Otherwise
// Origin must match in scheme, host and port, where 80 for http and 443 for https may be left out,
// and the host's case does not matter. A trailing slash makes it differ.
TEST(CrossSiteTest, BrowsersSayWhereARequestComesFrom) {
  struct Case {
    std::vector<HttpHeader> headers;
    bool https;
    const char* evidence;  // "" when the request is this site's
  } cases[] = {
      {{{"Host", "chat.example"}}, false, ""},
      {{{"Sec-Fetch-Site", "same-origin"}}, false, ""},
      {{{"sec-fetch-site", "None"}}, false, ""},
      {{{"Sec-Fetch-Site", "same-site"}}, false, "Sec-Fetch-Site: same-site"},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://chat.example"}, {"Host", "chat.example"}},
       false,
       "Sec-Fetch-Site: cross-site"},
      {{{"Sec-Fetch-Site", ""}}, false, "Sec-Fetch-Site: "},
      {{{"Origin", "http://chat.example"}, {"Host", "Chat.Example"}}, false, ""},
      {{{"Origin", "http://chat.example:80"}, {"Host", "chat.example"}}, false, ""},
      {{{"Origin", "https://chat.example"}, {"Host", "chat.example:443"}}, true, ""},
      {{{"Origin", "http://[::1]:8080"}, {"Host", "[::1]:8080"}}, false, ""},
      {{{"Origin", "http://chat.example"}, {"Host", "chat.example"}}, true, "Origin: http://chat.example"},
      {{{"Origin", "http://chat.example:8080"}, {"Host", "chat.example"}}, false, "Origin: http://chat.example:8080"},
      {{{"Origin", "http://chat.example.evil"}, {"Host", "chat.example"}}, false, "Origin: http://chat.example.evil"},
      {{{"Origin", "null"}, {"Host", "chat.example"}}, false, "Origin: null"},
      {{{"Origin", "http://chat.example"}}, false, "Origin: http://chat.example"},  // no Host to match
      {{{"Origin", "http://chat.example/"}, {"Host", "chat.example"}}, false, "Origin: http://chat.example/"},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.method = "POST";
    request.headers = c.headers;
    SCOPED_TRACE(std::string(c.headers[0].name) + ": " + std::string(c.headers[0].value));
    std::optional<std::string> evidence = CrossSiteEvidence(request, c.https);
    EXPECT_EQ(evidence.value_or(""), c.evidence);
    // value_or turns a missing result and an empty one into the same "", so whether there is a
    // result is checked separately.
    EXPECT_EQ(evidence.has_value(), *c.evidence != '\0');
  }
  HttpRequest long_origin;
  const std::string junk(500, 'x');
  long_origin.headers = {{"Origin", junk}};
  // Dereferencing needs a result, and an Origin without a Host gives one. The 500 characters must
  // be cut so that the whole text, header name included, fits in 200.
  EXPECT_LE(CrossSiteEvidence(long_origin, false)->size(), 200u) << "a log line stays short";
}

}  // namespace
}  // namespace corvalo::server
