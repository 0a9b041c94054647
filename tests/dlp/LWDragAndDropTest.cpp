// Wrapped drag items and the drag-and-drop decorators: the representation
// opened with OpenSSL directly, the refusing UTF-16 load, wrapping in place
// and unwrapping into new items, and drags through decorated interactions
// under each policy type.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "dlp/drag/LWDragAndDropInteractionHelper.h"
#include "dlp/drag/LWDragItemHelper.h"
#include "dlp/drag/LWDragItemSecureHelper.h"
#include "dlp/drag/LWItemProviderReadingDecorator.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/dispatch/Queue.h"
#include "platform/objects/Data.h"
#include "platform/objects/String.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "platform/uikit/View.h"
#include "tests/dlp/ClipboardHost.h"
#include "tests/dlp/OpenInApp.h"
#include "tests/dlp/ScopedMethod.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/DragPeers.h"

namespace {

namespace ip = pf::msg::NSItemProvider;
using hooks_test::journal;
using openintest::OpenInApp;

// The same shared key that ClipboardHost unlocks with, so keys recomputed in this process match
// those used by the app processes below.
const pf::Bytes kShared = cliptest::kSharedKey;

// AES-256-GCM with a 32-byte IV, on OpenSSL directly.
std::optional<pf::Bytes> openGCM(pf::ByteView key, pf::ByteView iv, pf::ByteView tag, pf::ByteView cipher) {
  // The order of calls matters: the cipher is chosen without a key so that the IV length can be
  // raised from GCM's default of 12 bytes to 32 before key and IV go in. The tag is set before the
  // final call, which compares it.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // GCM adds no padding, so the plain bytes are exactly as many as the cipher bytes.
  pf::Bytes plain(cipher.size());
  int length = 0, final = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &length, cipher.data(), static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data())) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + length, &final) == 1;
  // The context is freed on success and failure alike. When the tag does not match, the bytes
  // already decrypted are dropped and the caller gets nullopt.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// A provider with a PNG and a UTF-8 text representation.
pf::Id provider(const std::string& text = "plain text") {
  // The text object brings its own types and the PNG is registered after them. Each call makes a
  // fresh provider, so wrapping one item leaves the others as they were.
  pf::Id made = ip::initWithObject(pf::msg::NSObject::alloc(pf::ItemProvider::runtimeClass()), pf::makeString(text));
  ip::registerDataRepresentation(made, "public.png", 0, [](ip::DataCompletion done) {
    done(pf::make<pf::Data>(pf::Bytes{0x89, 'P', 'N', 'G'}), std::nullopt);
    return pf::Progress::make(1);
  });
  return made;
}

// Takes the policy type as its raw number. The tests below use 2, under which items are wrapped,
// and 1, under which they stay plain but the drag is kept inside the app.
pf::Id dragPolicy(int type) {
  lw::wire::PBLWDragAndDropPolicy payload;
  payload.set_policy_type(static_cast<lw::wire::PBLWDragAndDropPolicy::PolicyType>(type));
  return configtest::make(configtest::with(payload, "dnd-1"));
}

// What a completion was handed. A refused load has no data and an error, so tests check data
// before reading its bytes.
struct Loaded {
  pf::Id data;
  std::optional<pf::Error> error;
};
// Loads run on the providers' queue: wait for the completion.
Loaded load(const pf::Id& provider, const std::string& type) {
  // The promise is shared with the completion, which runs on another queue and may hold it longer
  // than this function does. get() waits without a time limit, so a completion that is never
  // called would hang the test.
  auto done = std::make_shared<std::promise<Loaded>>();
  ip::loadDataRepresentation(provider, type, [done](const pf::Id& data, const std::optional<pf::Error>& error) {
    done->set_value(Loaded{data, error});
  });
  return done->get_future().get();
}

// Needs a non-null data object, because the result of the cast is dereferenced unchecked. Callers
// assert that the data is there first where it might be missing.
pf::Bytes bytesOf(const pf::Id& data) { return pf::Bytes(pf::objectAs<pf::Data>(data.get())->bytes()); }

// Starts every test with unlocked keys and policy type 2. Both can be changed in the middle of a
// test, by locking the key master or calling setPolicy again.
class DragTest : public ::testing::Test {
 protected:
  DragTest() {
    LWKeymaster::sharedInstance().unlockWithAppKey(pf::Bytes(32, 0x11), kShared);
    setPolicy(2);
  }
  // Some tests lock the keys themselves, so the state is asked first. Locking here keeps an
  // unlocked key master from reaching the next test in the same process.
  ~DragTest() override {
    if (!LWKeymaster::sharedInstance().isLocked()) LWKeymaster::sharedInstance().lock();
  }
  // Replaces the whole configuration stored under 113. Interactions already decorated follow the
  // new policy at their next drag.
  void setPolicy(int type) { host_.policies().configurations[113] = dragPolicy(type); }

  OpenInApp host_;
};

