// Guards several `corvalo serve` on one database, on both engines: without a
// configured secret, hosts on PostgreSQL sign with the site's one key (kept
// in the database) while a host on SQLite keeps its secret file; and one
// clock: stamps are stored in UTC whatever a host's zone, each host shows
// them in its own zone, lists them in the order they were written, and times
// nobody out early.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "admin/password_hash.h"
#include "automation/date_time.h"
#include "db/db_error.h"
#include "host/time_zone.h"
#include "support/host_process.h"
#include "support/http_client.h"
#include "support/run_command.h"
#include "support/saved_time_zone.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using automation::DateTime;
using testing::HostProcess;
using testing::HttpClient;
using testing::HttpReply;

const std::string kImages = std::string("images_dir = ") + CORVALO_SOURCE_DIR + "/site/images\n";

bool Has(const std::string& page, const std::string& piece) { return page.find(piece) != std::string::npos; }

// Puts this process in `zone` for the object's life.
class InProcessZone {
 public:
  explicit InProcessZone(const std::string& zone) { host::UseTimeZone(zone); }

 private:
  testing::SavedTimeZone saved_;
};

// The wall-clock time in `zone` at the UTC time `utc`, as the C library has it.
DateTime InZone(const std::string& zone, DateTime utc) {
  InProcessZone in(zone);
  return host::LocalFromUtc(utc);
}

std::string CsrfOf(const std::string& html) {
  std::smatch match;
  if (!std::regex_search(html, match, std::regex("name=\"csrf\" value=\"([^\"]+)\""))) return {};
  return match[1];
}

class SharedSecretAndClockTest : public testing::DatabaseTest {
 protected:
  // The session cookie ("name=value") that logging in as `name` sets.
  static std::string LogIn(HttpClient& client, const std::string& name) {
    HttpReply login = client.Post("/login", {{"UserName", name}});
    EXPECT_EQ(login.status, 303);
    if (login.set_cookies.empty()) return {};
    return login.set_cookies.front().substr(0, login.set_cookies.front().find(';'));
  }
};

