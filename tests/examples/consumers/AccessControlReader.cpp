// A managed app's document-provider extension as a consumer of the installed
// SDK: it reads an extension access request record (a file written by
// another program) through the installed headers, checks it with isValid,
// compares it with a second reading of the same bytes and checks its hash
// with calculateHMACForRequestWithKey under the digest of the access-control
// id it holds.
//
//   access-control-reader <record file> <access-control id>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "dlp/accesscontrol/LWAccessControlConstants.h"
#include "dlp/accesscontrol/LWAccessControlRequest.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <record file> <access-control id>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto request = LWAccessControlRequest::instanceFromData(pf::ByteView(bytes));
  const auto again = LWAccessControlRequest::instanceFromData(pf::ByteView(bytes));
  if (!request || !again) {
    std::printf("record unreadable\n");
    return 1;
  }
  const pf::Bytes digest = LWExtensionAccessControlHelper::calculateSHA256ForString(argv[2]);
  const auto hash = LWExtensionAccessControlHelper::calculateHMACForRequestWithKey(*request, digest);
  const bool matches = hash && hash == request->cryptoHash;
  std::printf("version=%s valid=%d equal=%d hash matches=%d\n", request->versionString.value_or("none").c_str(),
              request->isValid(), *request == *again, matches);
  return request->isValid() && *request == *again && matches &&
                 request->versionString == kLWExtensionAccessControlVersion
             ? 0
             : 1;
}
