// Must not compile under Clang's -Wthread-safety as an error: a member that
// a mutex guards, written without the mutex. CTest's ThreadSafetyMarksChecked
// compiles it with the library's warnings and expects the refusal, so a build
// that stopped checking the marks fails.
#include "automation/mutex.h"

namespace {

struct Counter {
  corvalo::automation::Mutex mutex;
  int count GUARDED_BY(mutex) = 0;

  void Locked() {
    corvalo::automation::MutexLock lock(mutex);
    ++count;
  }
  void Unlocked() { ++count; }
};

}  // namespace

int main() {
  Counter counter;
  counter.Locked();
  counter.Unlocked();
}
