// The delegate protocols: registered by name, adopting NSObject, holding
// only optional instance methods, and a class adopting one with no method at
// all still conforms.

#include <gtest/gtest.h>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Protocol.h"
#include "platform/uikit/DelegateProtocols.h"

TEST(DelegateProtocols, EveryMethodIsOptional) {
  for (std::string_view name : pf::delegateProtocolNames()) {
    SCOPED_TRACE(std::string(name));
    pf::Protocol* protocol = pf::lookUpProtocol(name);
    ASSERT_NE(protocol, nullptr);
    EXPECT_TRUE(protocol->conformsTo(pf::lookUpProtocol("NSObject")));
    EXPECT_TRUE(protocol->methodDescriptions(true, true).empty());
    EXPECT_FALSE(protocol->methodDescriptions(false, true).empty());
  }
  pf::Protocol* drop = pf::lookUpProtocol("UIDropSession");
  EXPECT_TRUE(drop->methodDescription(pf::sel("loadObjectsOfClass:completion:"), false, true));
  pf::Class* empty =
      pf::ClassBuilder("EmptyTextDelegateForProtocolTest").protocol(pf::lookUpProtocol("UITextViewDelegate")).build();
  EXPECT_TRUE(pf::classConformsToProtocol(empty, pf::lookUpProtocol("UITextViewDelegate")));
}
