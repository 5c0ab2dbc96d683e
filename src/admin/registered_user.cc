/*
 * Writes a registered user's texts through to the database and keeps the in-memory copies in step.
 * Each setter checks the removed state, cleans the caller's string in place, calls the store, and
 * changes the kept copy only after that succeeded. The user name has its own path because it can
 * be taken; the three other texts share one.
 */
#include "admin/registered_user.h"

#include "admin/active_user.h"
#include "admin/admin_text.h"
#include "admin/user.h"
#include "automation/error.h"

namespace corvalo::admin {

template <class Self>
void RegisteredUser<Self>::RaiseMissing() const {
  automation::RaiseNumbered(Self::kErrors.base, Self::kErrors.source,
                            "The user doesn't exist in the database : " + std::to_string(this->stored_id()));
}

template <class Self>
void RegisteredUser<Self>::SetUserName(std::string& strUserName) {
  this->CheckLive();
  strUserName = CleanText(strUserName);
  // No case needs a break: the first two end by raising. The number depends on Self, so a taken
  // name is 1605 for User and 1805 for ActiveUser.
  switch (store::RenameUser(this->connect_string(), this->stored_id(), strUserName, Self::kErrors)) {
    case store::NewName::kNoRow:
      RaiseMissing();
    case store::NewName::kTaken:
      automation::RaiseNumbered(Self::kErrors.base + 5, Self::kErrors.source,
                                "The username is allready used : " + strUserName);
    case store::NewName::kFree:
      // An empty name stores nothing, so the kept one must stay.
      if (!strUserName.empty()) user_name_ = strUserName;
  }
}

// `value` is the caller's string and `kept` the member behind the property. When the store fails,
// the caller already has the cleaned text but `kept` still holds the old one.
template <class Self>
void RegisteredUser<Self>::StoreDetail(store::UserDetail detail, std::string& value, std::string& kept) {
  this->CheckLive();
  value = CleanText(value);
  if (!store::StoreUserDetail(this->connect_string(), this->stored_id(), detail, value, Self::kErrors)) RaiseMissing();
  kept = value;
}

template <class Self>
void RegisteredUser<Self>::SetLastName(std::string& strLastName) {
  StoreDetail(store::UserDetail::kLastName, strLastName, last_name_);
}

template <class Self>
void RegisteredUser<Self>::SetFirstName(std::string& strFirstName) {
  StoreDetail(store::UserDetail::kFirstName, strFirstName, first_name_);
}

template <class Self>
void RegisteredUser<Self>::SetEmail(std::string& strEmail) {
  StoreDetail(store::UserDetail::kEmail, strEmail, email_);
}

template <class Self>
void RegisteredUser<Self>::SetData(const store::UserEntry& row) {
  this->set_id(row.id);
  user_name_ = row.user_name;
  first_name_ = row.first_name;
  last_name_ = row.last_name;
  email_ = row.email;
}

template <class Self>
void RegisteredUser<Self>::AddMembers(typename ModelItem<Self>::Table& t) {
  ModelItem<Self>::AddTextProperty(t, "UserName", &Self::UserName, &Self::SetUserName);
  ModelItem<Self>::AddTextProperty(t, "LastName", &Self::LastName, &Self::SetLastName);
  ModelItem<Self>::AddTextProperty(t, "FirstName", &Self::FirstName, &Self::SetFirstName);
  ModelItem<Self>::AddTextProperty(t, "Email", &Self::Email, &Self::SetEmail);
}

// The member bodies are in this source file, so a further class built on RegisteredUser needs its
// own line here, or linking fails.
template class RegisteredUser<User>;
template class RegisteredUser<ActiveUser>;

}  // namespace corvalo::admin
