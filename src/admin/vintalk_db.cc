#include "admin/vintalk_db.h"

#include "admin/item_list.h"
#include "automation/error.h"
#include "automation/member_table.h"

namespace corvalo::admin {
namespace {

using automation::CallKind;
using automation::Variant;

void RequireConnectString(const std::string& connect_string) {
  if (connect_string.empty()) {
    automation::RaiseNumbered(1200, "Corvalo VintalkDB", "The connection string has not been defined yet");
  }
}

}  // namespace

VintalkDB::~VintalkDB() { ResetCollections(); }

void VintalkDB::ResetCollections() {
  if (rooms_) rooms_->Reset();
  if (users_) users_->Reset();
  rooms_.reset();
  users_.reset();
}

void VintalkDB::SetConnectString(const std::string& value) {
  connect_string_ = value;
  ResetCollections();
}

std::shared_ptr<Rooms> VintalkDB::Rooms() {
  RequireConnectString(connect_string_);
  if (!rooms_) {
    auto rooms = std::make_shared<admin::Rooms>();
    rooms->SetConnectString(connect_string_);
    rooms->Load();
    rooms_ = std::move(rooms);
  }
  return rooms_;
}

std::shared_ptr<Users> VintalkDB::Users() {
  RequireConnectString(connect_string_);
  if (!users_) {
    auto users = std::make_shared<admin::Users>();
    users->SetConnectString(connect_string_);
    users->Load();
    users_ = std::move(users);
  }
  return users_;
}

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
