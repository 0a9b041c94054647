#pragma once

// Independent readers and writers for the report tests: the store file
// opened with OpenSSL under a key derived here, binary property lists read
// and written by Python's plistlib, report messages encoded by hand and
// decoded by protoc --decode_raw.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.h"
#include "tests/support/InProcessApp.h"

namespace reportstest {

inline constexpr const char* kStoreIndex = "Brazen Tinsmith Paddock";

// The host app of the engine tests: "com.example.host" with its scheme, the
// resource bundle, a name and versions, and the client app installed.
lwtest::InProcessAppOptions hostAppOptions();

pf::Bytes hmacSHA256(const pf::Bytes& key, const std::string& text);
pf::Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const pf::Bytes& bytes);

// A binary property list dictionary of data values, read / written by plistlib.
std::map<std::string, pf::Bytes> plistlibDataDictionary(const pf::Bytes& binaryPlist);
pf::Bytes plistlibWriteDataDictionary(const std::map<std::string, pf::Bytes>& entries);
// The items of a binary property list array of data, read by plistlib.
std::vector<pf::Bytes> plistlibDataArray(const pf::Bytes& binaryPlist);
// plistlib's repr of a binary property list (for a private report).
std::string plistlibRepr(const pf::Bytes& binaryPlist);

// "AR.plist" as the store keeps it, opened under FK.
std::map<std::string, pf::Bytes> openDefaultStore(const std::string& path, const pf::Bytes& firstUnlockKey);
void writeDefaultStore(const std::string& path, const pf::Bytes& firstUnlockKey,
                       const std::map<std::string, pf::Bytes>& entries);

// Hand-encoded wire bytes of a report of type 102 with these sessions.
struct Session {
  std::int64_t start;
  std::int32_t duration;
  std::int32_t offset;
};
pf::Bytes analyticsReportBytes(int rule, const std::vector<Session>& sessions, int typeID = 102);

// The first length-delimited FIELD of wire MESSAGE, read by hand; empty when absent.
pf::Bytes lengthDelimitedField(const pf::Bytes& message, int field);

// The sessions protoc finds in a report's decode_raw text ("start/duration/offset").
std::vector<std::string> sessionsIn(const std::string& decoded);
// The report's type id and rule as protoc reads them ("<type>/<rule>").
std::string typeAndRule(const std::string& decoded);

}  // namespace reportstest
