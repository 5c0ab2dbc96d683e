// Moderation: the operator's hand on what visitors say and who may come in,
// next to VintalkDB. Used by the command line and the admin page.
//
// A removed message goes from the room's lists at their next load. A ban of
// a user name refuses its logins and keeps it out of every room; a visitor
// present under it is put out at its window's next heartbeat (the chat page
// sees the ban on the session). A ban of an address or a network refuses
// logins from it and ends at once the sessions that logged in from it, their
// names put out of every room.
// Bans run for a duration or for good, with a reason, and can be lifted.
//
// Every call works on a connection of its own (store/site/site_bans.h,
// store/chat/room_history.h). Input the operator got wrong is a ModerationError,
// with a sentence for the operator; database failures pass through.
#ifndef CORVALO_ADMIN_MODERATION_H_
#define CORVALO_ADMIN_MODERATION_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/chat/room_history.h"
#include "store/site/site_bans.h"

namespace corvalo::admin {

class ModerationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A duration as "30m", "2h", "7d" (also "45s"): a positive whole number and
// its unit. Seconds, or nullopt for anything else.
std::optional<int64_t> ParseDuration(std::string_view text);

// "name" or "address"; nullopt for anything else.
std::optional<store::BanKind> ParseBanKind(std::string_view text);
std::string_view BanKindName(store::BanKind kind);

class Moderation {
 public:
  explicit Moderation(std::string connect_string) : connect_string_(std::move(connect_string)) {}

  // The room's events, private ones too, the newest `last` only when given.
  std::vector<store::RoomEvent> Messages(int32_t id_room, std::optional<int32_t> last) const;
  // A page of the room's events, private ones too, newest first: at most
  // `per_page` of them after the newest (page - 1) * per_page, and one more
  // when older ones follow (pages count from 1).
  std::vector<store::RoomEvent> MessagesPage(int32_t id_room, int32_t page, int32_t per_page) const;
  // Event `id_chat` of the room; nullopt when the room holds none.
  std::optional<store::RoomEvent> Message(int32_t id_room, int32_t id_chat) const;
  // False when the room holds no event `id_chat`.
  bool RemoveMessage(int32_t id_room, int32_t id_chat) const;

  // The bans in force, by number.
  std::vector<store::Ban> Bans() const;
  // Bans `value` (a user name or an address, not empty, at most 255
  // characters) for `seconds`, or for good; returns the ban as stored. An
  // address is parsed (store::ParseAddressRange) and stored in its canonical
  // text; one that does not parse, and a ban of a kind and value already in
  // force, are a ModerationError.
  store::Ban AddBan(store::BanKind kind, std::string_view value, std::optional<int64_t> seconds,
                    std::string_view reason) const;
  // False when there is no ban `id` in force.
  bool RemoveBan(int32_t id) const;

 private:
  std::string connect_string_;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_MODERATION_H_
