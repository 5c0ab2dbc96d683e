// Chat icons: the small pictures a visitor can attach to a message.
//
// The page fills the chat object's Icons collection on every request; the
// message form offers one choice per icon and the message list looks a
// stored icon name up again. Positions count from 1 in the order of Add;
// names are unique without regard to case. Neither class can be created by
// name: pages reach them through the chat object's ChatIcons.
#ifndef CORVALO_CORE_ICONS_H_
#define CORVALO_CORE_ICONS_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation/dispatch.h"

namespace corvalo::core {

class Icon : public automation::Dispatch {
 public:
  Icon(std::string name, std::string image) : name_(std::move(name)), image_(std::move(image)) {}

  // The key in the collection, the value a message stores, the picture's alternative text.
  const std::string& Name() const { return name_; }
  // The picture's file name under the chat object's ImagesPath.
  const std::string& Image() const { return image_; }

  std::string_view ClassName() const override { return "Icon"; }
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  const std::string name_;
  const std::string image_;
};

class Icons : public automation::Dispatch {
 public:
  // Appends an icon. A name already present (in any case) fails with error
  // 457 and leaves the collection as it was. The arguments are not checked.
  void Add(const std::string& strName, const std::string& strImage);

  // The icon at a position (a number, 1 to Count) or with a name (a text);
  // nullptr when there is none. Never fails.
  std::shared_ptr<Icon> item(const automation::Variant& vntIndexKey) const;
  std::shared_ptr<Icon> ByName(std::string_view name) const;

  int32_t Count() const { return static_cast<int32_t>(icons_.size()); }
  const std::vector<std::shared_ptr<Icon>>& icons() const { return icons_; }

  std::string_view ClassName() const override { return "Icons"; }
  // By name: Add, item (the default member), Count, and the hidden
  // enumerator member NewEnum (also "_NewEnum").
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  std::vector<std::shared_ptr<Icon>> icons_;
  std::unordered_map<std::string, size_t> by_name_;  // folded name to position
};

// A class with no members.
class clsEmpty : public automation::Dispatch {
 public:
  std::string_view ClassName() const override { return "clsEmpty"; }
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;
};

}  // namespace corvalo::core

#endif  // CORVALO_CORE_ICONS_H_
