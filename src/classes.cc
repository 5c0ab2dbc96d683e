/*
 * Builds the table of class names on the first call and returns that same factory afterwards. The
 * static's initialisation runs once even under concurrent calls, and each registered function
 * makes a new object.
 */
#include "corvalo/classes.h"

#include "admin/vintalk_db.h"
#include "core/vintalk.h"
#include "db/connection_object.h"

namespace corvalo {

const automation::ClassFactory& LibraryClasses() {
  static const automation::ClassFactory factory = [] {
    automation::ClassFactory f;
    f.Register("Corvalo.Vintalk", [] { return std::make_shared<core::Vintalk>(); });
    f.Register("Corvalo.VintalkDB", [] { return std::make_shared<admin::VintalkDB>(); });
    f.Register("Corvalo.Connection", [] { return std::make_shared<db::ConnectionObject>(); });
    return f;
  }();
  return factory;
}

}  // namespace corvalo
