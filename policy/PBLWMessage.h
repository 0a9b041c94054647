#pragma once

// Immutable messages and their builders over the generated classes of the
// wire schema.
//
// A Message<G> is a shared, read-only G: copying one is cheap, and a built
// message never changes, so it may be read from any thread. Field values are
// read with the generated accessors through `->` (`config->type_id()`,
// `config->has_uuid()`, `report->configurations(0)`).
//
// A Builder<G> owns one G while it is being filled; fields are set with the
// generated setters through `->` (`builder->set_type_id(103)`). `build`
// checks required fields and hands the message over; afterwards the builder
// starts again from an empty message.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include "base/LWExport.h"
#include "policy/PBLWExtension.h"
#include "policy/PBLWResult.h"
#include "policy/PBLWWire.h"

namespace lwpb {

template <class G>
class Builder;

// The value types of the registered extensions (specialized in PBLWSchema.h).
template <class G>
struct IsExtensionValue : std::false_type {};

// The descriptor LanternwayRoot made for the extension whose value type is
// `valueType`; nullptr for other types.
LW_EXPORT const ExtensionDescriptor* rootExtensionFor(const google::protobuf::Descriptor* valueType);

template <class G>
class LW_EXPORT Message {
  static_assert(std::is_base_of_v<google::protobuf::Message, G>);

 public:
  using Proto = G;
  using BuilderType = Builder<G>;

  // The default instance.
  Message() : msg_(defaultPointer()) {}

  static Message defaultInstance() { return Message(); }
  static Builder<G> builder() { return Builder<G>(); }
  static Builder<G> builderWithPrototype(const Message& prototype) {
    Builder<G> b;
    b.mergeFrom(prototype);  // into an empty builder: a copy
    return b;
  }
  Builder<G> toBuilder() const { return builderWithPrototype(*this); }

  // The descriptor of the extension this type is the value of.
  static const ExtensionOf<G>& extension() requires IsExtensionValue<G>::value {
    return static_cast<const ExtensionOf<G>&>(*rootExtensionFor(G::descriptor()));
  }

  const G& pb() const { return *msg_; }
  const G* operator->() const { return msg_.get(); }
  bool isDefaultInstance() const { return msg_.get() == &G::default_instance(); }

  bool isInitialized() const { return msg_->IsInitialized(); }
  // Worked out when the message was built and kept with it.
  std::size_t serializedSize() const { return static_cast<std::size_t>(msg_->GetCachedSize()); }

  // The encoding, exactly serializedSize() bytes.
  std::string data() const {
    std::string out(serializedSize(), '\0');
    msg_->SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out.data()));
    return out;
  }
  void writeToCodedOutputStream(google::protobuf::io::CodedOutputStream& out) const {
    msg_->SerializeWithCachedSizes(&out);
  }

  // Parse, then the required check over the whole tree. Without a registry
  // every extension stays an unknown field.
  static Result<Message> parseFromData(std::string_view bytes,
                                       const ExtensionRegistry& registry = ExtensionRegistry::emptyRegistry()) {
    Builder<G> b;
    if (Status s = b.mergeFromData(bytes, registry); !s) return s.error();
    return b.build();
  }
  static Result<Message> parseFromData(const void* bytes, std::size_t size,
                                       const ExtensionRegistry& registry = ExtensionRegistry::emptyRegistry()) {
    return parseFromData(std::string_view(static_cast<const char*>(bytes), size), registry);
  }
  static Result<Message> parseFromInputStream(std::istream& in,
                                              const ExtensionRegistry& registry = ExtensionRegistry::emptyRegistry()) {
    Result<std::string> bytes = wire::readStream(in);
    if (!bytes) return bytes.error();
    return parseFromData(*bytes, registry);
  }

  void writeDescriptionTo(std::string& out, const std::string& indent) const { wire::describe(*msg_, out, indent); }
  std::string description() const {
    std::string out;
    wire::describe(*msg_, out, "");
    return out;
  }

  bool isEqual(const Message& other) const { return wire::equal(*msg_, *other.msg_); }
  friend bool operator==(const Message& a, const Message& b) { return a.isEqual(b); }
  std::size_t hash() const { return wire::hash(*msg_); }

  // Extensions (extendable types). A descriptor of another type answers no
  // extension, or IllegalArgument.
  bool hasExtension(const ExtensionDescriptor& extension) const { return wire::hasExtension(*msg_, extension); }
  template <class V>
  Result<Message<V>> getExtension(const ExtensionOf<V>& extension) const {
    Result<const google::protobuf::Message*> value = wire::getExtension(*msg_, extension);
    if (!value) return value.error();
    return share(static_cast<const V&>(**value));
  }

  // A message for a part of this one (a sub-message or list element read
  // through the generated accessors), sharing this message's storage.
  template <class S>
  Message<S> share(const S& part) const {
    if (&part == &S::default_instance()) return Message<S>();
    return Message<S>(std::shared_ptr<const S>(msg_, &part));
  }
  // One element of a repeated field of this message: a message (sharing this
  // one's storage), a string or bytes value, or a scalar or enum value (enums
  // as their number). IndexOutOfRange at or past its end, where the generated
  // accessors would read out of bounds.
  template <class S>
  Result<Message<S>> at(const google::protobuf::RepeatedPtrField<S>& list, int index) const {
    if (!inRange(list.size(), index)) return outOfRange();
    return share(list.Get(index));
  }
  Result<std::string> at(const google::protobuf::RepeatedPtrField<std::string>& list, int index) const {
    if (!inRange(list.size(), index)) return outOfRange();
    return list.Get(index);
  }
  template <class T>
  Result<T> at(const google::protobuf::RepeatedField<T>& list, int index) const {
    if (!inRange(list.size(), index)) return outOfRange();
    return list.Get(index);
  }

 private:
  template <class>
  friend class Message;
  friend class Builder<G>;

  explicit Message(std::shared_ptr<const G> msg) : msg_(std::move(msg)) {}

  static bool inRange(int size, int index) { return index >= 0 && index < size; }
  static Error outOfRange() { return Error::make(ErrorCode::IndexOutOfRange, "index past the list"); }

  static std::shared_ptr<const G> defaultPointer() {
    static const std::shared_ptr<const G> p(&G::default_instance(), [](const G*) {});
    return p;
  }

  std::shared_ptr<const G> msg_;
};

