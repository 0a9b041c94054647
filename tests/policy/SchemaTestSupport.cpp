/*
 * Converts between hex text and bytes, runs protoc through the shell, and swaps descriptor 2 for a
 * file to collect standard error. decodeRaw and encodeWithProtoc only build an argument string;
 * runProtoc does the work, passing input and output through temporary files that it removes
 * afterwards. The capture flushes stdio before each switch of the descriptor, so that buffered
 * text lands on the proper side.
 */
#include "SchemaTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace schematest {

std::string fromHex(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    // hi is -1 between pairs: "65" first stores 6, then appends 6 * 16 + 5 = 101. A lone last
    // digit is dropped.
    if (hi < 0) {
      hi = v;
    } else {
      out += static_cast<char>(hi * 16 + v);
      hi = -1;
    }
  }
  return out;
}

std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

namespace {
std::string tempPath(const char* stem) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir ? dir : "/tmp";
  char buf[64];
  std::snprintf(buf, sizeof buf, "/lw-schema-%s-%d-XXXXXX", stem, static_cast<int>(getpid()));
  std::string path = base + buf;
  // mkstemp fills in the X's within path itself and creates the file, so the returned name is
  // already taken.
  int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path;
}
}  // namespace

std::string runProtoc(const std::string& args, const std::string& input) {
  const std::string in = tempPath("in");
  const std::string out = tempPath("out");
  {
    // The inner scope closes the stream, and so flushes it, before the shell reads the file.
    std::ofstream f(in, std::ios::binary);
    f << input;
  }
  const std::string cmd = std::string(LW_PROTOC) + " " + args + " < " + in + " > " + out + " 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  std::stringstream result;
  {
    std::ifstream f(out, std::ios::binary);
    result << f.rdbuf();
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return rc == 0 ? result.str() : "<failed>";
}

std::string decodeRaw(const std::string& bytes) { return runProtoc("--decode_raw", bytes); }

std::string encodeWithProtoc(const std::string& type, const std::string& text) {
  return runProtoc(std::string("-I ") + LW_SOURCE_DIR + " --encode=lw.wire." + type + " " + LW_SOURCE_DIR +
                       "/policy/LanternwaySchema.proto",
                   text);
}

StderrCapture::StderrCapture() {
  path_ = tempPath("err");
  std::fflush(stderr);
  saved_ = dup(2);
  file_ = open(path_.c_str(), O_WRONLY | O_TRUNC);
  dup2(file_, 2);
}

std::string StderrCapture::finish() {
  // saved_ is -1 after the first call, so the destructor's later call touches no descriptor and
  // returns an empty string.
  if (saved_ < 0) return {};
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  close(file_);
  saved_ = -1;
  std::stringstream s;
  {
    std::ifstream f(path_, std::ios::binary);
    s << f.rdbuf();
  }
  std::remove(path_.c_str());
  return s.str();
}

StderrCapture::~StderrCapture() { finish(); }

}  // namespace schematest
