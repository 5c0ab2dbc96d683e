// ActiveUser: a user present in one room, as ActiveUsers loaded it.
//
// The texts are those of the user's USERS row at load time (empty where the
// row holds null); DateLastVisit is read from the presence row at each call.
// The property writes change the USERS row at once, with the rules of
// user_record.h (errors 1800 to 1825); the presence row is never touched.
//
// Once removed (Reset, or by its collection) every member but Reset raises
// error 1150 with the class name "ActiveUser"; it never comes back.
#ifndef CORVALO_ADMIN_ACTIVE_USER_H_
#define CORVALO_ADMIN_ACTIVE_USER_H_

#include <cstdint>
#include <string>

#include "automation/date_time.h"
#include "automation/dispatch.h"

namespace corvalo::admin {

class ActiveUser : public automation::Dispatch {
 public:
  void Reset() { removed_ = true; }
  bool removed() const { return removed_; }

  std::string UserName() const;
  std::string LastName() const;
  std::string FirstName() const;
  std::string Email() const;
  int32_t Id() const;

  // The presence row's DATE_LASTVISIT (the zero date, 1899-12-30, for null).
  // Error 1800 when the user has left the room since the load.
  automation::DateTime DateLastVisit() const;

  // Each receives the cleaned value back in its argument.
  void SetUserName(std::string& strUserName);
  void SetLastName(std::string& strLastName);
  void SetFirstName(std::string& strFirstName);
  void SetEmail(std::string& strEmail);

  // Internal: filled by ActiveUsers when it loads.
  void SetConnectString(std::string connect_string) { connect_string_ = std::move(connect_string); }
  void SetData(int32_t id, int32_t room_id, std::string user_name, std::string first_name, std::string last_name,
               std::string email);
  // Without the removed check, for the collection's own searches.
  const std::string& stored_user_name() const { return user_name_; }
  int32_t stored_id() const { return id_; }

  std::string_view ClassName() const override { return "ActiveUser"; }
  // By name: Reset, UserName, LastName, FirstName, Email (read and write,
  // the written argument receiving the cleaned value), Id, DateLastVisit.
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  void CheckLive() const;

  int32_t id_ = 0;
  int32_t room_id_ = 0;
  std::string user_name_, first_name_, last_name_, email_;
  std::string connect_string_;
  bool removed_ = false;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ACTIVE_USER_H_