// Pins the byte layout: 32 bytes of message, 32 of IV, 16 of tag, then the cipher text, so 80
// bytes come on top of the plain ones. The 24 characters used here make 104 bytes.
TEST_F(DragTest, TheRepresentationOpensWithOpenSSLAndFailsWhenItCannotBeMade) {
  const pf::Bytes plain = pf::Bytes::fromString("the plain representation");
  auto first = LWDragItemSecureHelper::wrappedDataFrom(plain);
  auto second = LWDragItemSecureHelper::wrappedDataFrom(plain);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 80 + plain.size());
  // Wrapping the same bytes twice must not give the same result, so the message and IV at the
  // front cannot be a pure function of the input.
  EXPECT_NE(*first, *second);
  for (const pf::Bytes& wrapped : {*first, *second}) {
    const pf::ByteView all(wrapped);
    // Each representation has a key of its own: the HMAC of its first 32 bytes under the shared
    // key. A receiver therefore needs the shared key and the representation, and nothing else.
    const pf::Bytes key = cliptest::hmacSHA256(kShared, std::string(all.begin(), all.begin() + 32));
    // The offsets follow the layout: IV at 32, tag at 64, cipher text from 80 to the end. A change
    // to the order of the parts breaks this even if wrapping and unwrapping still agree with each
    // other.
    auto opened = openGCM(key, all.subview(32, 32), all.subview(64, 16), all.subview(80));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
    auto unwrapped = LWDragItemSecureHelper::unwrappedDataFrom(wrapped);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(pf::Bytes(unwrapped->view()), plain);
    // The helper's message answers the same, as a data object.
    pf::Id sent =
        lw::msg::LWDragItemHelper::unwrappedDataFrom(LWDragItemHelper::runtimeClass(), pf::make<pf::Data>(wrapped));
    ASSERT_TRUE(sent);
    EXPECT_EQ(bytesOf(sent), plain);
  }
  // Eighty bytes hold the message, IV and tag but no cipher text. The message form answers a null
  // object for them, as it does for null input.
  EXPECT_EQ(
      lw::msg::LWDragItemHelper::unwrappedDataFrom(LWDragItemHelper::runtimeClass(), pf::make<pf::Data>(pf::Bytes(80))),
      nullptr);
  EXPECT_EQ(lw::msg::LWDragItemHelper::unwrappedDataFrom(LWDragItemHelper::runtimeClass(), nullptr), nullptr);
  // Too short to hold a message and a bundle, or not opening: nil.
  EXPECT_FALSE(LWDragItemSecureHelper::unwrappedDataFrom(pf::Bytes(31)));
  EXPECT_FALSE(LWDragItemSecureHelper::unwrappedDataFrom(pf::Bytes(80)));
  // One plain byte makes the shortest representation that opens: 81 bytes.
  auto shortest = LWDragItemSecureHelper::wrappedDataFrom(pf::Bytes{0x42});
  ASSERT_TRUE(shortest);
  EXPECT_EQ(shortest->size(), 81u);
  auto one = LWDragItemSecureHelper::unwrappedDataFrom(*shortest);
  ASSERT_TRUE(one);
  EXPECT_EQ(pf::Bytes(one->view()), pf::Bytes{0x42});
  // Empty data, or no shared key: no representation at all.
  EXPECT_FALSE(LWDragItemSecureHelper::wrappedDataFrom(pf::Bytes{}));
  // Locking comes last because everything above needs the shared key. The fixture's destructor
  // finds the keys locked and leaves them so.
  LWKeymaster::sharedInstance().lock();
  EXPECT_FALSE(LWDragItemSecureHelper::wrappedDataFrom(plain));
}

// Wrapping changes the item it is given, by exchanging its provider, while unwrapping leaves the
// wrapped item alone and makes another. The test follows one item through both and compares object
// identity as well as types.
TEST_F(DragTest, ItemsAreWrappedInPlaceAndUnwrappedIntoNewItems) {
  pf::Id item = pf::DragItem::make(provider());
  // Taken before wrapping, because afterwards the item no longer answers with its plain provider.
  const std::vector<std::string> plainTypes = ip::registeredTypeIdentifiers(pf::msg::UIDragItem::itemProvider(item));
  EXPECT_EQ(LWDragItemHelper::unwrappedItemFrom(item), item);  // nothing wrapped: the same object
  ASSERT_EQ(LWDragItemHelper::wrappedItemsFromOriginalItems({item}), std::vector<pf::Id>{item});
  pf::Id wrappedProvider = pf::msg::UIDragItem::itemProvider(item);
  std::vector<std::string> expected;
  // Wrapped types keep the order of the plain ones, each with the prefix in front, and the
  // refusing UTF-16 type comes last. Two plain types would give three.
  for (const auto& type : plainTypes) expected.push_back(kLWDragTypePrefix + type);
  expected.push_back(kUTTypeUTF16PlainText);
  EXPECT_EQ(ip::registeredTypeIdentifiers(wrappedProvider), expected);
  EXPECT_EQ(LWDragItemHelper::wrappedItem(item), item);
  // A second wrap must find the item already wrapped and keep its provider. Otherwise the types
  // would carry the prefix twice and one unwrapping would not bring them back.
  EXPECT_EQ(pf::msg::UIDragItem::itemProvider(item), wrappedProvider);  // not wrapped twice

  Loaded png = load(wrappedProvider, std::string(kLWDragTypePrefix) + "public.png");
  ASSERT_TRUE(png.data);
  // The four PNG bytes grow by the fixed 80, which shows that loading gives the encrypted form: 84
  // bytes.
  EXPECT_EQ(bytesOf(png.data).size(), 80u + 4u);

  // The UTF-16 text refuses and tells the host app.
  journal().clear();
  // This type carries no prefix, so an app that knows nothing of wrapping can ask for it. The load
  // ends with an error instead of data, and the host app's delegate hears of it once.
  Loaded text = load(wrappedProvider, kUTTypeUTF16PlainText);
  EXPECT_FALSE(text.data);
  ASSERT_TRUE(text.error);
  EXPECT_EQ(text.error->code(), -1000);
  EXPECT_EQ(text.error->localizedDescription(), "Drag and Drop is forbidden");
  EXPECT_EQ(host_.notices(), std::vector<std::string>{"notice:dragAndDrop"});

  // The new item's provider lists the plain types in their first order: prefixes are gone and the
  // UTF-16 type added by wrapping is left out.
  pf::Id back = LWDragItemHelper::unwrappedItemFrom(item);
  ASSERT_NE(back, item);
  pf::Id backProvider = pf::msg::UIDragItem::itemProvider(back);
  EXPECT_EQ(ip::registeredTypeIdentifiers(backProvider), plainTypes);
  // Loading through the new provider opens the encrypted bytes on the way, so the receiver gets
  // the four plain bytes and not the 84.
  EXPECT_EQ(bytesOf(load(backProvider, "public.png").data), (pf::Bytes{0x89, 'P', 'N', 'G'}));

  // Locked keys: nothing is offered at all.
  LWKeymaster::sharedInstance().lock();
  // Without a shared key nothing can be encrypted, and the answer is an empty list. Returning the
  // original items here would let plain data out of the app.
  EXPECT_TRUE(LWDragItemHelper::wrappedItemsFromOriginalItems({pf::DragItem::make(provider())}).empty());
}

