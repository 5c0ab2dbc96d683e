// Guards a login's name rules at the store: a hold of its own name counts
// while its claim is fresh or the name is present, and is dropped once it is
// void; a user shown under the same display name, at any split of it into a
// first and a last name, refuses the login only while present; names are
// compared by their canonical keys, so another spelling of a present, held or
// registered name is refused; a session may make a chat change only while it
// is in force, unbanned and not outheld.
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "store/schema/schema.h"
#include "store/site/site_bans.h"
#include "store/site/site_sessions.h"
#include "support/lobby_database.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::DateTime;
using automation::Variant;

class SiteSessionsStoreTest : public testing::LobbyDatabaseTest {
 protected:
  // A user `name` with its names, present in room 1 when `present`.
  void User(int32_t id, const std::string& name, const char* first, const char* last, bool present) {
    auto text = [](const char* value) { return value == nullptr ? Variant::Null() : Variant(std::string(value)); };
    conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME, LASTNAME) VALUES (?, ?, ?, ?)",
                  {Variant(id), Variant(name), text(first), text(last)});
    if (present) {
      conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, ?, ?)",
                    {Variant(id), Variant(now_)});
    }
  }
  void Hold(const std::string& name, const std::string& session, DateTime taken) {
    conn_.Execute("INSERT INTO SITE_NAME_HOLDER (USERNAME, ID_SESSION, DATE_TAKEN) VALUES (?, ?, ?)",
                  {Variant(name), Variant(session), Variant(taken)});
  }
  LoginOutcome LogIn(const std::string& name, const std::string& display_name) {
    ChatLogin login;
    login.id = "s" + std::to_string(++logins_);
    login.identity.user_name = name;
    login.chat_name = name;
    login.chat_display_name = display_name;
    login.now = now_;
    login.expires = now_.AddSeconds(3600);
    return StartChatSession(conn_, login);
  }

  DateTime now_ = *DateTime::FromCivil(2026, 12, 22, 10, 30, 0);
  int logins_ = 0;
};

TEST_P(SiteSessionsStoreTest, AHoldOfTheNameCountsUntilItIsVoid) {
  User(5, "present", nullptr, nullptr, true);
  Hold("present", "old1", now_.AddSeconds(-3600));
  Hold("fresh", "old2", now_);
  Hold("gone", "old3", now_.AddSeconds(-kClaimSeconds - 1));
  EXPECT_EQ(LogIn("present", "present"), LoginOutcome::kNameInUse) << "an old hold of a present name";
  EXPECT_EQ(LogIn("fresh", "fresh"), LoginOutcome::kNameInUse) << "a fresh claim, before its presence";
  EXPECT_EQ(LogIn("gone", "gone"), LoginOutcome::kStarted) << "an old hold of a name present nowhere";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_NAME_HOLDER WHERE USERNAME = 'gone'"), 0);
}

TEST_P(SiteSessionsStoreTest, AUserShownUnderTheDisplayNameRefusesWhilePresent) {
  User(5, "carl", "Mary Ann", "de la Cruz", true);
  User(6, "Ann Lee", nullptr, nullptr, true);
  User(7, "away", "Zoe", "Fox", false);
  User(8, "half", "Bo", nullptr, true);  // one name alone: shown as "half"
  struct Case {
    const char* display_name;
    LoginOutcome outcome;
  } cases[] = {
      {"Mary Ann de la Cruz", LoginOutcome::kDisplayNameInUse},
      {"Ann Lee", LoginOutcome::kDisplayNameInUse},
      {"Zoe Fox", LoginOutcome::kStarted},
      {"Bo ", LoginOutcome::kStarted},
      {"half", LoginOutcome::kDisplayNameInUse},
      {"Mary Ann", LoginOutcome::kStarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display_name);
    EXPECT_EQ(LogIn("new" + std::to_string(logins_), c.display_name), c.outcome);
  }
}

