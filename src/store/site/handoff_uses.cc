/*
 * Records a sign-in link's signature the first time it is presented and refuses it afterwards,
 * with cleanup, lookup and insert in one site write.
 */
#include "store/site/handoff_uses.h"

#include <string>

#include "automation/ascii.h"
#include "db/recordset.h"
#include "store/site/site_write.h"

namespace corvalo::store {

using automation::Variant;

bool UseHandoffLink(db::Connection& connection, std::string_view signature, automation::DateTime expires,
                    automation::DateTime now) {
  // Hex in either case signs alike: one spelling per link.
  const std::string key = automation::FoldCase(signature);
  return RunSiteWrite(connection, SiteTables::kHandoffs, [&](SiteWrite& write) {
    connection.Execute("DELETE FROM SITE_HANDOFF_USE WHERE DATE_EXPIRES < ?", {Variant(now)});
    // Returning without Commit writes nothing, so the cleanup above takes effect only together
    // with a recorded use.
    if (!connection.Query("SELECT 1 FROM SITE_HANDOFF_USE WHERE SIGNATURE = ?", {Variant(key)})->Eof()) return false;
    connection.Execute("INSERT INTO SITE_HANDOFF_USE (SIGNATURE, DATE_EXPIRES) VALUES (?, ?)",
                       {Variant(key), Variant(expires)});
    write.Commit();
    return true;
  });
}

}  // namespace corvalo::store