TEST_P(SharedSecretAndClockTest, WithoutASecretHostsOnPostgresqlShareTheDatabasesAndSqliteKeepsItsFile) {
  const std::string config = "[server]\n" + kImages;
  HostProcess a(connect_string(), config);
  HostProcess b(connect_string(), config);

  HttpClient on_a(a.port());
  const std::string cookie = LogIn(on_a, "ann");
  ASSERT_FALSE(cookie.empty());
  HttpClient on_b(b.port());
  on_b.SetHeader("Cookie", cookie);
  const bool accepted = Has(on_b.Get("/").body, "You are <b>ann</b>.");

  if (engine() == db::Engine::kPostgresql) {
    EXPECT_TRUE(accepted) << "a session made on one host is good on the other";
    for (const HostProcess* host : {&a, &b}) {
      EXPECT_FALSE(std::filesystem::exists(host->directory() / "corvalo.secret")) << "no secret of its own";
      EXPECT_TRUE(Has(host->log(), "the signing secret is the site's, kept in the database")) << host->log();
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_SECRET"), 1);
    db::Connection connection;
    connection.Open(connect_string());
    const std::string secret = connection.Query("SELECT SECRET FROM SITE_SECRET")->Field(size_t{0}).ToText();
    EXPECT_GE(secret.size(), 16u);
    EXPECT_FALSE(Has(a.log(), secret) || Has(b.log(), secret)) << "the secret is never logged";

    // A host started later, with a secret file of its own, signs with that.
    std::ofstream((b.directory() / "own.secret").string()) << "a file secret of the operator's own";
    ::chmod((b.directory() / "own.secret").c_str(), 0600);
    HostProcess c(connect_string(), config + "secret_file = " + (b.directory() / "own.secret").string() + "\n");
    HttpClient on_c(c.port());
    on_c.SetHeader("Cookie", cookie);
    EXPECT_FALSE(Has(on_c.Get("/").body, "You are <b>ann</b>."));
    EXPECT_TRUE(Has(c.log(), "the signing secret is the one in ")) << c.log();
  } else {
    // One machine: each host makes and keeps its file, as it always has.
    EXPECT_FALSE(accepted) << "two files, two keys";
    for (const HostProcess* host : {&a, &b}) {
      struct stat info {};
      ASSERT_EQ(::stat((host->directory() / "corvalo.secret").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    db::Connection connection;
    connection.Open(connect_string());
    EXPECT_THROW(connection.Query("SELECT COUNT(*) FROM SITE_SECRET"), db::DbError);
  }
}

// Host A runs in New York's zone (its own), host B is told Paris while its
// own zone is Tokyo's; ten hours and more apart, they share a room.
TEST_P(SharedSecretAndClockTest, OneClockForHostsInDifferentZones) {
  const std::string config = "[server]\nsecret = test-secret-0123456789abcdef\n" + kImages;
  const std::string chat = "[chat]\nShowDate = true\nUserTimeOut = 60\n";
  HostProcess a(connect_string(), config + chat, {"TZ=America/New_York"});
  HostProcess b(
      connect_string(),
      config + "time_zone = Europe/Paris\nadmin_password_hash = " + admin::HashPassword("pw", 1000) + "\n" + chat,
      {"TZ=Asia/Tokyo"});

  using Visitor = testing::RoomVisitor;
  auto enter = [](const HostProcess& host, const std::string& name) {
    return testing::EnterWithIndex(host.port(), name);
  };
  auto send = [](Visitor& v, const std::string& message) {
    EXPECT_EQ(v.client
                  ->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                   {"ID_ROOM", "1"},
                                   {"FRAME_SRC", "FBOTTOM"},
                                   {"message", message},
                                   {"CHATICON", ""},
                                   {"recipient", "-1"},
                                   {"ID_CHAT_INDEX", v.index}})
                  .status,
              200);
  };
  auto post = [](Visitor& v, const std::string& query) {
    HttpReply reply = v.client->Post(
        "/chat", {{"QUERY", query}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", v.index}, {"SORT_ORDER", "ASC"}});
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  };

  const DateTime before = host::UtcNow();
  Visitor bo = enter(b, "bo");
  send(bo, "first, from Paris");
  Visitor ann = enter(a, "ann");
  send(ann, "second, from New York");
  const DateTime after = host::UtcNow();

  // Stored in UTC by both hosts.
  db::Connection connection;
  connection.Open(connect_string());
  auto stamp = [&](const std::string& sql) {
    std::optional<DateTime> date = DateTime::Parse(connection.Query(sql)->Field(size_t{0}).ToText());
    EXPECT_TRUE(date) << sql;
    return date.value_or(DateTime());
  };
  const DateTime paris_message = stamp("SELECT DATE_CREATION FROM CHAT WHERE TEXT = 'first, from Paris'");
  const DateTime york_message = stamp("SELECT DATE_CREATION FROM CHAT WHERE TEXT = 'second, from New York'");
  for (const DateTime& stored :
       {paris_message, york_message,
        stamp("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER JOIN USERS ON USERS.ID_USER = ROOM_CHATUSER.ID_USER"
              " WHERE USERNAME = 'ann'"),
        stamp("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER JOIN USERS ON USERS.ID_USER = ROOM_CHATUSER.ID_USER"
              " WHERE USERNAME = 'bo'")}) {
    EXPECT_GE(stored, before.AddSeconds(-1)) << stored.ToText();
    EXPECT_LE(stored, after.AddSeconds(1)) << stored.ToText();
  }

  // Each host shows the stamps in its zone, in the order they were written.
  for (auto [visitor, zone] : {std::pair{&ann, "America/New_York"}, std::pair{&bo, "Europe/Paris"}}) {
    SCOPED_TRACE(zone);
    const std::string list = post(*visitor, "CHAT_MSG_LIST");
    const size_t first = list.find("first, from Paris");
    const size_t second = list.find("second, from New York");
    ASSERT_NE(first, std::string::npos) << list;
    ASSERT_NE(second, std::string::npos) << list;
    EXPECT_LT(first, second) << "listed in the order written";
    EXPECT_TRUE(Has(list.substr(first), ">" + InZone(zone, paris_message).ToText() + "</font>")) << list;
    EXPECT_TRUE(Has(list.substr(second), ">" + InZone(zone, york_message).ToText() + "</font>")) << list;
  }

  // Neither host takes the other's visitor for gone.
  const std::string ann_id = std::to_string(Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'ann'"));
  const std::string bo_id = std::to_string(Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'bo'"));
  EXPECT_FALSE(Has(post(bo, "CHAT_SYNC"), "document.form_quit.ID_USER.value='" + ann_id + "'"));
  EXPECT_FALSE(Has(post(ann, "CHAT_SYNC"), "document.form_quit.ID_USER.value='" + bo_id + "'"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 2);

  // The administration shows last visits in its zone too: the page in the
  // site's, the command line in the shell's.
  const DateTime ann_visit = stamp(
      "SELECT DATE_LASTVISIT FROM ROOM_CHATUSER JOIN USERS ON USERS.ID_USER = ROOM_CHATUSER.ID_USER"
      " WHERE USERNAME = 'ann'");
  HttpClient op(b.port());
  const std::string csrf = CsrfOf(op.Get("/admin").body);
  ASSERT_EQ(op.Post("/admin", {{"action", "login"}, {"csrf", csrf}, {"password", "pw"}}).status, 303);
  const std::string present = op.Get("/admin?room=1").body;
  EXPECT_TRUE(Has(present, "<td>ann</td>")) << present;
  EXPECT_TRUE(Has(present, "<td>" + InZone("Europe/Paris", ann_visit).ToText() + "</td>")) << present;
  InProcessZone shell("America/New_York");
  const testing::CommandResult listed =
      testing::RunCorvalo("present --db " + testing::ShellQuoted(connect_string()) + " 1 list");
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_TRUE(Has(listed.output, "ann\t\t\t\t" + host::LocalFromUtc(ann_visit).ToText() + "\n")) << listed.output;
}

CORVALO_INSTANTIATE_DATABASE_TEST(SharedSecretAndClockTest);

}  // namespace
}  // namespace corvalo
