/*
 * A thread's flag is set by each scope and put back as found, so scopes may nest.
 */
#include "db/no_wait.h"

namespace corvalo::db {
namespace {

thread_local bool no_wait = false;

}  // namespace

NoWaitScope::NoWaitScope() : outer_(no_wait) { no_wait = true; }

NoWaitScope::~NoWaitScope() { no_wait = outer_; }

bool NoWaitScope::Active() { return no_wait; }

void ThrowIfWaitForbidden() {
  if (no_wait) throw WouldWait();
}

}  // namespace corvalo::db
