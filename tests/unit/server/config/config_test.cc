// Guards the configuration file: its sections and defaults, ordered entries with lines, and errors that name the line.
#include "server/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace corvalo::server {
namespace {

TEST(ConfigTest, DefaultsWhenEmpty) {
  ServerConfig c = ParseConfig("", "corvalo.ini");
  EXPECT_EQ(c.listen, "127.0.0.1:8080");
  EXPECT_EQ(c.db, "sqlite3://db=corvalo.db");
  EXPECT_EQ(c.secret_file, "corvalo.secret");
  EXPECT_FALSE(c.secret);
  EXPECT_EQ(c.admin_password_hash, "");
  EXPECT_EQ(c.images_dir, "");
  EXPECT_FALSE(c.access_log);
}

TEST(ConfigTest, ReadsEverySection) {
  ServerConfig c = ParseConfig(
      "; Corvalo\n"
      "[server]\r\n"
      "listen = 0.0.0.0:9090\n"
      "db = postgresql://host=127.0.0.1 port=5432 dbname=corvalo\n"
      "secret = a secret of some length ; not part of it\n"
      "admin_password_hash = pbkdf2-sha256$1000$abc$def\n"
      "images_dir = /srv/images\n"
      "Access_Log = yes\n"
      "\n"
      "[chat]\n"
      "RefreshRate = 2000\n"
      "MsgEnter = <b>&nbsp;entre</b>\n"
      "RefreshRate = 3000\n"
      "[colors]\n"
      "TOOLBAR_BG = #FFCC66\n"
      "# a comment\n"
      "[icons]\n"
      "smile = smile.gif\n"
      "wink=wink.gif\n",
      "corvalo.ini");
  EXPECT_EQ(c.listen, "0.0.0.0:9090");
  EXPECT_EQ(c.db, "postgresql://host=127.0.0.1 port=5432 dbname=corvalo");
  EXPECT_EQ(c.secret, "a secret of some length");
  EXPECT_EQ(c.admin_password_hash, "pbkdf2-sha256$1000$abc$def");
  EXPECT_EQ(c.images_dir, "/srv/images");
  EXPECT_TRUE(c.access_log);
  auto flat = [](const std::vector<ConfigEntry>& entries) {
    std::vector<std::tuple<std::string, std::string, int>> out;
    for (const ConfigEntry& e : entries) out.emplace_back(e.name, e.value, e.line);
    return out;
  };
  using Rows = std::vector<std::tuple<std::string, std::string, int>>;
  EXPECT_EQ(flat(c.chat),
            (Rows{{"RefreshRate", "2000", 11}, {"MsgEnter", "<b>&nbsp;entre</b>", 12}, {"RefreshRate", "3000", 13}}));
  EXPECT_EQ(flat(c.colors), (Rows{{"TOOLBAR_BG", "#FFCC66", 15}}));
  EXPECT_EQ(flat(c.icons), (Rows{{"smile", "smile.gif", 18}, {"wink", "wink.gif", 19}}));
}

TEST(ConfigTest, ErrorsNameTheLine) {
  struct Case {
    std::string text;
    int line;
    const char* says;
  } cases[] = {
      {"[server]\nlisten = 1.2.3.4:80\n[smtp]\nhost = x\n", 3, "unknown section [smtp]"},
      {"[server]\n\nport = 8080\n", 3, "unknown [server] key 'port'"},
      {"[server]\ndb = a\ndb = b\n", 3, "given twice"},
      {"[server]\nlisten = localhost\n", 2, "HOST:PORT"},
      {"[server]\nlisten = 1.2.3.4:70000\n", 2, "HOST:PORT"},
      {"[server]\naccess_log = maybe\n", 2, "true or false"},
      {"[server]\nsecure_cookies = sometimes\n", 2, "true or false"},
      {"[server]\ntrusted_proxies = 10.0.0.0/33\n", 2, "trusted_proxies must be"},
      {"[server]\nimages_dir =\n", 2, "may not be empty"},
      {"[server]\nmetrics_from = everyone\n", 2, "metrics_from must be"},
      {"[server]\nframe_ancestors = 'self'; script-src *\n", 2, "frame_ancestors must be"},
      {"[server]\nframe_ancestors = https://a.example, https://b.example\n", 2, "frame_ancestors must be"},
      {"[server]\nframe_ancestors = 'none' https://a.example\n", 2, "frame_ancestors must be"},
      {"[server]\nframe_ancestors = 'unsafe-inline'\n", 2, "frame_ancestors must be"},
      {"[server]\nframe_ancestors =\n", 2, "frame_ancestors must be"},
      {"[server]\nmax_connections = -1\n", 2, "max_connections must be"},
      {"RefreshRate = 1\n[chat]\n", 1, "before any section"},
      {"[chat]\nRefreshRate = 1\n  MaxMsgNb = 5\n", 3, "begin with a blank"},
      {"[chat]\n[colors\n", 2, "closing ']'"},
      {"[chat]\nRefreshRate = 1\njust words\n", 3, "name = value"},
      {"[chat]\nMsgEnter = " + std::string(300, 'x') + "\n", 2, "longer than"},
      {"[limits]\nmessages = 5\nconnections = 3\n", 3, "unknown [limits] key 'connections'"},
      {"[limits]\nmessages = 5\nMessages = 6\n", 3, "given twice"},
      {"[limits]\nlogins_per_minute = -1\n", 2, "whole number from 0 to 1000000"},
      {"[limits]\nadmin_logins_per_minute = many\n", 2, "whole number"},
      {"[limits]\nper_seconds = 0\n", 2, "whole number from 1"},
      {"[limits]\nmessages = 1000001\n", 2, "whole number"},
      {"[server]\ntime_zone = Mars/Olympus_Mons\n", 2, "time_zone must name a zone"},
      {"[server]\ntime_zone = ../../etc/passwd\n", 2, "time_zone must name a zone"},
      {"[server]\ntime_zone = UTC\ntime_zone = UTC\n", 3, "given twice"},
      {"[limits]\nconnections_per_address = 0\n", 2, "from 1 up"},
      {"[limits]\nconnections_per_address = many\n", 2, "from 1 up"},
      {"[limits]\nconnections_per_address = -3\n", 2, "from 1 up"},
      {"[limits]\nsockets = 3\n", 2, "unknown [limits] key 'sockets'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseConfig(c.text, "site.ini");
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_TRUE(std::string(e.what()).starts_with("site.ini:" + std::to_string(c.line) + ": ")) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(ConfigTest, ProxiesAndSecureCookies) {
  ServerConfig defaults = ParseConfig("", "corvalo.ini");
  EXPECT_TRUE(defaults.trusted_proxies.empty());
  EXPECT_FALSE(defaults.secure_cookies);
  ServerConfig c = ParseConfig("[server]\ntrusted_proxies = 10.0.0.0/8, ::1\nsecure_cookies = yes\n", "corvalo.ini");
  EXPECT_TRUE(c.trusted_proxies.Contains("10.20.30.40"));
  EXPECT_TRUE(c.trusted_proxies.Contains("::1"));
  EXPECT_FALSE(c.trusted_proxies.Contains("192.0.2.1"));
  EXPECT_TRUE(c.secure_cookies);
}

TEST(ConfigTest, Limits) {
  Limits defaults = ParseConfig("", "corvalo.ini").limits;
  EXPECT_EQ(defaults.messages, 10);
  EXPECT_EQ(defaults.per_seconds, 10);
  EXPECT_EQ(defaults.messages_per_address, 30);
  EXPECT_EQ(defaults.logins_per_minute, 30);
  EXPECT_EQ(defaults.admin_logins_per_minute, 60);
  EXPECT_EQ(defaults.list_rows, 500);
  Limits set = ParseConfig(
                   "[limits]\nmessages = 0\nPer_Seconds = 30\nlogins_per_minute = 5\nadmin_logins_per_minute = "
                   "1000000\nlist_rows = 0\nmessages_per_address = 0\n",
                   "corvalo.ini")
                   .limits;
  EXPECT_EQ(set.list_rows, 0);
  EXPECT_EQ(set.messages_per_address, 0);
  EXPECT_EQ(set.messages, 0);
  EXPECT_EQ(set.per_seconds, 30);
  EXPECT_EQ(set.logins_per_minute, 5);
  EXPECT_EQ(set.admin_logins_per_minute, 1000000);
}

TEST(ConfigTest, MissingFileIsAnError) { EXPECT_THROW(LoadConfigFile("/nonexistent/corvalo.ini"), ConfigError); }

TEST(ConfigTest, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"[::1]:0", true, "::1", 0},
      {"localhost:65535", true, "localhost", 65535},
      {"::1:80", false, "", 0},
      {":80", false, "", 0},
      {"host:", false, "", 0},
      {"host:8x", false, "", 0},
      {"host:-1", false, "", 0},
      {"[::1]80", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ListenAddress> a = ParseListenAddress(c.text);
    ASSERT_EQ(a.has_value(), c.ok);
    if (a) {
      EXPECT_EQ(a->host, c.host);
      EXPECT_EQ(a->port, c.port);
    }
  }
}

TEST(ConfigTest, AFilesRelativePathsAreFromItsFolder) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("corvalo-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "site.ini").string();
  const std::string f = folder.string();
  struct Case {
    std::string db;
    std::string read_as;
  } cases[] = {
      {"sqlite3://db=chat.db", "sqlite3://db=" + f + "/chat.db"},
      {"sqlite3://db=data/chat.db timeout=5", "sqlite3://db=" + f + "/data/chat.db timeout=5"},
      {"sqlite3://timeout=5 db=chat.db", "sqlite3://timeout=5 db=" + f + "/chat.db"},
      {"sqlite3://chat.db", "sqlite3://" + f + "/chat.db"},
      {"sqlite3://db=/var/lib/corvalo/chat.db", "sqlite3://db=/var/lib/corvalo/chat.db"},
      {"sqlite3://db=:memory:", "sqlite3://db=:memory:"},
      {"postgresql://host=127.0.0.1 dbname=corvalo", "postgresql://host=127.0.0.1 dbname=corvalo"},
  };
  for (const Case& c : cases) {
    std::ofstream(file) << "[server]\ndb = " << c.db << "\nsecret_file = corvalo.secret\nimages_dir = /srv/images\n";
    ServerConfig config = LoadConfigFile(file);
    EXPECT_EQ(config.db, c.read_as);
    EXPECT_EQ(config.secret_file, f + "/corvalo.secret");
    EXPECT_EQ(config.images_dir, "/srv/images");
  }
  std::ofstream(file) << "[server]\nimages_dir = pictures\n";
  ServerConfig defaults = LoadConfigFile(file);
  EXPECT_EQ(defaults.images_dir, f + "/pictures");
  EXPECT_EQ(defaults.db, "sqlite3://db=corvalo.db")
      << "a default is not the file's: it stays with the working directory";
  EXPECT_EQ(defaults.secret_file, "corvalo.secret");
  std::filesystem::remove_all(folder);
}

TEST(ConfigTest, MetricsAreForLoopbackUnlessSaidOtherwise) {
  ServerConfig defaults = ParseConfig("", "corvalo.ini");
  EXPECT_TRUE(defaults.metrics_from.Contains("127.0.0.1"));
  EXPECT_TRUE(defaults.metrics_from.Contains("::1"));
  EXPECT_FALSE(defaults.metrics_from.Contains("192.0.2.1"));
  ServerConfig c = ParseConfig("[server]\nmetrics_from = 10.1.0.0/16\n", "corvalo.ini");
  EXPECT_TRUE(c.metrics_from.Contains("10.1.2.3"));
  EXPECT_FALSE(c.metrics_from.Contains("127.0.0.1"));
}

TEST(ConfigTest, TheAnswerHeadersLetTheSiteFrameItselfUnlessTold) {
  struct Case {
    const char* config;
    const char* policy;
  } cases[] = {
      {"", "frame-ancestors 'self'"},
      {"[server]\nframe_ancestors = 'self' https://www.example.org\n",
       "frame-ancestors 'self' https://www.example.org"},
      {"[server]\nframe_ancestors = 'none'\n", "frame-ancestors 'none'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const auto headers = AnswerHeaders(ParseConfig(c.config, "corvalo.ini"));
    const std::vector<std::pair<std::string, std::string>> expected = {{"X-Content-Type-Options", "nosniff"},
                                                                       {"Referrer-Policy", "same-origin"},
                                                                       {"Content-Security-Policy", c.policy}};
    EXPECT_EQ(headers, expected);
  }
  EXPECT_EQ(ParseConfig("[server]\nmax_connections = 5000\n", "corvalo.ini").max_connections, 5000u);
}

}  // namespace
}  // namespace corvalo::server