// Unwrapping goes by the prefix: a wrapped type, the refusing text and a
// plain URL type become the plain type and the URL type, and only a type
// that holds the prefix elsewhere is logged as the wrong type.
TEST_F(DragTest, UnwrappingTellsWrappedTypesByThePrefixBeforeConverting) {
  pf::Id received = pf::ItemProvider::make();
  // Only the type names matter in this test. No representation is loaded, so the single byte each
  // one offers need not be a valid wrapped form.
  for (const std::string& type :
       {std::string(kLWDragTypePrefix) + "public.png", std::string(kUTTypeUTF16PlainText), std::string("public.url")})
    ip::registerDataRepresentation(received, type, 0, [](ip::DataCompletion done) {
      done(pf::make<pf::Data>(pf::Bytes{1}), std::nullopt);
      return pf::Progress::make(1);
    });
  // Clearing the log first ties the check below to this one unwrapping.
  host_.log().clear();
  pf::Id back = LWDragItemHelper::unwrappedItemFrom(pf::DragItem::make(received));
  EXPECT_EQ(ip::registeredTypeIdentifiers(pf::msg::UIDragItem::itemProvider(back)),
            (std::vector<std::string>{"public.png", "public.url"}));
  EXPECT_FALSE(host_.log().contains("Trying to unwrap wrong type"));
  // The letter in front moves the prefix from position 0 to 1. The type contains the prefix but
  // does not start with it, which gives nullopt and the log line.
  EXPECT_EQ(LWDragItemHelper::originalTypeFromLWDragType(std::string("x") + kLWDragTypePrefix + "public.png"),
            std::nullopt);
  EXPECT_TRUE(host_.log().contains("Trying to unwrap wrong type"));
}

// The generated class takes its name from the decorator, an underscore and the class it decorates.
// Asking twice must give the same class object, not a second one.
TEST_F(DragTest, ReadingClassesReadWrappedTypesFirst) {
  pf::Class* string = pf::lookUpClass("NSString");
  pf::Class* reading = LWItemProviderReadingDecorator::decoratedClass(string);
  EXPECT_EQ(reading->name(), "LWItemProviderReadingDecorator_NSString");
  EXPECT_EQ(LWItemProviderReadingDecorator::decoratedClass(string), reading);
  const auto own = pf::msg::NSItemProviderReading::readableTypeIdentifiers(string);
  auto types = pf::msg::NSItemProviderReading::readableTypeIdentifiers(reading);
  // The list holds the prefixed types first and then the plain ones, so a reader prefers the
  // wrapped form when both are offered. With two own types there are four, and the first plain one
  // is at index 2.
  ASSERT_EQ(types.size(), own.size() * 2);
  EXPECT_EQ(types[0], kLWDragTypePrefix + own[0]);
  EXPECT_EQ(types[own.size()], own[0]);
}

// These two names belong together: copying removes "lw_replace_" from the first and so produces
// the second. The test defines the method under the first name and sends the second, so renaming
// one means renaming both.
constinit const pf::ClassMessage<std::string()> kExtraReplacement{"lw_replace_dragTestExtra"};
constinit const pf::ClassMessage<std::string()> kExtra{"dragTestExtra"};

// addClassMethods: copies the decorator's "lw_replace_" class methods, and
// those of a subclass, into a class without the prefix, the root-most first;
// a method already there stays. The generated classes get theirs through it.
TEST_F(DragTest, AddClassMethodsCopiesTheReplacementsWithoutThePrefix) {
  namespace deco = lw::msg::LWItemProviderReadingDecorator;
  namespace reading = pf::msg::NSItemProviderReading;
  pf::Class* decorator = LWItemProviderReadingDecorator::runtimeClass();
  // Class methods belong to the metaclass, so the question goes to isa() and not to the class
  // itself.
  ASSERT_TRUE(
      pf::classRespondsToSelector(decorator->isa(), deco::lw_replace_readableTypeIdentifiersForItemProvider.sel()));
  ASSERT_TRUE(pf::classRespondsToSelector(decorator->isa(), deco::lw_replace_objectWithItemProviderData.sel()));
  pf::Class* string = pf::lookUpClass("NSString");
  // One method is new and the other overrides a replacement of the decorator. Together they show
  // that a subclass's additions are copied while the root-most version of a shared name wins. The
  // class is static, so it is built once per process.
  static pf::Class* subclass = pf::ClassBuilder("DragTestReadingDecoratorSubclass", decorator)
                                   .method(kExtraReplacement, [](pf::Class*, pf::Sel) { return std::string("extra"); })
                                   .method(deco::lw_replace_readableTypeIdentifiersForItemProvider,
                                           [](pf::Class*, pf::Sel) { return std::vector<std::string>{"subclass's"}; })
                                   .build();
  // The methods are copied while the class is still being built, between making the builder and
  // calling build().
  static pf::Class* plain = [&] {
    pf::ClassBuilder builder("DragTestReadingPlain", string);
    deco::addClassMethods(subclass, builder.cls());
    return builder.build();
  }();
  // The class defines its own type list before the copying runs. The order matters: a method
  // already present is kept, so the result below is "own" and not a copied list.
  static pf::Class* own = [&] {
    pf::ClassBuilder builder("DragTestReadingOwn", string);
    builder.method(reading::readableTypeIdentifiers,
                   [](pf::Class*, pf::Sel) { return std::vector<std::string>{"own"}; });
    deco::addClassMethods(subclass, builder.cls());
    return builder.build();
  }();
  const auto strings = reading::readableTypeIdentifiers(string);
  const auto types = reading::readableTypeIdentifiers(plain);
  // The decorator's version is copied first, and the subclass's then finds the name taken. Had the
  // subclass won, there would be one type instead of twice the string's own.
  ASSERT_EQ(types.size(), strings.size() * 2) << "the decorator's method, not the subclass's";
  EXPECT_EQ(types[0], kLWDragTypePrefix + strings[0]);
  EXPECT_EQ(kExtra(plain), "extra");
  EXPECT_EQ(reading::readableTypeIdentifiers(own), std::vector<std::string>{"own"});
  // The wrapped text reads as the plain string through the copied method.
  pf::Id item = LWDragItemHelper::wrappedItem(pf::DragItem::make(provider("through the copy")));
  pf::Id wrapped =
      load(pf::msg::UIDragItem::itemProvider(item), std::string(kLWDragTypePrefix) + kUTTypeUTF8PlainText).data;
  ASSERT_TRUE(wrapped);
  // The class kept its own type list but still received the copied reading method. The prefix on
  // the type passed in tells that method to open the data before making the string from it.
  pf::Id read = reading::objectWithData(own, wrapped, std::string(kLWDragTypePrefix) + kUTTypeUTF8PlainText, nullptr);
  ASSERT_TRUE(pf::stringText(read));
  EXPECT_EQ(*pf::stringText(read), "through the copy");
}

