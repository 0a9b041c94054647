/*
 * Builds the text "name: reason" from the stored members, because the parameters have already been
 * moved from.
 */
#include "platform/runtime/Exception.h"

#include <utility>

namespace pf {

Exception::Exception(std::string name, std::string reason)
    : name_(std::move(name)), reason_(std::move(reason)), what_(name_ + ": " + reason_) {}

}  // namespace pf
