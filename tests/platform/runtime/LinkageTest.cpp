// lwplatform is built with hidden symbols; what the runtime compares by
// address across libraries must still be one object in the process, shared
// by the library and this program.

#include <gtest/gtest.h>

#include <typeinfo>

#include "platform/runtime/LinkageProbe.h"
#include "platform/runtime/Runtime.h"

using namespace pf;

namespace {

TEST(Linkage, LibraryAndProgramShareOneSignatureObject) {
  EXPECT_EQ(&linkage::longLongSignature(), (&kSignature<long, long>));
}

// The send's fast path takes a cached method only when its signature is the
// sender's own kSignature object; a copy per library would send every message
// between them down the slow path.
TEST(Linkage, MethodTheLibraryRegisteredTakesTheFastPathFromHere) {
  Class* probe = linkage::probeClass();
  const Imp* imp = classGetMethodImplementation(probe, msg::PFLinkageProbe::addOne.sel());
  ASSERT_NE(imp, nullptr);
  EXPECT_TRUE(imp->hasSignature(kSignature<long, long>));

  Id object = msg::NSObject::new_(probe);
  EXPECT_EQ(msg::PFLinkageProbe::addOne(object, 41), 42);
  EXPECT_TRUE(object->isa()->cachedImp(msg::PFLinkageProbe::addOne.sel())->hasSignature(kSignature<long, long>));
}

// objectAs answers the exact type by comparing type_info addresses.
TEST(Linkage, ObjectsTheLibraryMadeHaveTheProgramsTypeInfo) {
  const Id boxed = linkage::boxedLong(7);
  EXPECT_EQ(&typeid(*boxed), &typeid(Boxed<long>));
  ASSERT_NE(objectAs<Boxed<long>>(boxed), nullptr);
  EXPECT_EQ(objectAs<Boxed<long>>(boxed)->value(), 7);

  const Id plain = msg::NSObject::new_(rootClass());
  EXPECT_EQ(&typeid(*plain), &typeid(Object));
}

}  // namespace
