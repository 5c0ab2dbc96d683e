// Guards signed tokens and the session cookie built on them (a session id only): round trip, tampering, expiry,
// wrong secret or purpose.
#include "host/signed_token.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/site/session_cookie.h"

namespace corvalo::server {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
// Signing and checking take the time as an argument, so these tests never depend on the clock.
constexpr int64_t kNow = 1'800'000'000;

TEST(SignedTokenTest, RoundTripsAnyBytes) {
  host::TokenSigner signer(kSecret, "form");
  // The fields cover an empty one, punctuation a token might use itself, a NUL, a byte above 127
  // and a long one. The explicit length 5 is needed because the NUL would otherwise end the
  // string.
  host::TokenFields fields = {"", "a.b:c", std::string("\0\xff\n;=", 5), std::string(300, 'x'), "été"};
  std::string token = signer.Sign(fields, kNow + 60);
  for (char c : token) {
    // The cast keeps isalnum defined where char is signed, since a negative value other than EOF
    // is not allowed.
    EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
        << "token must be safe in a cookie or a form field: " << token;
  }
  EXPECT_EQ(signer.Verify(token, kNow), fields);
  // No fields at all still gives a value, an empty list, which callers can tell from a refused
  // token.
  EXPECT_EQ(signer.Verify(signer.Sign({}, kNow + 1), kNow), host::TokenFields{});
}

// The expiry is exclusive: a token made for kNow + 60 is last good at kNow + 59.
TEST(SignedTokenTest, ExpiresAtItsTime) {
  host::TokenSigner signer(kSecret, "form");
  std::string token = signer.Sign({"x"}, kNow + 60);
  EXPECT_TRUE(signer.Verify(token, kNow + 59));
  EXPECT_FALSE(signer.Verify(token, kNow + 60));
  EXPECT_FALSE(signer.Verify(token, kNow + 100000));
}

TEST(SignedTokenTest, RefusesEveryAlteration) {
  host::TokenSigner signer(kSecret, "form");
  std::string token = signer.Sign({"alice", "17"}, kNow + 60);
  // Every single-character change anywhere, including the separator.
  for (size_t i = 0; i < token.size(); ++i) {
    std::string bad = token;
    // Writes 'A', or 'B' where an 'A' already stands, so each pass really changes the token.
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(signer.Verify(bad, kNow)) << "changed at " << i << ": " << bad;
  }
  // Every truncation, and junk around it.
  for (size_t n = 0; n < token.size(); ++n) {
    EXPECT_FALSE(signer.Verify(token.substr(0, n), kNow)) << n;
  }
  // The last entry puts a very long part before a genuine token, so a valid ending must not be
  // enough.
  for (const std::string& bad : {token + "A", "A" + token, token + ".", token + "=", std::string(), std::string("."),
                                 std::string("..."), std::string(10000, 'A') + "." + token}) {
    EXPECT_FALSE(signer.Verify(bad, kNow)) << bad;
  }
  // A forged payload with the old MAC: extend the expiry.
  std::string other = signer.Sign({"alice", "17"}, kNow + 999999);
  // A token is its payload, a dot and its MAC. Both halves come from the same signer and are
  // genuine, so only the mismatch between them can refuse the result.
  std::string spliced = other.substr(0, other.find('.')) + token.substr(token.find('.'));
  EXPECT_FALSE(signer.Verify(spliced, kNow));
}

TEST(SignedTokenTest, BoundToSecretAndPurpose) {
  std::string token = host::TokenSigner(kSecret, "form").Sign({"alice"}, kNow + 60);
  EXPECT_FALSE(host::TokenSigner("another secret, 32 bytes long...", "form").Verify(token, kNow));
  EXPECT_FALSE(host::TokenSigner(kSecret, "leave").Verify(token, kNow));
  // A signer built anew accepts the token: validity rests on the secret and the purpose, not on
  // the object that signed.
  EXPECT_TRUE(host::TokenSigner(kSecret, "form").Verify(token, kNow));
}

// Each thread keeps MAC contexts of the signers it used last: signers taken
// in turn, more of them than it keeps, and made and dropped at one address,
// must each still accept only their own tokens.
TEST(SignedTokenTest, SignersUsedInTurnKeepTheirOwnKeys) {
  std::vector<host::TokenSigner> signers;
  for (const char* purpose : {"a", "b", "c", "d", "e", "f"}) signers.emplace_back(kSecret, purpose);
  // Later rounds come back to signers after all the others were used, when a kept context may have
  // been replaced.
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < signers.size(); ++i) {
      const std::string token = signers[i].Sign({"x"}, kNow + 60);
      for (size_t j = 0; j < signers.size(); ++j) {
        EXPECT_EQ(signers[j].Verify(token, kNow).has_value(), i == j) << "signed by " << i << ", checked by " << j;
      }
    }
  }
  // Each signer is freed at the end of its pass, so the next may get the same address with the
  // other secret. A context found by address alone would then sign with the old key.
  for (int i = 0; i < 8; ++i) {
    auto signer = std::make_unique<host::TokenSigner>(i % 2 == 0 ? kSecret : "another secret, 32 bytes long...", "x");
    const std::string token = signer->Sign({"x"}, kNow + 60);
    EXPECT_TRUE(signer->Verify(token, kNow));
    // A separate signer shows which key was really used: even passes sign with kSecret and are
    // accepted, odd ones are refused.
    EXPECT_EQ(host::TokenSigner(kSecret, "x").Verify(token, kNow).has_value(), i % 2 == 0) << i;
  }
}