// Decorated delegates: offered items.
pf::Class* dragDelegateClass() {
  namespace drag = pf::msg::UIDragInteractionDelegate;
  namespace drop = pf::msg::UIDropInteractionDelegate;
  // One delegate class serves both dragging and dropping, and is built once for the process. Its
  // methods capture nothing and report through the shared journal, so tests clear the journal
  // before the step they check.
  static pf::Class* cls =
      pf::ClassBuilder("DragTestDelegate")
          .method(drag::itemsForBeginningSession,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    // A new item for every session, since wrapping changes items in place and a
                    // reused one would arrive already wrapped.
                    return std::vector<pf::Id>{pf::DragItem::make(provider("dragged secret"))};
                  })
          .method(drag::sessionIsRestrictedToDraggingApplication,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    // The entry shows whether the delegate was asked at all. Its answer of false
                    // leaves the drag free to go to other apps.
                    journal().add("delegate:restricted");
                    return false;
                  })
          .method(drop::sessionDidUpdate,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    return pf::msg::UIDropProposal::initWithDropOperation(
                        pf::msg::NSObject::alloc(pf::DropProposal::runtimeClass()), 2);
                  })
          .method(
              drop::performDrop,
              [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id& session) {
                // Notes the class of the session it was handed, which tells a test whether the
                // decorator put its proxy in front of the real one.
                journal().add(std::string("session:") + pf::objectGetClassName(session.get()));
                // The answer is written as a number, so a session that offers UTF-8 text gives
                // "conforms:1".
                journal().add("conforms:" + std::to_string(pf::msg::UIDragSession::hasItemsConformingToTypeIdentifiers(
                                                session, {kUTTypeUTF8PlainText})));
                for (const pf::Id& item : pf::msg::UIDragSession::items(session))
                  for (const auto& type : ip::registeredTypeIdentifiers(pf::msg::UIDragItem::itemProvider(item)))
                    journal().add("type:" + type);
                // The objects arrive later, after this method has returned. The "read:" entries
                // therefore come after the session and type entries, and a test has to wait for
                // them.
                pf::msg::UIDropSession::loadObjectsOfClass(session, pf::lookUpClass("NSString"),
                                                           [](const std::vector<pf::Id>& objects) {
                                                             for (const pf::Id& o : objects)
                                                               journal().add("read:" + *pf::stringText(o));
                                                           });
              })
          .build();
  return cls;
}

// Lifts and drops within one process, through a view that holds both kinds of interaction with the
// same delegate. The item is wrapped on the way out and opened on the way in, and the delegate
// should notice neither.
TEST_F(DragTest, ADropIntoADecoratedInteractionReadsThePlainString) {
  pf::Id delegate = pf::classCreateInstance(dragDelegateClass());
  auto view = pf::View::make(pf::CGRect{{0, 0}, {10, 10}});
  pf::msg::UIView::addInteraction(view, pf::DragInteraction::make(delegate));
  pf::msg::UIView::addInteraction(view, pf::DropInteraction::make(delegate));
  journal().clear();
  ASSERT_TRUE(pf::DragDriver::userBeginsDrag(view));
  EXPECT_EQ(journal().count("delegate:restricted"), 1u);
  // Entries from lifting are removed, so the counts below concern the drop alone.
  journal().clear();
  ASSERT_TRUE(pf::DragDriver::userDrops(view));
  // The objects load off the main thread and are handed back on it.
  pf::runMainLoopUntil([] { return journal().count("read:dragged secret") > 0; });
  EXPECT_EQ(journal().count("session:LWDropSessionProxy"), 1u);
  EXPECT_EQ(journal().count("conforms:1"), 1u);
  // Neither the refusing type nor a prefixed one may reach the delegate: the session it sees
  // offers unwrapped items.
  EXPECT_EQ(journal().count(std::string("type:") + kUTTypeUTF16PlainText), 0u);
  EXPECT_EQ(journal().count(std::string("type:") + kLWDragTypePrefix + kUTTypeUTF8PlainText), 0u);
  EXPECT_EQ(journal().count("read:dragged secret"), 1u);

  // Policy 1: the drag stays in the app without asking the delegate.
  setPolicy(1);
  journal().clear();
  // The interactions are the ones added under policy 2, so this also shows that the policy is read
  // at each drag and not when an interaction is decorated.
  ASSERT_TRUE(pf::DragDriver::userBeginsDrag(view));
  EXPECT_EQ(journal().count("delegate:restricted"), 0u);
  // No drop follows, so the drag is cancelled to end its session before the test is over.
  pf::DragDriver::userCancelsDrag();
}

