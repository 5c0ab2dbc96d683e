/*
 * Hands out the room and user collections of one database, each created on its first read. A new
 * connection string or the object's destruction resets both, so a page that still holds one gets
 * errors instead of outdated data. Scripts reach the same methods through the table in Invoke.
 */
#include "admin/vintalk_db.h"

#include "admin/item_list.h"
#include "automation/error.h"
#include "automation/member_table.h"

namespace corvalo::admin {
namespace {

using automation::CallKind;
using automation::Variant;

// The collection in `slot`, made and loaded on the first call.
template <class C>
std::shared_ptr<C> LoadedOnce(std::shared_ptr<C>& slot, const std::string& connect_string) {
  if (connect_string.empty()) {
    automation::RaiseNumbered(1200, "Corvalo VintalkDB", "The connection string has not been defined yet");
  }
  if (!slot) {
    auto collection = std::make_shared<C>();
    collection->SetConnectString(connect_string);
    collection->Load();
    // Filled only after Load succeeded, so a failed load leaves the slot null and the next read
    // tries again.
    slot = std::move(collection);
  }
  return slot;
}

}  // namespace

VintalkDB::~VintalkDB() { ResetCollections(); }

void VintalkDB::ResetCollections() {
  // Reset invalidates the shared object for its other holders; the pointer's own reset() below
  // merely drops this reference, and the null slot makes the next read load anew.
  if (rooms_) rooms_->Reset();
  if (users_) users_->Reset();
  rooms_.reset();
  users_.reset();
}

void VintalkDB::SetConnectString(const std::string& value) {
  connect_string_ = value;
  ResetCollections();
}

std::shared_ptr<Rooms> VintalkDB::Rooms() { return LoadedOnce(rooms_, connect_string_); }

std::shared_ptr<Users> VintalkDB::Users() { return LoadedOnce(users_, connect_string_); }

Variant VintalkDB::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  using Table = automation::MemberTable<VintalkDB>;
  using Args = std::span<Variant>;
  static const Table table = [] {
    Table t("VintalkDB");
    t.ReadWrite("ConnectString", &VintalkDB::ConnectString, &VintalkDB::SetConnectString)
        .Property("Rooms", [](VintalkDB& v, Args) { return AsObject(v.Rooms()); }, {})
        .Property("Users", [](VintalkDB& v, Args) { return AsObject(v.Users()); }, {});
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::admin
