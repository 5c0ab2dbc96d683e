// Guards the address bans at the store, on both engines: a ban of a network
// ends at once every lobby session that logged in from it, puts the names
// those sessions held out of every room and leaves everyone else alone; it
// refuses the logins and makes any session it covers a banned one; the same
// ban twice is refused; and an older database's bans and sessions gain the
// columns that carry this.
#include "store/site/site_bans.h"

#include <gtest/gtest.h>

#include <string>

#include "host/signed_token.h"
#include "store/schema/schema.h"
#include "store/site/site_sessions.h"
#include "support/lobby_database.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::DateTime;
using automation::Variant;

class SiteBansStoreTest : public testing::LobbyDatabaseTest {
 protected:
  void SetUp() override {
    LobbyDatabaseTest::SetUp();
    conn_.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2, 'Garden')");
  }

  // A lobby session `id` of `name` from `address`; with `present`, the name
  // is held by it and present in both rooms.
  void Visitor(const std::string& id, const std::string& name, const std::string& address, bool present) {
    ChatLogin login;
    login.id = id;
    login.identity.user_name = name;
    login.chat_name = name;
    login.chat_display_name = name;
    login.address = address;
    login.now = now_;
    login.expires = now_.AddSeconds(3600);
    ASSERT_EQ(StartChatSession(conn_, login), LoginOutcome::kStarted) << name;
    if (!present) return;
    ASSERT_TRUE(ClaimName(conn_, id, name, now_));
    const int32_t user = ++users_;
    conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (?, ?)", {Variant(user), Variant(name)});
    for (int room : {1, 2}) {
      conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (?, ?, ?)",
                    {Variant(room), Variant(user), Variant(now_)});
    }
  }
  BanAdded BanAddress(const std::string& value) {
    Ban ban;
    ban.kind = BanKind::kAddress;
    ban.value = value;
    ban.reason = "flooding";
    return AddBan(connect_string(), ban, [this] { return now_; });
  }
  int32_t Present(const std::string& name) {
    return Scalar(
        "SELECT COUNT(*) FROM ROOM_CHATUSER, USERS WHERE ROOM_CHATUSER.ID_USER = USERS.ID_USER"
        " AND USERS.USERNAME = '" +
        name + "'");
  }
  bool Banned(const std::string& id) {
    const std::optional<ChatSession> session = ReadChatSession(conn_, id, now_);
    return session && session->banned;
  }

  DateTime now_ = DateTime::FromSeconds(host::UnixNow());
  int32_t users_ = 0;
};

TEST_P(SiteBansStoreTest, ANetworkBanEndsItsSessionsAndPutsTheirNamesOut) {
  Visitor("s-ann", "ann", "10.1.2.3", true);
  Visitor("s-bob", "bob", "::ffff:10.9.9.9", true);  // as a dual-stack listener reports IPv4
  Visitor("s-dee", "dee", "10.0.0.5", false);        // logged in, in no room yet
  Visitor("s-cy", "cy", "192.0.2.1", true);
  Visitor("s-v6", "vic", "2001:db8::7", true);

  const BanAdded added = BanAddress("10.0.0.0/8");
  EXPECT_TRUE(added.added);
  EXPECT_EQ(added.sessions_ended, 3);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_SESSION WHERE ID_SESSION IN ('s-ann', 's-bob', 's-dee')"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_NAME_HOLDER WHERE USERNAME IN ('ann', 'bob')"), 0);
  EXPECT_EQ(Present("ann"), 0);
  EXPECT_EQ(Present("bob"), 0);
  EXPECT_EQ(Present("cy"), 2) << "another address keeps its session and rooms";
  EXPECT_FALSE(Banned("s-cy"));

  EXPECT_EQ(BanAddress("2001:db8::/64").sessions_ended, 1);
  EXPECT_EQ(Present("vic"), 0);

  // Logins from anywhere in the networks are refused, with the ban's reason.
  for (const char* address : {"10.255.255.255", "::ffff:10.0.0.1", "2001:db8::ffff"}) {
    const std::optional<Ban> ban = FindLoginBan(conn_, "zed", "zed", address, now_);
    ASSERT_TRUE(ban) << address;
    EXPECT_EQ(ban->reason, "flooding");
  }
  for (const char* address : {"11.0.0.0", "9.255.255.255", "2001:db8:0:1::", "not an address", ""}) {
    EXPECT_FALSE(FindLoginBan(conn_, "zed", "zed", address, now_)) << address;
  }
}