TEST_P(SiteSessionsStoreTest, ASessionMayActOnlyWhileInForceUnbannedAndHoldingItsName) {
  ASSERT_EQ(LogIn("ann", "ann"), LoginOutcome::kStarted);
  const std::string ann = "s" + std::to_string(logins_);
  Hold("ann", ann, now_);
  EXPECT_TRUE(SessionMayAct(conn_, ann, now_));
  EXPECT_FALSE(SessionMayAct(conn_, ann, now_.AddSeconds(3600))) << "expired";
  EXPECT_FALSE(SessionMayAct(conn_, "no such session", now_));

  ASSERT_EQ(LogIn("bob", "bob"), LoginOutcome::kStarted);
  const std::string bob = "s" + std::to_string(logins_);
  EXPECT_TRUE(SessionMayAct(conn_, bob, now_)) << "a name nobody holds yet";
  Hold("bob", "another session", now_);
  EXPECT_FALSE(SessionMayAct(conn_, bob, now_)) << "another session holds the name";

  conn_.Execute("INSERT INTO SITE_BAN (ID_BAN, KIND, BAN_VALUE, DATE_CREATED) VALUES (1, 'N', 'ann', ?)",
                {Variant(now_)});
  EXPECT_FALSE(SessionMayAct(conn_, ann, now_)) << "banned";
  conn_.Execute("DELETE FROM SITE_BAN");
  ASSERT_TRUE(SessionMayAct(conn_, ann, now_));
  EndSiteSession(conn_, ann);
  EXPECT_FALSE(SessionMayAct(conn_, ann, now_)) << "logged out";
}

TEST_P(SiteSessionsStoreTest, AnotherSpellingOfANameInUseIsRefused) {
  User(5, "alice", nullptr, nullptr, true);
  User(6, "Bob", nullptr, nullptr, false);  // registered, away
  User(7, "Ann Lee", nullptr, nullptr, true);
  CreateSchema(conn_);  // the keys of users written by hand, as at a start
  struct Case {
    const char* name;
    const char* display_name;
    LoginOutcome outcome;
  } cases[] = {
      {"alice ", "alice ", LoginOutcome::kNameInUse},
      {" alice", " alice", LoginOutcome::kNameInUse},
      {"ALICE", "ALICE", LoginOutcome::kNameInUse},
      {"\u0430lice", "\u0430lice", LoginOutcome::kNameInUse},  // a Cyrillic a
      {"alicia", "alicia", LoginOutcome::kStarted},
      {"BOB", "BOB", LoginOutcome::kNameRegistered},
      {"Bob", "Bob", LoginOutcome::kStarted},  // the registered user itself
      {"lee", "ANN  LEE", LoginOutcome::kDisplayNameInUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogIn(c.name, c.display_name), c.outcome);
  }
}

TEST_P(SiteSessionsStoreTest, AClaimHoldsEverySpellingOfTheName) {
  ASSERT_EQ(LogIn("carol", "carol"), LoginOutcome::kStarted);
  ASSERT_TRUE(ClaimName(conn_, "s1", "carol", now_));
  for (const char* name : {"Carol ", "CAROL", "c\u0430rol"}) {
    EXPECT_EQ(LogIn(name, name), LoginOutcome::kNameInUse) << name;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_NAME_HOLDER"), 1);
}

TEST_P(SiteSessionsStoreTest, ANameBanRefusesEverySpellingOfTheName) {
  ASSERT_EQ(LogIn("Mallory", "Mallory"), LoginOutcome::kStarted);  // s1, before the ban
  Ban ban;
  ban.kind = BanKind::kName;
  ban.value = "mallory";
  ASSERT_TRUE(AddBan(connect_string(), ban, [this] { return now_; }).added);
  for (const char* name : {"mallory", "Mallory", "MALLORY", "mallory ", "m\u0430llory"}) {
    EXPECT_TRUE(FindLoginBan(conn_, name, name, "10.0.0.9", now_)) << name;
  }
  EXPECT_FALSE(FindLoginBan(conn_, "malloryx", "malloryx", "10.0.0.9", now_));
  const std::optional<ChatSession> earlier = ReadChatSession(conn_, "s1", now_);
  ASSERT_TRUE(earlier);
  EXPECT_TRUE(earlier->banned) << "a session opened under another spelling before the ban";
}

CORVALO_INSTANTIATE_DATABASE_TEST(SiteSessionsStoreTest);

}  // namespace
}  // namespace corvalo::store