struct SessionCookieTest : ::testing::Test {
  SessionCookies cookies{kSecret};
  std::string id = SessionCookies::NewId();

  // The cookie value out of a Set-Cookie header.
  static std::string ValueOf(const std::string& set_cookie) {
    // For "corvalo_session=abc; Path=/" the equals sign is at 15 and the semicolon at 19, so 19 -
    // 15 - 1 = 3 characters are taken from 16.
    size_t eq = set_cookie.find('=');
    return set_cookie.substr(eq + 1, set_cookie.find(';') - eq - 1);
  }
  static HttpRequest WithCookies(const std::string& header) {
    HttpRequest request;
    request.headers = {{"Cookie", header}};
    return request;
  }
};

TEST_F(SessionCookieTest, RoundTripsThroughTheCookieHeader) {
  std::string set_cookie = cookies.SetCookieHeader(id, kNow);
  EXPECT_TRUE(set_cookie.starts_with("corvalo_session=")) << set_cookie;
  for (const char* attribute : {"; Path=/", "; HttpOnly", "; SameSite=Lax"}) {
    EXPECT_NE(set_cookie.find(attribute), std::string::npos) << set_cookie;
  }
  // The session cookie stands between two others, so it must be found by name and cut at its own
  // end.
  std::string sent = "theme=dark; corvalo_session=" + ValueOf(set_cookie) + "; other=1";
  EXPECT_EQ(cookies.Read(WithCookies(sent), kNow + 10), id);
  // 16 bytes are 128 bits; at 6 bits a character that takes 22 characters without padding.
  EXPECT_EQ(id.size(), 22u) << "16 random bytes";
  EXPECT_NE(SessionCookies::NewId(), id);
}

TEST_F(SessionCookieTest, AnythingButAGoodCookieIsNoSession) {
  std::string value = ValueOf(cookies.SetCookieHeader(id, kNow));
  // Same secret and same id but signed for "form", so a form's token cannot serve as a session.
  std::string form_token = host::TokenSigner(kSecret, "form").Sign({id}, kNow + 60);
  std::string foreign = ValueOf(SessionCookies("a different secret of 32 bytes..").SetCookieHeader(id, kNow));
  // Correctly signed, yet an empty id is no session either.
  std::string empty_id = ValueOf(cookies.SetCookieHeader("", kNow));
  std::string tampered = value;
  tampered[3] ^= 1;
  for (const std::string& header :
       {std::string(), std::string("corvalo_session="), "corvalo_session=" + value.substr(0, value.size() - 1),
        "corvalo_session=" + tampered, "corvalo_session=" + foreign, "corvalo_session=" + form_token,
        "corvalo_session=" + empty_id, "other_session=" + value}) {
    SCOPED_TRACE(header);
    EXPECT_FALSE(cookies.Read(WithCookies(header), kNow));
  }
  // 24 * 3600 = 86400 seconds after signing the value is refused, though its signature still
  // matches.
  EXPECT_FALSE(cookies.ReadValue(value, kNow + 24 * 3600)) << "older than the lifetime";
  // A stale cookie before a good one (two paths): the good one is found.
  EXPECT_TRUE(cookies.Read(WithCookies("corvalo_session=" + tampered + "; corvalo_session=" + value), kNow));
}

TEST_F(SessionCookieTest, ClearingExpiresTheCookie) {
  std::string clear = cookies.ClearCookieHeader();
  EXPECT_TRUE(clear.starts_with("corvalo_session=;")) << clear;
  EXPECT_NE(clear.find("Max-Age=0"), std::string::npos) << clear;
  // A browser replaces a cookie only when name and path agree, so this path must stay the one
  // SetCookieHeader sends.
  EXPECT_NE(clear.find("Path=/"), std::string::npos) << clear;
}

}  // namespace
}  // namespace corvalo::server
