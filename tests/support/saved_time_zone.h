// A test that puts the process in a zone of its own gives the process its
// TZ back through this.
#ifndef CORVALO_TESTS_SUPPORT_SAVED_TIME_ZONE_H_
#define CORVALO_TESTS_SUPPORT_SAVED_TIME_ZONE_H_

#include <cstdlib>
#include <ctime>
#include <string>

namespace corvalo::testing {

// Holds the TZ of when it was made and sets it back (unset when there was
// none), for the C library too, when it goes.
class SavedTimeZone {
 public:
  SavedTimeZone() {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
  }
  ~SavedTimeZone() {
    if (had_tz_) {
      ::setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  SavedTimeZone(const SavedTimeZone&) = delete;
  SavedTimeZone& operator=(const SavedTimeZone&) = delete;

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_SAVED_TIME_ZONE_H_