// The members of the drag helpers are class messages of their runtime
// classes, looked up by name: type conversions, wrapping in place and
// unwrapping into new items, the representation and its key (checked with
// HMAC-SHA256 computed apart from the SDK), the generated reading class and
// the policy switch.
TEST_F(DragTest, TheHelpersMembersAnswerAsRuntimeMessages) {
  namespace dh = lw::msg::LWDragItemHelper;
  namespace sh = lw::msg::LWDragItemSecureHelper;
  namespace ih = lw::msg::LWDragAndDropInteractionHelper;
  using Items = std::vector<pf::Id>;
  // Looking the classes up by name shows that they are registered with the runtime under these
  // names, which the C++ types alone would not tell.
  pf::Class* helper = pf::lookUpClass("LWDragItemHelper");
  pf::Class* secure = pf::lookUpClass("LWDragItemSecureHelper");
  pf::Class* decorator = pf::lookUpClass("LWItemProviderReadingDecorator");
  pf::Class* interaction = pf::lookUpClass("LWDragAndDropInteractionHelper");
  ASSERT_TRUE(helper && secure && decorator && interaction);
  const std::string wrappedPNG = std::string(kLWDragTypePrefix) + "public.png";

  EXPECT_EQ(dh::lwDragTypeFromOriginal(helper, "public.png"), wrappedPNG);
  EXPECT_TRUE(dh::isLWDragType(helper, wrappedPNG));
  EXPECT_FALSE(dh::isLWDragType(helper, "public.png"));
  EXPECT_EQ(dh::originalTypeFromLWDragType(helper, wrappedPNG), std::optional<std::string>("public.png"));
  // A type without the prefix has no original to go back to, and the answer is nullopt rather than
  // the type unchanged.
  EXPECT_EQ(dh::originalTypeFromLWDragType(helper, "public.png"), std::nullopt);

  pf::Id item = pf::DragItem::make(provider());
  pf::Id plainItem = pf::DragItem::make(provider());
  // Read before the item is wrapped, to have the plain types for comparison with the unwrapped
  // item further down.
  const auto plainTypes = ip::registeredTypeIdentifiers(pf::msg::UIDragItem::itemProvider(item));
  EXPECT_EQ(dh::unwrappedItemFrom(helper, item), item);
  EXPECT_EQ(dh::wrappedItem(helper, item), item);
  EXPECT_TRUE(lw::msg::UIDragItem::wrapped(item));
  pf::Id other = pf::DragItem::make(provider());
  EXPECT_EQ(dh::wrappedItemsFromOriginalItems(helper, Items{other}), Items{other});
  EXPECT_TRUE(lw::msg::UIDragItem::wrapped(other));
  // A mixed list keeps its length and order: the wrapped item at index 0 is replaced by a new one,
  // and the plain item at index 1 comes back as the same object.
  const Items back = dh::unwrappedItemsFrom(helper, Items{item, plainItem});
  ASSERT_EQ(back.size(), 2u);
  EXPECT_NE(back[0], item);
  EXPECT_EQ(ip::registeredTypeIdentifiers(pf::msg::UIDragItem::itemProvider(back[0])), plainTypes);
  EXPECT_EQ(back[1], plainItem);
  EXPECT_TRUE(dh::unwrappedItemsFrom(helper, std::nullopt).empty());

  const pf::Bytes plain = pf::Bytes::fromString("sent as a message");
  pf::Id wrapped = sh::wrappedDataFrom(secure, pf::make<pf::Data>(plain));
  ASSERT_TRUE(wrapped);
  const pf::Bytes bytes = bytesOf(wrapped);
  // The 17 characters make a representation of 97 bytes: the fixed 80 and the cipher text.
  ASSERT_EQ(bytes.size(), 80 + plain.size());
  const pf::ByteView all(bytes);
  // The first 32 bytes of the representation are the message its key is derived from. Passing them
  // back in must give the key that the plain HMAC gives.
  pf::Id key = sh::dragAndDropSharedKeyWithMessage(secure, pf::make<pf::Data>(pf::Bytes(all.subview(0, 32))));
  ASSERT_TRUE(key);
  EXPECT_EQ(bytesOf(key), cliptest::hmacSHA256(kShared, std::string(all.begin(), all.begin() + 32)));
  pf::Id opened = sh::unwrappedDataFrom(secure, wrapped);
  ASSERT_TRUE(opened);
  // Opened data comes back in a class of its own, not as the plain data object that was wrapped;
  // bytesOf can still read it.
  EXPECT_EQ(pf::objectGetClassName(opened.get()), "LWSensitiveMutableData");
  EXPECT_EQ(bytesOf(opened), plain);
  // Input that cannot be opened and null input both answer null, so a caller has one failure value
  // to check.
  EXPECT_EQ(sh::unwrappedDataFrom(secure, pf::make<pf::Data>(pf::Bytes(80))), nullptr);
  EXPECT_EQ(sh::unwrappedDataFrom(secure, nullptr), nullptr);
  EXPECT_EQ(sh::wrappedDataFrom(secure, nullptr), nullptr);

  pf::Class* string = pf::lookUpClass("NSString");
  pf::Class* reading = lw::msg::LWItemProviderReadingDecorator::decoratedClass(decorator, string);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->name(), "LWItemProviderReadingDecorator_NSString");
  EXPECT_EQ(lw::msg::LWItemProviderReadingDecorator::decoratedClass(decorator, string), reading);
  EXPECT_EQ(lw::msg::LWItemProviderReadingDecorator::decoratedClass(decorator, nullptr), nullptr);

  pf::Id offered = pf::DragItem::make(provider());
  EXPECT_EQ(ih::wrappedDragItemsFromOriginalItems(interaction, Items{offered}), Items{offered});
  EXPECT_TRUE(lw::msg::UIDragItem::wrapped(offered));
  EXPECT_FALSE(ih::dragSessionIsRestrictedToDraggingApplication(interaction));
  setPolicy(1);
  pf::Id kept = pf::DragItem::make(provider());
  // Under policy 1 the same objects come back as well, so identity alone cannot tell the two cases
  // apart; the wrapped flag can.
  EXPECT_EQ(ih::wrappedDragItemsFromOriginalItems(interaction, Items{kept}), Items{kept});
  EXPECT_FALSE(lw::msg::UIDragItem::wrapped(kept));
  // The two answers depend on each other: items stay plain only while the drag is restricted to
  // this app. Under policy 2 it is the other way round, wrapped items and no restriction.
  EXPECT_TRUE(ih::dragSessionIsRestrictedToDraggingApplication(interaction));
}

