// ItemList: the ordered list behind each collection of the administration
// model, positions counted from 1.
//
// The list owns its items with shared pointers, since pages hold items too;
// an item taken out or dropped is put into its removed state (its Reset),
// so a page that still holds it gets error 1150 instead of stale data.
#ifndef CORVALO_ADMIN_ITEM_LIST_H_
#define CORVALO_ADMIN_ITEM_LIST_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "automation/dispatch.h"
#include "automation/enumerator.h"

namespace corvalo::admin {

template <class T>
class ItemList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }

  // The item at `position`, or nullptr outside 1 to Count.
  std::shared_ptr<T> At(int32_t position) const {
    if (position < 1 || position > Count()) return nullptr;
    return items_[static_cast<size_t>(position - 1)];
  }

  // The position of the first item that `matches`, or 0.
  template <class Pred>
  int32_t Find(Pred matches) const {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (matches(*items_[i])) return static_cast<int32_t>(i + 1);
    }
    return 0;
  }

  void Append(std::shared_ptr<T> item) { items_.push_back(std::move(item)); }

  // Resets the item at `position` (1 to Count) and takes it out; the items
  // after it move up one position.
  void Take(int32_t position) {
    auto it = items_.begin() + (position - 1);
    (*it)->Reset();
    items_.erase(it);
  }

  // Resets every item, from the first to the last; they stay in the list.
  void ResetAll() const {
    for (const auto& item : items_) item->Reset();
  }

  void Clear() { items_.clear(); }

  // An enumerator over a snapshot of the list.
  automation::Variant Enumerate() const {
    std::vector<automation::Variant> values;
    values.reserve(items_.size());
    for (const auto& item : items_) values.emplace_back(std::shared_ptr<automation::Dispatch>(item));
    return automation::Variant(std::make_shared<automation::Enumerator>(std::move(values)));
  }

 private:
  std::vector<std::shared_ptr<T>> items_;
};

// An item as a by-name value: an object reference, empty when `item` is null.
template <class T>
automation::Variant AsObject(const std::shared_ptr<T>& item) {
  return automation::Variant(std::shared_ptr<automation::Dispatch>(item));
}

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ITEM_LIST_H_
