// Guards the admin password hash: the format the configuration keeps, the
// check of a password against it, and the refusal of malformed hashes.
#include "admin/password_hash.h"

#include <gtest/gtest.h>

namespace corvalo::admin {
namespace {

// Makes password hashes, parses their text form and checks passwords against the parsed parts. The
// text has four parts divided by dollar signs: the scheme, the iteration count, the salt and the
// hash. Since count and salt travel in the text, a hash made with 1000 iterations can still be
// checked when the default count is another.
TEST(PasswordHashTest, HashesVerifyOnlyTheirPassword) {
  const std::string text = HashPassword("s3cret pass", 1000);
  EXPECT_EQ(text.rfind("pbkdf2-sha256$1000$", 0), 0u) << text;
  EXPECT_NE(HashPassword("s3cret pass", 1000), text) << "a random salt each time";
  std::optional<PasswordHash> hash = ParsePasswordHash(text);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->salt.size(), 16u);
  EXPECT_EQ(hash->hash.size(), 32u);
  EXPECT_TRUE(VerifyPassword("s3cret pass", *hash));
  // Near misses: a missing last letter, a trailing blank and another case. Passwords are neither
  // trimmed nor folded.
  for (const char* wrong : {"", "s3cret pas", "s3cret pass ", "S3cret pass"}) {
    EXPECT_FALSE(VerifyPassword(wrong, *hash)) << wrong;
  }
  EXPECT_EQ(ParsePasswordHash(HashPassword("x"))->iterations, kPasswordIterations);
}

TEST(PasswordHashTest, KnownVector) {
  // PBKDF2-HMAC-SHA256("password", "salt", 1 iteration, 32 bytes), as other implementations give it.
  std::optional<PasswordHash> hash =
      ParsePasswordHash("pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->salt, "salt");
  EXPECT_TRUE(VerifyPassword("password", *hash));
}

TEST(PasswordHashTest, MalformedHashesAreRefused) {
  const std::string good = HashPassword("p", 10);
  // The scheme name fills positions 0 to 12 and the first dollar sign is at 13, so searching from
  // 14 finds the one after the count, at 16 for "10".
  const std::string salt_and_hash = good.substr(good.find('$', 14));  // "$salt$hash"
  // Where the scheme or the count is varied, salt and hash come from a good text, so the refusal
  // can only be due to the changed part.
  for (const std::string& text :
       {std::string(""), std::string("plain password"), "pbkdf2-sha1$10" + salt_and_hash,
        "pbkdf2-sha256$0" + salt_and_hash, "pbkdf2-sha256$-5" + salt_and_hash, "pbkdf2-sha256$99999999" + salt_and_hash,
        "pbkdf2-sha256$1x" + salt_and_hash, good + "$", good + "$extra",
        std::string("pbkdf2-sha256$10$c2FsdA==$c2hvcnQ="),
        std::string("pbkdf2-sha256$10$c2Fs*A==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=")}) {
    EXPECT_FALSE(ParsePasswordHash(text)) << text;
  }
}

}  // namespace
}  // namespace corvalo::admin
