// The creatable classes of the library, for programs that embed it.
//
//   "Corvalo.Vintalk"     the chat object a chat page drives
//   "Corvalo.VintalkDB"   the administration object: rooms, users, who is present
//   "Corvalo.Connection"  a database connection for the chat object's lookups
//
// Create one with LibraryClasses().Create(name); an unknown name fails with
// error 429.
#ifndef CORVALO_CLASSES_H_
#define CORVALO_CLASSES_H_

#include "corvalo/automation/class_factory.h"

namespace corvalo {

// The factory that knows every creatable class; made on first use.
const automation::ClassFactory& LibraryClasses();

}  // namespace corvalo

#endif  // CORVALO_CLASSES_H_
