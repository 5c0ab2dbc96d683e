/*
 * Turns the exception being handled into a line on std::cerr and returns kFailed, so a verb can
 * end in a catch-all handler.
 */
#include <exception>
#include <iostream>

#include "automation/error.h"
#include "cli/commands.h"

namespace corvalo::cli {

int ReportFailure(const char* verb) {
  try {
    // Needs an exception in flight: called outside a handler, this ends in std::terminate.
    throw;
  } catch (const automation::AutomationError& e) {
    int32_t number = e.number();
    // Numbered errors show their own number, as the operator reads it.
    if (number - automation::kObjectErrorBase >= 0 && number - automation::kObjectErrorBase < 0x10000) {
      // For example, kObjectErrorBase + 1800 is shown as 1800.
      number -= automation::kObjectErrorBase;
    }
    std::cerr << "corvalo " << verb << ": error " << number << ": " << e.description() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "corvalo " << verb << ": " << e.what() << '\n';
  }
  return kFailed;
}

}  // namespace corvalo::cli