// The decorators, the drop session proxy, the providers and the reading
// classes reach the helpers' members by message: a drag lifted and dropped
// in one app passes every stand-in below, each of which notes its message
// and answers as the member would.
TEST_F(DragTest, TheDragAndDropRoadSendsEveryMember) {
  namespace dh = lw::msg::LWDragItemHelper;
  namespace sh = lw::msg::LWDragItemSecureHelper;
  namespace ih = lw::msg::LWDragAndDropInteractionHelper;
  namespace deco = lw::msg::LWItemProviderReadingDecorator;
  using Items = std::vector<pf::Id>;
  using dlp_test::ScopedMethod;
  using pf::Class;
  using pf::Sel;
  auto sent = [](const std::string& name) { journal().add("sent:" + name); };
  auto dataOf = [](const pf::Id& data) -> std::optional<pf::Bytes> {
    if (const auto* d = pf::objectAs<pf::Data>(data.get())) return pf::Bytes(d->bytes());
    return std::nullopt;
  };
  pf::Class* helper = LWDragItemHelper::runtimeClass();
  pf::Class* secure = LWDragItemSecureHelper::runtimeClass();
  std::vector<std::unique_ptr<ScopedMethod>> standIns;
  standIns.push_back(std::make_unique<ScopedMethod>(helper, dh::wrappedItem, [sent](Class*, Sel, const pf::Id& i) {
    sent("wrappedItem:");
    return LWDragItemHelper::wrappedItem(i);
  }));
  standIns.push_back(std::make_unique<ScopedMethod>(helper, dh::wrappedItemsFromOriginalItems,
                                                    [sent](Class*, Sel, const Items& items) {
                                                      sent("wrappedItemsFromOriginalItems:");
                                                      return LWDragItemHelper::wrappedItemsFromOriginalItems(items);
                                                    }));
  standIns.push_back(
      std::make_unique<ScopedMethod>(helper, dh::unwrappedItemFrom, [sent](Class*, Sel, const pf::Id& i) {
        sent("unwrappedItemFrom:");
        return LWDragItemHelper::unwrappedItemFrom(i);
      }));
  standIns.push_back(std::make_unique<ScopedMethod>(helper, dh::unwrappedItemsFrom,
                                                    [sent](Class*, Sel, const std::optional<Items>& items) {
                                                      sent("unwrappedItemsFrom:");
                                                      return LWDragItemHelper::unwrappedItemsFrom(items);
                                                    }));
  standIns.push_back(
      std::make_unique<ScopedMethod>(helper, dh::lwDragTypeFromOriginal, [sent](Class*, Sel, const std::string& t) {
        sent("lwDragTypeFromOriginal:");
        return LWDragItemHelper::lwDragTypeFromOriginal(t);
      }));
  standIns.push_back(
      std::make_unique<ScopedMethod>(helper, dh::isLWDragType, [sent](Class*, Sel, const std::string& t) {
        sent("isLWDragType:");
        return LWDragItemHelper::isLWDragType(t);
      }));
  standIns.push_back(
      std::make_unique<ScopedMethod>(helper, dh::originalTypeFromLWDragType, [sent](Class*, Sel, const std::string& t) {
        sent("originalTypeFromLWDragType:");
        return LWDragItemHelper::originalTypeFromLWDragType(t);
      }));
  // Does the conversion that the message form needs around the C++ member: data object to bytes,
  // then the optional result to a data object. A missing value on either side becomes null.
  standIns.push_back(std::make_unique<ScopedMethod>(
      secure, sh::wrappedDataFrom, [sent, dataOf](Class*, Sel, const pf::Id& d) -> pf::Id {
        sent("wrappedDataFrom:");
        auto plain = dataOf(d);
        auto made = plain ? LWDragItemSecureHelper::wrappedDataFrom(*plain) : std::nullopt;
        return made ? pf::make<pf::Data>(std::move(*made)) : nullptr;
      }));
  standIns.push_back(std::make_unique<ScopedMethod>(
      secure, sh::unwrappedDataFrom, [sent, dataOf](Class*, Sel, const pf::Id& d) -> pf::Id {
        sent("unwrappedDataFrom:");
        auto wrapped = dataOf(d);
        return wrapped ? pf::Id(LWDragItemSecureHelper::unwrappedDataFrom(*wrapped)) : nullptr;
      }));
  standIns.push_back(std::make_unique<ScopedMethod>(
      secure, sh::dragAndDropSharedKeyWithMessage, [sent, dataOf](Class*, Sel, const pf::Id& d) -> pf::Id {
        sent("dragAndDropSharedKeyWithMessage:");
        auto message = dataOf(d);
        return message ? pf::Id(LWDragItemSecureHelper::dragAndDropSharedKeyWithMessage(*message)) : nullptr;
      }));
  standIns.push_back(std::make_unique<ScopedMethod>(LWItemProviderReadingDecorator::runtimeClass(),
                                                    deco::decoratedClass, [sent](Class*, Sel, Class* c) {
                                                      sent("decoratedClass:");
                                                      return LWItemProviderReadingDecorator::decoratedClass(c);
                                                    }));
  standIns.push_back(
      std::make_unique<ScopedMethod>(LWDragAndDropInteractionHelper::runtimeClass(),
                                     ih::wrappedDragItemsFromOriginalItems, [sent](Class*, Sel, const Items& items) {
                                       sent("wrappedDragItemsFromOriginalItems:");
                                       return LWDragAndDropInteractionHelper::wrappedDragItemsFromOriginalItems(items);
                                     }));
  standIns.push_back(std::make_unique<ScopedMethod>(
      LWDragAndDropInteractionHelper::runtimeClass(), ih::dragSessionIsRestrictedToDraggingApplication,
      [sent](Class*, Sel) {
        sent("dragSessionIsRestrictedToDraggingApplication");
        return LWDragAndDropInteractionHelper::dragSessionIsRestrictedToDraggingApplication();
      }));

  pf::Id delegate = pf::classCreateInstance(dragDelegateClass());
  auto view = pf::View::make(pf::CGRect{{0, 0}, {10, 10}});
  pf::msg::UIView::addInteraction(view, pf::DragInteraction::make(delegate));
  pf::msg::UIView::addInteraction(view, pf::DropInteraction::make(delegate));
  // Cleared after the interactions are added, so that only messages sent by the drag and the drop
  // count.
  journal().clear();
  ASSERT_TRUE(pf::DragDriver::userBeginsDrag(view));
  ASSERT_TRUE(pf::DragDriver::userDrops(view));
  // The last members are reached only while the objects load, so their entries are complete once
  // the text has been read.
  pf::runMainLoopUntil([] { return journal().count("read:dragged secret") > 0; });
  ASSERT_EQ(journal().count("read:dragged secret"), 1u);
  // Asks for at least one send each, not an exact number, since members that deal with types or
  // items may be sent once for every type or item.
  for (const char* member :
       {"wrappedDragItemsFromOriginalItems:", "dragSessionIsRestrictedToDraggingApplication",
        "wrappedItemsFromOriginalItems:", "wrappedItem:", "lwDragTypeFromOriginal:", "unwrappedItemsFrom:",
        "unwrappedItemFrom:", "isLWDragType:", "originalTypeFromLWDragType:", "decoratedClass:", "wrappedDataFrom:",
        "unwrappedDataFrom:", "dragAndDropSharedKeyWithMessage:"})
    EXPECT_GT(journal().count(std::string("sent:") + member), 0u) << member << " was not sent";
}

