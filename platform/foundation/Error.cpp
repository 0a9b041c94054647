/*
 * Builds errors and renders them as text, and compares them by value. The full description embeds
 * the localized one, and both it and equality recurse through the chain of underlying errors.
 */
#include "platform/foundation/Error.h"

namespace pf {

Error Error::withDescription(std::string domain, std::int64_t code, std::string description) {
  PlistDictionary info;
  info.set(NSLocalizedDescriptionKey, Plist(std::move(description)));
  return Error(std::move(domain), code, std::move(info));
}

std::string Error::localizedDescription() const {
  if (const Plist* d = userInfo_.find(NSLocalizedDescriptionKey)) {
    // A value that is present but not a string falls through to the generic text, just as a
    // missing one does.
    if (const std::string* s = d->asString()) return *s;
  }
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
  std::string out =
      "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
  if (!userInfo_.empty() || underlying_) {
    out += " UserInfo={";
    bool first = true;
    for (const auto& [k, v] : userInfo_) {
      if (!first) out += ", ";
      first = false;
      out += k + "=" + (v.isString() ? *v.asString() : v.description());
    }
    // `first` carries over from the loop, so no comma leads when the user info is empty.
    if (underlying_) {
      if (!first) out += ", ";
      out += "NSUnderlyingError=" + underlying_->description();
    }
    out += "}";
  }
  return out;
}

bool operator==(const Error& a, const Error& b) {
  if (a.domain_ != b.domain_ || a.code_ != b.code_ || !(a.userInfo_ == b.userInfo_)) return false;
  if (bool(a.underlying_) != bool(b.underlying_)) return false;
  // Both pointers are set or both null by now, so testing one suffices.
  return !a.underlying_ || *a.underlying_ == *b.underlying_;
}

}  // namespace pf
