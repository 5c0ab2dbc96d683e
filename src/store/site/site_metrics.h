// The questions the site's monitoring asks: whether the database answers,
// and the few counts /metrics shows. Each is cheap on a large database: no
// statement reads more than the presence rows and one index entry.
#ifndef CORVALO_STORE_SITE_SITE_METRICS_H_
#define CORVALO_STORE_SITE_SITE_METRICS_H_

#include <cstdint>
#include <vector>

#include "db/connection.h"

namespace corvalo::store {

// One statement that reads a table of the chat; throws (DbError) when the
// database does not answer it.
void ProbeStore(db::Connection& connection);

// Rooms /metrics shows one by one; the others count in the total only.
inline constexpr int kBusiestRooms = 20;

struct RoomPresence {
  int32_t id_room = 0;
  int32_t present = 0;  // presence rows, on a break or not
};

struct SiteCounts {
  std::vector<RoomPresence> busiest_rooms;  // most present first, at most kBusiestRooms
  int32_t present = 0;                      // presence rows in every room
  int32_t newest_event = 0;                 // the newest event's number; 0 when none
};

// Two statements. Event numbers are never given twice, so the newest one
// tells how many events were ever stored.
SiteCounts ReadSiteCounts(db::Connection& connection);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_SITE_METRICS_H_
