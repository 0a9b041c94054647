/*
 * Makes and takes apart the report store's data by independent means: plistlib run in Python for
 * property lists, OpenSSL's HMAC for the file key, and a small hand-written protobuf encoder and
 * field scanner. A stored file is opened with the derived key, then its list is turned into a map
 * from report type to message bytes; writing goes the same way backwards. The text that protoc
 * prints for a message is boiled down to short strings that tests can compare. Apart from files,
 * the functions share no state.
 */
#include "ReportPeers.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/AppProcessRunner.h"
#include "tests/support/PythonPeer.h"
#include "tests/support/ReferenceClientApp.h"

namespace reportstest {
namespace {

std::string hex(const pf::Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

pf::Bytes unhex(const std::string& text) { return lwtest::ReferenceClientApp::fromHex(text); }

// Runs SCRIPT with the list in a temporary file as its first argument.
std::string pythonOnFile(const std::string& script, const pf::Bytes& data, std::vector<std::string> more = {}) {
  // Each call has its own temporary directory, removed before the result is examined. A failed
  // script gives its output behind a marker instead of throwing, so the Python error can show up
  // in the test's message.
  const auto dir = lwtest::makeTempDirectory("lw-reports-peer");
  const std::string file = (dir / "list.plist").string();
  writeFile(file, data);
  more.insert(more.begin(), file);
  lwtest::PythonRun run = lwtest::runPython(script, more);
  std::filesystem::remove_all(dir);
  return run.status == 0 ? run.output : "<python failed> " + run.output;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Seven bits a byte, lowest first, with the high bit set on all but the last: 300 becomes ac 02.
// Zero still takes one byte.
void varint(pf::Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// The key holds the field number above three bits of wire type, here 2. Field 102 gives 818,
// written as b2 06.
void lengthDelimited(pf::Bytes& out, int field, const pf::Bytes& payload) {
  varint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
  varint(out, payload.size());
  out.append(payload);
}

// Wire type 0 leaves the low bits of the key clear. A negative value is widened to 64 bits and so
// takes ten bytes, as for an offset of -210.
void integer(pf::Bytes& out, int field, std::int64_t value) {
  varint(out, static_cast<std::uint64_t>(field) << 3);
  varint(out, static_cast<std::uint64_t>(value));
}

}  // namespace

lwtest::InProcessAppOptions hostAppOptions() {
  lwtest::InProcessAppOptions options;
  options.bundleIdentifier = "com.example.host";
  options.urlSchemes = {"lwcom.example.host"};
  options.bundle.resourceBundles = {"LanternwayResources.bundle"};
  options.bundle.infoPlist.set("CFBundleDisplayName", pf::Plist(std::string("Host")));
  options.bundle.infoPlist.set("CFBundleVersion", pf::Plist(std::string("7.1.2")));
  options.bundle.infoPlist.set("CFBundleShortVersionString", pf::Plist(std::string("7.1")));
  options.otherApps = {{"com.quorvane.fieldhand", {"lanternway"}, {}}};
  return options;
}

// The text goes in without a terminating zero. SHA-256 fills exactly the 32 bytes set aside.
pf::Bytes hmacSHA256(const pf::Bytes& key, const std::string& text) {
  pf::Bytes out(32);
  unsigned int length = 32;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), out.data(), &length);
  return out;
}

// A file that can't be opened reads as empty bytes, just like an empty file.
pf::Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return pf::Bytes(pf::ByteView(data));
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so a read right after it sees all the bytes.
void writeFile(const std::string& path, const pf::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The script checks the header itself because plistlib would also accept an XML list. An empty
// value still prints the space after its key, so a line without a space is an error and not an
// empty entry.
std::map<std::string, pf::Bytes> plistlibDataDictionary(const pf::Bytes& binaryPlist) {
  const std::string output = pythonOnFile(R"(
import plistlib, sys
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'bplist00'), 'not a binary list'
for key, value in plistlib.loads(raw).items():
    print(key, value.hex())
)",
                                          binaryPlist);
  std::map<std::string, pf::Bytes> entries;
  for (const std::string& line : lines(output)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) return {{"<error>", pf::Bytes(pf::ByteView(output))}};
    entries[line.substr(0, space)] = unhex(line.substr(space + 1));
  }
  return entries;
}

pf::Bytes plistlibWriteDataDictionary(const std::map<std::string, pf::Bytes>& entries) {
  std::vector<std::string> arguments;
  for (const auto& [key, value] : entries) {
    arguments.push_back(key);
    arguments.push_back(hex(value));
  }
  const auto dir = lwtest::makeTempDirectory("lw-reports-peer");
  const std::string file = (dir / "out.plist").string();
  // The output path goes in front, which is why the script takes its key and value pairs from the
  // third element of sys.argv on.
  arguments.insert(arguments.begin(), file);
  lwtest::runPython(R"(
import plistlib, sys
args = sys.argv[2:]
entries = {args[i]: bytes.fromhex(args[i + 1]) for i in range(0, len(args), 2)}
open(sys.argv[1], 'wb').write(plistlib.dumps(entries, fmt=plistlib.FMT_BINARY))
)",
                    arguments);
  pf::Bytes written = readFile(file);
  std::filesystem::remove_all(dir);
  return written;
}

