// The default colours of the chat window.
#ifndef CORVALO_CORE_COLOR_TABLE_H_
#define CORVALO_CORE_COLOR_TABLE_H_

#include <memory>

#include "host/string_dictionary.h"

namespace corvalo::core {

// Adds the 28 colour keys with their default values, in their fixed order.
// The table must not hold any of them yet.
void AddDefaultColors(host::StringDictionary& table);

// A table of the 28 default colours, built once per process and never
// changed; a chat object reads it until its page asks for colours of its own.
const std::shared_ptr<const host::StringDictionary>& SharedDefaultColorTable();

}  // namespace corvalo::core

#endif  // CORVALO_CORE_COLOR_TABLE_H_