template <class G>
class LW_EXPORT Builder {
 public:
  using MessageType = Message<G>;

  Builder() = default;
  Builder(Builder&&) noexcept = default;
  Builder& operator=(Builder&&) noexcept = default;

  // The message being filled, for the generated setters and getters (whose
  // merge follows the layer's rules and whose parse calls are private, see
  // PBLWGeneratedHooks.h).
  G* operator->() { return &held(); }
  const G& pb() const { return peek(); }

  bool isInitialized() const { return pb().IsInitialized(); }

  // Required check, then hands the message over. On failure nothing is
  // handed over and the builder keeps its message.
  Result<Message<G>> build() {
    if (!held().IsInitialized()) return Error::make(ErrorCode::UninitializedMessage);
    return buildPartial();
  }
  Message<G> buildPartial() {
    wire::orderUnknownFields(held());  // unknown fields added through -> come out in written order
    held().ByteSizeLong();             // size cache of the whole tree, fixed from now on
    pristine_ = true;
    return Message<G>(std::shared_ptr<const G>(std::move(msg_)));  // one allocation, no copy
  }

  Builder& clear() {
    msg_.reset();
    pristine_ = true;
    return *this;
  }
  Builder clone() const {
    Builder b;
    b.held().CopyFrom(pb());
    return b;
  }
  static Message<G> defaultInstance() { return Message<G>(); }

  // Scalars replace, singular messages merge, lists append, extensions
  // replace whole, unknown fields append.
  Builder& mergeFrom(const Message<G>& other) {
    if (other.isDefaultInstance()) return *this;
    if (pristine_) {
      held().CopyFrom(other.pb());  // same outcome as a merge into nothing
    } else {
      (void)wire::merge(held(), other.pb());
    }
    return *this;
  }
  // Parses `bytes` and merges the result in (no required check).
  Status mergeFromData(std::string_view bytes, const ExtensionRegistry& registry = ExtensionRegistry::emptyRegistry()) {
    if (pristine_) {  // nothing to merge into: read straight into a new message
      msg_ = std::make_shared<G>();
      pristine_ = false;
      Status s = wire::parse(bytes, registry, *msg_);
      if (!s) clear();  // back to the empty message it held
      return s;
    }
    G read;
    if (Status s = wire::parse(bytes, registry, read); !s) return s;
    (void)wire::merge(held(), read);
    return {};
  }

  bool hasExtension(const ExtensionDescriptor& extension) const { return wire::hasExtension(pb(), extension); }
  // A copy of the extension's value (the builder's own keeps changing).
  template <class V>
  Result<Message<V>> getExtension(const ExtensionOf<V>& extension) const {
    Result<const google::protobuf::Message*> value = wire::getExtension(pb(), extension);
    if (!value) return value.error();
    if (*value == &V::default_instance()) return Message<V>();
    Builder<V> copy;
    copy.held().CopyFrom(static_cast<const V&>(**value));
    return copy.buildPartial();
  }
  // Sets the value whole, replacing any earlier one.
  template <class V>
  Status setExtension(const ExtensionOf<V>& extension, const Message<V>& value) {
    return wire::setExtension(held(), extension, value.pb());
  }
  Status clearExtension(const ExtensionDescriptor& extension) { return wire::clearExtension(held(), extension); }

 private:
  template <class>
  friend class Builder;

  G& held() {
    if (!msg_) msg_ = std::make_shared<G>();  // made on first use, and again after build
    pristine_ = false;
    return *msg_;
  }
  const G& peek() const { return msg_ ? *msg_ : G::default_instance(); }

  std::shared_ptr<G> msg_;  // sole owner until handed over
  bool pristine_ = true;    // holds a new, empty message
};

}  // namespace lwpb