// Keeps the order of the array. An empty item travels as "-" and becomes empty bytes without
// passing through unhex.
std::vector<pf::Bytes> plistlibDataArray(const pf::Bytes& binaryPlist) {
  const std::string output = pythonOnFile(R"(
import plistlib, sys
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'bplist00'), 'not a binary list'
for value in plistlib.loads(raw):
    print(value.hex() if value else '-')
)",
                                          binaryPlist);
  std::vector<pf::Bytes> items;
  for (const std::string& line : lines(output)) items.push_back(line == "-" ? pf::Bytes() : unhex(line));
  return items;
}

std::string plistlibRepr(const pf::Bytes& binaryPlist) {
  return pythonOnFile(R"(
import plistlib, sys
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'bplist00'), 'not a binary list'
print(repr(plistlib.loads(raw)), end='')
)",
                      binaryPlist);
}

std::map<std::string, pf::Bytes> openDefaultStore(const std::string& path, const pf::Bytes& firstUnlockKey) {
  std::optional<pf::Bytes> plaintext =
      lwtest::ReferenceClientApp::open(hmacSHA256(firstUnlockKey, kStoreIndex), readFile(path));
  // A store that doesn't open yields one marker entry, so a lookup of "102" finds no report but
  // the map is not empty.
  if (!plaintext) return {{"<does not open>", {}}};
  return plistlibDataDictionary(*plaintext);
}

void writeDefaultStore(const std::string& path, const pf::Bytes& firstUnlockKey,
                       const std::map<std::string, pf::Bytes>& entries) {
  writeFile(path, lwtest::ReferenceClientApp::seal(hmacSHA256(firstUnlockKey, kStoreIndex),
                                                   plistlibWriteDataDictionary(entries)));
}

// Sessions are repeated field 1 of the analytics message, whose own field number in the report
// equals the type: with 777 it sits in field 777. Without sessions that field is still written,
// with length zero.
pf::Bytes analyticsReportBytes(int rule, const std::vector<Session>& sessions, int typeID) {
  pf::Bytes analytics;
  for (const Session& s : sessions) {
    pf::Bytes session;
    integer(session, 1, s.duration);
    integer(session, 2, s.start);
    integer(session, 3, s.offset);
    lengthDelimited(analytics, 1, session);
  }
  pf::Bytes report;
  integer(report, 1, typeID);
  integer(report, 2, rule);
  lengthDelimited(report, typeID, analytics);
  return report;
}

// Gives the first match at the top level only; nested messages are skipped by their length. A
// missing, damaged or empty field gives empty bytes alike.
pf::Bytes lengthDelimitedField(const pf::Bytes& message, int field) {
  std::size_t at = 0;
  auto readVarint = [&](std::uint64_t& value) {
    value = 0;
    // Stops after ten bytes, at shift 63, or when the message ends in the middle of a number; both
    // count as failure.
    for (int shift = 0; at < message.size() && shift < 64; shift += 7) {
      const std::uint8_t byte = message.data()[at++];
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  };
  std::uint64_t key = 0, value = 0;
  while (at < message.size() && readVarint(key)) {
    if ((key & 7) == 0) {
      if (!readVarint(value)) break;
    } else if ((key & 7) == 2) {
      // Comparing with the bytes left, rather than adding to the position, keeps a huge length
      // from overflowing.
      if (!readVarint(value) || value > message.size() - at) break;
      if (static_cast<int>(key >> 3) == field) return pf::Bytes(pf::ByteView(message.data() + at, value));
      at += value;
    } else {
      break;  // reports use no other wire types
    }
  }
  return {};
}

// Each session comes out as start/duration/offset, fields 2, 1 and 3, for example
// "1700000000/42/330". The fields are cleared where a session begins, so an absent one reads as 0
// and not as the previous session's value.
std::vector<std::string> sessionsIn(const std::string& decoded) {
  // decode_raw nests by two spaces: "102 {" at the top, each session a "1 {" in it.
  std::vector<std::string> sessions;
  bool inAnalytics = false, inSession = false;
  std::map<std::string, std::int64_t> fields;
  for (const std::string& line : lines(decoded)) {
    if (line == "102 {") inAnalytics = true;
    else if (inAnalytics && line == "  1 {") inSession = true, fields.clear();
    else if (inSession && line == "  }") {
      inSession = false;
      sessions.push_back(std::to_string(fields["2"]) + "/" + std::to_string(fields["1"]) + "/" +
                         std::to_string(fields["3"]));
    } else if (inSession && line.rfind("    ", 0) == 0) {
      const auto colon = line.find(':');
      // Negative numbers are printed unsigned: -210 appears as 18446744073709551406, and the cast
      // brings it back.
      fields[line.substr(4, colon - 4)] = static_cast<std::int64_t>(std::stoull(line.substr(colon + 2)));
    } else if (line == "}") inAnalytics = false;
  }
  return sessions;
}

// Only unindented lines match, so the fields 1 and 2 inside a session don't interfere. A field
// that isn't there stays "?".
std::string typeAndRule(const std::string& decoded) {
  std::string type = "?", rule = "?";
  for (const std::string& line : lines(decoded)) {
    if (line.rfind("1: ", 0) == 0) type = line.substr(3);
    if (line.rfind("2: ", 0) == 0) rule = line.substr(3);
  }
  return type + "/" + rule;
}

}  // namespace reportstest
