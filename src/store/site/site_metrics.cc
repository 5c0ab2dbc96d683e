/*
 * Runs read-only queries for monitoring, without opening a transaction around them, so the total
 * and the per-room counts may come from different moments.
 */
#include "store/site/site_metrics.h"

#include <string>

namespace corvalo::store {

// The result is dropped, since an empty one also proves the database answered.
void ProbeStore(db::Connection& connection) { connection.Query("SELECT ID_ROOM FROM ROOM WHERE ID_ROOM = 0"); }

SiteCounts ReadSiteCounts(db::Connection& connection) {
  SiteCounts counts;
  // Ties go by room number, which keeps the cut at kBusiestRooms stable.
  auto rooms = connection.Query(
      "SELECT ID_ROOM, COUNT(ID_USER) FROM ROOM_CHATUSER GROUP BY ID_ROOM"
      " ORDER BY COUNT(ID_USER) DESC, ID_ROOM LIMIT " +
      std::to_string(kBusiestRooms));
  for (; !rooms->Eof(); rooms->MoveNext()) {
    counts.busiest_rooms.push_back({rooms->Field(size_t{0}).ToInt32(), rooms->Field(size_t{1}).ToInt32()});
  }
  auto totals = connection.Query("SELECT (SELECT COUNT(ID_USER) FROM ROOM_CHATUSER), (SELECT MAX(ID_CHAT) FROM CHAT)");
  if (!totals->Eof()) {
    counts.present = totals->Field(size_t{0}).ToInt32();
    // MAX over an empty CHAT is null, which leaves the default 0.
    if (!totals->Field(size_t{1}).IsNull()) counts.newest_event = totals->Field(size_t{1}).ToInt32();
  }
  return counts;
}

}  // namespace corvalo::store
