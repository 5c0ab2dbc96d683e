// Guards what a log line may not carry: passwords, cookies, signed tokens and
// the secrets a host names, while the rest of the line stays readable.
#include "host/secret_mask.h"

#include <gtest/gtest.h>

#include "host/signed_token.h"

namespace corvalo::host {
namespace {

TEST(SecretMaskTest, MasksEachKindOfSecretAndKeepsTheRest) {
  const std::string token = TokenSigner("a secret of the site, 32 bytes!!", "relay").Sign({"1", "5", "ann"}, 99);
  struct Case {
    std::string line;
    std::string masked;
  } cases[] = {
      {"cannot open the database: timeout", "cannot open the database: timeout"},
      {"postgresql://host=db password=s3cr3t dbname=c", "postgresql://host=db password=*** dbname=c"},
      {"PASSWORD = 'two words' port=5432", "PASSWORD = *** port=5432"},
      {"pwd=x;", "pwd=***"},
      {"db_password=hunter2 next", "db_password=*** next"},
      {"Wrong password. Try again", "Wrong password. Try again"},
      {"connect postgres://corvalo:hunter2@db.example/chat", "connect postgres://corvalo:***@db.example/chat"},
      {"https://db.example:5432/chat stays", "https://db.example:5432/chat stays"},
      {"LEAVE_TOKEN=" + token + " refused", "LEAVE_TOKEN=*** refused"},
      {"file corvalo.secret and host db-1.example.org", "file corvalo.secret and host db-1.example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(MaskSecrets(c.line), c.masked);
  }
}

TEST(SecretMaskTest, NamedSecretsGoLongestFirst) {
  const std::string secrets[] = {"pa55", "sqlite3://db=/srv/pa55/chat.db", "ab"};
  EXPECT_EQ(MaskSecrets("open sqlite3://db=/srv/pa55/chat.db failed; pa55 twice pa55; ab stays", secrets),
            "open *** failed; *** twice ***; ab stays")
      << "a connection string goes whole; texts under 3 bytes would mask ordinary words";
}

}  // namespace
}  // namespace corvalo::host
