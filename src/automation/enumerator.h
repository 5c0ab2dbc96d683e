// Enumerator: what a collection's hidden enumerator member returns, so that a
// page loops over the collection with its for-each statement.
//
// It walks a snapshot of the collection taken when it was made: items added
// or removed afterwards do not disturb a loop under way. By name it offers
// "Next" (the next item, or empty at the end), "Reset" and "Skip".
#ifndef CORVALO_AUTOMATION_ENUMERATOR_H_
#define CORVALO_AUTOMATION_ENUMERATOR_H_

#include <optional>
#include <vector>

#include "automation/dispatch.h"

namespace corvalo::automation {

class Enumerator : public Dispatch {
 public:
  explicit Enumerator(std::vector<Variant> items) : items_(std::move(items)) {}

  // The next item, or nullopt after the last.
  std::optional<Variant> Next();
  void Reset() { position_ = 0; }
  void Skip(size_t count);

  std::string_view ClassName() const override { return "Enumerator"; }
  Variant Invoke(std::string_view member, CallKind kind, std::span<Variant> args) override;

 private:
  std::vector<Variant> items_;
  size_t position_ = 0;
};

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_ENUMERATOR_H_
