// The fixture of an end-to-end test that talks to one `corvalo serve`: a
// database of the test's engine (DatabaseTest) and the server on it, which
// the test or its fixture's SetUp starts and which stops before the
// database goes.
#ifndef CORVALO_TESTS_SUPPORT_SERVED_TEST_H_
#define CORVALO_TESTS_SUPPORT_SERVED_TEST_H_

#include <memory>
#include <string>

#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo::testing {

class ServedTest : public DatabaseTest {
 protected:
  // (Re)starts the server with `config` and `keep_log` (ServerProcess); one
  // already running stops first, so two never share the database.
  void Start(const std::string& config = "", bool keep_log = false) {
    server_.reset();
    server_ = std::make_unique<ServerProcess>(connect_string(), config, keep_log);
  }
  void TearDown() override {
    server_.reset();
    DatabaseTest::TearDown();
  }

  std::unique_ptr<ServerProcess> server_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_SERVED_TEST_H_