// Three app processes of one device: A (policy 2) lifts through a decorated
// interaction, which wraps; B, an SDK app with the same shared key, drops
// into a decorated interaction and reads the plain string; C, outside the
// SDK, sees the wrapped types only, its UTF-16 load fails with -1000 and A
// hears of it once, never for B. A serves every load while it runs.
constexpr const char* kDragAppA = "com.example.a";
constexpr const char* kDragAppB = "com.example.b";
constexpr const char* kDragAppC = "com.other.c";

// A file under the device's root that passes word between processes: app A writes it after B's
// drop has been checked, and the test waits for it before starting C.
std::filesystem::path bHasDropped() { return lwtest::currentApp().device().root() / "b-has-dropped"; }

// The exchange applies to one process, so A and B each have to run this before they make
// interactions. C does not, and so keeps the platform's own behaviour.
void startSDKDrags(cliptest::ClipboardHost& host) {
  host.script().configurations[113] = dragPolicy(2);
  cliptest::ClipboardHost::exchange({"UIDragInteraction", "UIDropInteraction"});
}

pf::Id viewWith(const pf::Id& interaction) {
  pf::Id view = pf::View::make(pf::CGRect{{0, 0}, {10, 10}});
  pf::msg::UIView::addInteraction(view, interaction);
  return view;
}

LW_APP_MAIN(DragAppALifts) {
  cliptest::ClipboardHost host(cliptest::HostOptions{.policy = 2});
  startSDKDrags(host);
  // Expects two receivers, B and then C, and keeps this process running until both have reported.
  lwtest::DragSourceStay stay(2);
  pf::Id delegate = pf::classCreateInstance(dragDelegateClass());
  EXPECT_TRUE(pf::DragDriver::userBeginsDrag(viewWith(pf::DragInteraction::make(delegate))));
  EXPECT_TRUE(stay.untilReceiversAreDone(1));
  // Has to be checked between the two receivers: C's refused load will raise the count, and after
  // that nobody could tell whose notice it was.
  EXPECT_EQ(0, host.dragNotices()) << "B reads without a notice";
  // Tells the test that the check is done and that C may start.
  std::ofstream(bHasDropped()) << "checked";
  EXPECT_TRUE(stay.untilReceiversAreDone());
  // The notice may reach the delegate only after C has reported, so it is waited for first and
  // then compared with exactly one.
  EXPECT_TRUE(lwtest::waitUntil([&host] { return host.dragNotices() > 0; }));
  EXPECT_EQ(1, host.dragNotices());
  return 0;
}

