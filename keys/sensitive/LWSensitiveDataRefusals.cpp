/*
 * Blocks the data methods that would copy ordinary data or files into a sensitive buffer, or write
 * its contents out. One template gives each listed message a body that throws, and the single
 * entry point registers them on the class under construction, from which subclasses inherit them.
 */
#include "keys/sensitive/detail/LWSensitiveDataRefusals.h"

#include <type_traits>

#include "keys/sensitive/LWSensitiveDataMessages.h"
#include "platform/objects/Data.h"
#include "platform/runtime/MessageSend.h"

namespace {

// Registers a body for MESSAGE that refuses its selector.
template <class R, class... A, pf::MessageKind K>
void refuse(pf::ClassBuilder& builder, const pf::Message<R(A...), K>& message) {
  // Parameters are taken by const reference to their decayed types, so one template fits every
  // signature. No return statement is needed, whatever R is, because the body throws.
  builder.method(message, [](pf::Object* self, pf::Sel cmd, const std::decay_t<A>&...) -> R {
    // Passing on the received selector makes the exception name the method that was called.
    pf::detail::throwUnrecognizedSelector(self, cmd);
  });
}

}  // namespace

void LWSensitiveDataAddRefusals(pf::ClassBuilder& builder) {
  namespace data = pf::msg::NSData;
  namespace sensitive = lw::msg::LWSensitiveData;
  refuse(builder, sensitive::dataWithData);
  refuse(builder, data::dataWithContentsOfFileOptions);
  refuse(builder, sensitive::dataWithContentsOfURLOptions);
  refuse(builder, data::dataWithContentsOfFile);
  refuse(builder, sensitive::dataWithContentsOfURL);
  refuse(builder, sensitive::dataWithContentsOfMappedFile);
  refuse(builder, sensitive::initWithData);
  refuse(builder, sensitive::initWithContentsOfFileOptions);
  refuse(builder, sensitive::initWithContentsOfURLOptions);
  refuse(builder, sensitive::initWithContentsOfFile);
  refuse(builder, sensitive::initWithContentsOfURL);
  refuse(builder, sensitive::initWithContentsOfMappedFile);
  refuse(builder, data::writeToFileAtomically);
  refuse(builder, data::writeToURLAtomically);
  refuse(builder, data::writeToFileOptions);
  refuse(builder, data::writeToURLOptions);
}