TEST_P(SiteBansStoreTest, ASessionFromABannedAddressIsBannedAndTheSameBanIsNotAddedTwice) {
  const BanAdded first = BanAddress("192.0.2.0/24");
  // A login that passed its check just before the ban came in.
  Visitor("s-late", "late", "192.0.2.77", false);
  Visitor("s-else", "else", "198.51.100.1", false);
  EXPECT_TRUE(Banned("s-late"));
  EXPECT_FALSE(Banned("s-else"));

  const BanAdded again = BanAddress("192.0.2.0/24");
  EXPECT_FALSE(again.added);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN"), 1);
  EXPECT_THROW(BanAddress("192.0.2.1 "), std::invalid_argument) << "only parsed values are stored";
}

TEST_P(SiteBansStoreTest, OlderBansAndSessionsGainTheirAddressColumns) {
  Exec({"DROP TABLE SITE_BAN", "DROP TABLE SITE_SESSION"});
  const std::string date = engine() == db::Engine::kPostgresql ? "TIMESTAMP(0)" : "TIMESTAMP";
  Exec(
      {"CREATE TABLE SITE_BAN (ID_BAN INTEGER NOT NULL, KIND VARCHAR(1) NOT NULL, BAN_VALUE VARCHAR(255) NOT NULL,"
       " REASON VARCHAR(255), DATE_UNTIL " +
           date + ", DATE_CREATED " + date + " NOT NULL, PRIMARY KEY (ID_BAN))",
       "CREATE TABLE SITE_SESSION (ID_SESSION VARCHAR(255) NOT NULL, KIND VARCHAR(1) NOT NULL, USERNAME VARCHAR(255),"
       " CHATNAME VARCHAR(255), FIRSTNAME VARCHAR(255), LASTNAME VARCHAR(255), EMAIL VARCHAR(255),"
       " DATE_EXPIRES " +
           date + " NOT NULL, PRIMARY KEY (ID_SESSION))",
       "INSERT INTO SITE_BAN (ID_BAN, KIND, BAN_VALUE, DATE_CREATED) VALUES"
       " (1, 'A', '::ffff:127.0.0.23', '2026-12-01 00:00:00'), (2, 'A', 'nonsense', '2026-12-01 00:00:00'),"
       " (3, 'N', 'mallory', '2026-12-01 00:00:00')"});
  CreateSchema(conn_);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN WHERE ID_BAN = 1 AND BAN_VALUE = '127.0.0.23'"
                   " AND RANGE_FIRST = RANGE_LAST AND RANGE_FIRST = '00000000000000000000ffff7f000017'"),
            1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN WHERE RANGE_FIRST IS NULL AND ID_BAN IN (2, 3)"), 2);
  EXPECT_TRUE(FindLoginBan(conn_, "x", "x", "127.0.0.23", now_));
  EXPECT_TRUE(FindLoginBan(conn_, "mallory", "mallory", "", now_));
  Visitor("s-new", "new", "127.0.0.23", false);
  EXPECT_TRUE(Banned("s-new")) << "the session keeps its address";
  CreateSchema(conn_);  // and opens again unchanged
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN"), 3);
}

CORVALO_INSTANTIATE_DATABASE_TEST(SiteBansStoreTest);

}  // namespace
}  // namespace corvalo::store
