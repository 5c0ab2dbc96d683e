/*
 * Carries out the operator's requests: it turns typed durations and ban kinds into values, reads
 * and deletes room events, and lists, adds and lifts bans. Each method hands the stored connection
 * string to one store routine and keeps nothing between calls. Input is checked before the store
 * is reached, so a ModerationError for malformed text leaves the database untouched. Only a
 * duplicate ban is found by the store itself.
 */
#include "admin/moderation.h"

#include <algorithm>
#include <climits>

#include "automation/ascii.h"
#include "automation/utf8.h"
#include "host/signed_token.h"
#include "store/schema/address_range.h"
#include "store/schema/schema.h"

namespace corvalo::admin {
namespace {

automation::DateTime Now() { return automation::DateTime::FromSeconds(host::UnixNow()); }

}  // namespace

std::optional<int64_t> ParseDuration(std::string_view text) {
  // The shortest duration is one digit and its unit; this test also keeps back() off an empty
  // text.
  if (text.size() < 2) return std::nullopt;
  int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  // A hundred years at most: beyond that, "for good" says it.
  std::optional<int64_t> count = automation::ParseWholeNumber<int64_t>(text.substr(0, text.size() - 1));
  // The limit is divided by the unit instead of multiplying the count first, so the product below
  // cannot overflow. For "d" it is 3153600000 / 86400 = 36500: "36500d" passes and "36501d" is
  // refused.
  if (!count || *count <= 0 || *count > int64_t{100} * 365 * 86400 / unit) return std::nullopt;
  return *count * unit;
}

std::optional<store::BanKind> ParseBanKind(std::string_view text) {
  if (text == "name") return store::BanKind::kName;
  if (text == "address") return store::BanKind::kAddress;
  return std::nullopt;
}

std::string_view BanKindName(store::BanKind kind) { return kind == store::BanKind::kName ? "name" : "address"; }

std::vector<store::RoomEvent> Moderation::Messages(int32_t id_room, std::optional<int32_t> last) const {
  return store::ReadRoomHistory(connect_string_, {.id_room = id_room,
                                                  .last = last,
                                                  .since = std::nullopt,
                                                  .with_private = true,
                                                  .skip = 0,
                                                  .newest_first = false,
                                                  .id_chat = std::nullopt});
}

// Reads one event more than the page holds, so the caller learns whether an older page exists
// without a count. Page 3 at 20 per page skips 40 events and asks for 21. A page below 1 is read
// as page 1.
std::vector<store::RoomEvent> Moderation::MessagesPage(int32_t id_room, int32_t page, int32_t per_page) const {
  store::HistoryQuery query;
  query.id_room = id_room;
  query.with_private = true;
  query.newest_first = true;
  query.last = per_page + 1;
  // A page far past the end reads nothing rather than overflowing.
  const int64_t skip = (int64_t{std::max(page, 1)} - 1) * per_page;
  query.skip = static_cast<int32_t>(std::min<int64_t>(skip, INT32_MAX));
  return store::ReadRoomHistory(connect_string_, query);
}

std::optional<store::RoomEvent> Moderation::Message(int32_t id_room, int32_t id_chat) const {
  store::HistoryQuery query;
  query.id_room = id_room;
  query.with_private = true;
  query.id_chat = id_chat;
  std::vector<store::RoomEvent> events = store::ReadRoomHistory(connect_string_, query);
  if (events.empty()) return std::nullopt;
  return std::move(events.front());
}

bool Moderation::RemoveMessage(int32_t id_room, int32_t id_chat) const {
  return store::DeleteRoomEvent(connect_string_, id_room, id_chat);
}

std::vector<store::Ban> Moderation::Bans() const { return store::ReadBans(connect_string_, Now()); }

store::Ban Moderation::AddBan(store::BanKind kind, std::string_view value, std::optional<int64_t> seconds,
                              std::string_view reason) const {
  const size_t longest = static_cast<size_t>(store::kTextColumnLength);
  if (automation::TrimBlanks(value).empty()) throw ModerationError("Give the name or the address to ban.");
  // Validity is tested before length, and the length is in characters: 255 two-byte letters pass
  // although they take 510 bytes.
  if (!automation::IsValidUtf8(value) || automation::Utf8Length(value) > longest) {
    throw ModerationError("The name or address to ban is not text of at most 255 characters.");
  }
  if (!automation::IsValidUtf8(reason) || automation::Utf8Length(reason) > longest) {
    throw ModerationError("The reason is not text of at most 255 characters.");
  }
  store::Ban ban;
  ban.kind = kind;
  // A name is kept exactly as given, since the blank trimming above serves only the emptiness
  // test. An address is replaced below by its canonical text.
  ban.value = std::string(value);
  if (kind == store::BanKind::kAddress) {
    std::string why;
    const std::optional<store::AddressRange> range = store::ParseAddressRange(value, &why);
    if (!range) throw ModerationError(why);
    ban.value = range->text;
  }
  ban.reason = std::string(reason);
  // One clock reading serves both fields, so the end lies exactly `seconds` after the creation.
  // Without `seconds`, the end stays unset and the ban runs for good.
  const automation::DateTime now = Now();
  if (seconds) ban.until = now.AddSeconds(*seconds);
  ban.created = now;
  const store::BanAdded added = store::AddBan(connect_string_, ban, [] { return Now(); });
  // On refusal the returned number is that of the ban already in force, which the operator needs
  // in order to lift it.
  if (!added.added) {
    throw ModerationError("Ban " + std::to_string(added.id) + " already keeps out " + ban.value +
                          "; lift it first to ban again.");
  }
  ban.id = added.id;
  return ban;
}

bool Moderation::RemoveBan(int32_t id) const { return store::RemoveBan(connect_string_, id); }

}  // namespace corvalo::admin
