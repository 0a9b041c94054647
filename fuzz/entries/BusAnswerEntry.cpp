// The query of a check-in answer from the client app (its URL's "?" part):
// a sealed key that is read is exactly 80 bytes; reading is the same each
// time; a query read whole reads the same after an item it ignores.

#include <string>
#include <string_view>

#include "engine/bus/LWAppInterfaceBusAnswerQuery.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"

namespace {

bool same(const LWBusAnswerQuery& a, const LWBusAnswerQuery& b) {
  return a.clientPubKey == b.clientPubKey && a.ak == b.ak && a.sk == b.sk && a.fk == b.fk && a.cfg == b.cfg &&
         a.lat == b.lat && a.appVerification == b.appVerification && a.refused == b.refused &&
         static_cast<bool>(a.settings) == static_cast<bool>(b.settings);
}

}  // namespace

int lwFuzzBusAnswer(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const LWBusAnswerQuery answer = LWReadBusAnswerQuery(query);
  for (const auto* key : {&answer.ak, &answer.sk, &answer.fk}) LW_FUZZ_CHECK(!*key || (*key)->size() == 80);
  LW_FUZZ_CHECK(same(answer, LWReadBusAnswerQuery(query)));
  if (!answer.refused) LW_FUZZ_CHECK(same(answer, LWReadBusAnswerQuery(std::string(query) + "&unknownItem=1")));
  return 0;
}
