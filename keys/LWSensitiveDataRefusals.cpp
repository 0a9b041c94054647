/*
 * Gives a class method implementations that throw instead of working, for selectors that build
 * data from other data, files or URLs and for those that write it out. The builder gets one typed
 * implementation per selector, made by the refusal templates from a plain function signature. A
 * call to such a selector therefore ends in the unrecognized-selector throw, with nothing read,
 * copied or written.
 */
#include "keys/LWSensitiveDataRefusals.h"

#include <cstdint>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"
#include "platform/runtime/MessageSend.h"

namespace {

// An implementation of SIG that refuses its selector.
template <class R, class... A>
const pf::Imp* refusal(R (*)(A...)) {
  // The lambda has no return statement although R may be non-void; this holds because the throw
  // ends it. The arguments are ignored, and only self and cmd reach the error.
  return pf::makeImp<R(A...)>([](pf::Object* self, pf::Sel cmd, const A&...) -> R {
    pf::detail::throwUnrecognizedSelector(self, cmd);
  });
}

template <class Sig>
const pf::Imp* refusal() {
  // The typed null pointer is never called. It lets the compiler split a signature such as
  // bool(string, bool) into R = bool and A = string, bool.
  return refusal(static_cast<Sig*>(nullptr));
}

}  // namespace

void LWSensitiveDataAddRefusals(pf::ClassBuilder& builder) {
  using pf::ErrorOut;
  using pf::Id;
  using pf::URL;
  using std::string;
  using std::uint64_t;

  // Argument types follow the selector's colons in order, so a new entry needs a matching
  // signature.
  builder.addClass("dataWithData:", refusal<Id(Id)>())
      .addClass("dataWithContentsOfFile:options:error:", refusal<Id(string, uint64_t, ErrorOut)>())
      .addClass("dataWithContentsOfURL:options:error:", refusal<Id(URL, uint64_t, ErrorOut)>())
      .addClass("dataWithContentsOfFile:", refusal<Id(string)>())
      .addClass("dataWithContentsOfURL:", refusal<Id(URL)>())
      .addClass("dataWithContentsOfMappedFile:", refusal<Id(string)>())
      .addInstance("initWithData:", refusal<Id(Id)>())
      .addInstance("initWithContentsOfFile:options:error:", refusal<Id(string, uint64_t, ErrorOut)>())
      .addInstance("initWithContentsOfURL:options:error:", refusal<Id(URL, uint64_t, ErrorOut)>())
      .addInstance("initWithContentsOfFile:", refusal<Id(string)>())
      .addInstance("initWithContentsOfURL:", refusal<Id(URL)>())
      .addInstance("initWithContentsOfMappedFile:", refusal<Id(string)>())
      .addInstance("writeToFile:atomically:", refusal<bool(string, bool)>())
      .addInstance("writeToURL:atomically:", refusal<bool(URL, bool)>())
      .addInstance("writeToFile:options:error:", refusal<bool(string, uint64_t, ErrorOut)>())
      .addInstance("writeToURL:options:error:", refusal<bool(URL, uint64_t, ErrorOut)>());
}