LW_APP_MAIN(DragAppBReads) {
  cliptest::ClipboardHost host(cliptest::HostOptions{.policy = 2});
  startSDKDrags(host);
  // The drag is lifted in another process, so there is nothing to drop until its session shows up
  // on the device.
  EXPECT_TRUE(lwtest::waitForLiftedDrag());
  pf::Id delegate = pf::classCreateInstance(dragDelegateClass());
  journal().clear();
  EXPECT_TRUE(pf::DragDriver::userDrops(viewWith(pf::DropInteraction::make(delegate))));
  EXPECT_TRUE(lwtest::waitUntil([] { return journal().count("read:dragged secret") > 0; }));
  EXPECT_EQ(journal().count("session:LWDropSessionProxy"), 1u);
  // Reported only after the text has been read, because A may go on, and in the end exit, once its
  // receivers are done.
  lwtest::receiverIsDone();
  return 0;
}

// Runs without a ClipboardHost, so no engine, exchange or unlocked key exists in this process and
// the items appear just as they leave A.
LW_APP_MAIN(DragAppCSeesWrappedTypes) {
  EXPECT_TRUE(lwtest::waitForLiftedDrag());
  // Static, so the delegate's method can fill it without a capture; the items stay available after
  // the drop has returned.
  static std::vector<pf::Id> received;
  namespace drop = pf::msg::UIDropInteractionDelegate;
  pf::Class* keeper =
      pf::ClassBuilder("DragAppCDelegate")
          .method(drop::sessionDidUpdate,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    return pf::msg::UIDropProposal::initWithDropOperation(
                        pf::msg::NSObject::alloc(pf::DropProposal::runtimeClass()), 2);
                  })
          .method(drop::performDrop, [](pf::Object*, pf::Sel, const pf::Id&,
                                        const pf::Id& session) { received = pf::msg::UIDragSession::items(session); })
          .build();
  pf::Id delegate = pf::classCreateInstance(keeper);
  EXPECT_TRUE(pf::DragDriver::userDrops(viewWith(pf::DropInteraction::make(delegate))));
  EXPECT_EQ(1u, received.size());
  // A failed expectation does not stop the function, so this guards the index. The report at the
  // end is still made, and A is not left waiting for a receiver.
  if (received.size() == 1) {
    pf::Id provider = pf::msg::UIDragItem::itemProvider(received[0]);
    for (const auto& type : ip::registeredTypeIdentifiers(provider))
      EXPECT_TRUE(type.rfind(kLWDragTypePrefix, 0) == 0 || type == kUTTypeUTF16PlainText) << type;
    Loaded text = load(provider, kUTTypeUTF16PlainText);
    EXPECT_FALSE(text.data);
    // A missing error reads as 0 here and as empty text below, so it fails the comparison instead
    // of being dereferenced.
    EXPECT_EQ(-1000, text.error ? text.error->code() : 0);
    EXPECT_EQ("Drag and Drop is forbidden", text.error ? text.error->localizedDescription() : "");
    // The wrapped text opens with the shared key alone.
    Loaded wrapped = load(provider, std::string(kLWDragTypePrefix) + kUTTypeUTF8PlainText);
    EXPECT_TRUE(wrapped.data);
    if (wrapped.data) {
      // Repeats the layout and key derivation from the first test on bytes that crossed a process
      // boundary. Nothing from A is needed beyond the representation and the shared key.
      const pf::Bytes bytes = bytesOf(wrapped.data);
      const pf::ByteView all(bytes);
      const pf::Bytes key = cliptest::hmacSHA256(kShared, std::string(all.begin(), all.begin() + 32));
      auto opened = openGCM(key, all.subview(32, 32), all.subview(64, 16), all.subview(80));
      EXPECT_EQ(opened, pf::Bytes::fromString("dragged secret"));
    }
  }
  // Lets go of the items before reporting, while A is still there to serve them.
  received.clear();
  lwtest::receiverIsDone();
  return 0;
}

// Directs the three processes. A starts first and ends last, while B and C run one after the other
// in between, so their effects on A can be told apart.
TEST(DragApps, AWrapsBReadsThePlainStringCSeesWrappedTypesOnly) {
  lwtest::TempDevice device;
  for (const char* app : {kDragAppA, kDragAppB, kDragAppC}) ASSERT_TRUE(device->installApp({app, {}, {}}).ok());
  lwtest::AppForkServer server;
  // Returns while A is still running; its exit code is collected at the end by waitApp.
  int lifting = server.startApp({device.root(), kDragAppA, "DragAppALifts"});
  // B's drop ends the device's session: C drops the same drag again.
  const auto session = device->runDirectory() / "drag" / "session.plist";
  const auto kept = device->runDirectory() / "drag" / "kept.plist";
  // The session file appears once A has lifted, and only then is there something to copy.
  ASSERT_TRUE(lwtest::waitUntil([&] { return std::filesystem::exists(session); }));
  // The copy has to be made before B starts, because B's drop ends the session.
  std::filesystem::copy_file(session, kept);
  EXPECT_EQ(0, server.runApp({device.root(), kDragAppB, "DragAppBReads"}));
  // B's exit alone is not enough: A still has to check that it got no notice. Starting C before
  // the file exists could add C's notice to that count.
  EXPECT_TRUE(lwtest::waitUntil([&] { return std::filesystem::exists(device.root() / "b-has-dropped"); }));
  // Puts the same drag back for C. Overwriting is allowed, since a session file may still be in
  // place.
  std::filesystem::copy_file(kept, session, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(0, server.runApp({device.root(), kDragAppC, "DragAppCSeesWrappedTypes"}));
  // A's exit code comes last because A waits for both receivers and for the one notice that C
  // causes.
  EXPECT_EQ(0, server.waitApp(lifting));
}

}  // namespace
