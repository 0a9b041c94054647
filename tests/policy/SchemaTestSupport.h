#pragma once

// Helpers of the wire-schema tests: hex, protoc as an independent peer, and
// a capture of standard error.

#include <string>
#include <string_view>

namespace schematest {

// "08 65 10 01" -> bytes; blanks are ignored.
std::string fromHex(std::string_view hex);
// bytes -> "08 65 10 01"
std::string toHex(std::string_view bytes);

// Runs protoc with `args`, feeding `input` on stdin; answers its stdout, or
// "<failed>" when protoc exits non-zero.
std::string runProtoc(const std::string& args, const std::string& input);
// protoc --decode_raw of `bytes`.
std::string decodeRaw(const std::string& bytes);
// protoc --encode=lw.wire.<type> of the text form, with the schema in the tree.
std::string encodeWithProtoc(const std::string& type, const std::string& text);

// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string finish();  // stops capturing and answers what was written

 private:
  int saved_ = -1;
  int file_ = -1;
  std::string path_;
};

}  // namespace schematest
