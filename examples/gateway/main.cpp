// The example's gateway: the company's tunnel gateway "gw.example", an HTTPS
// server on loopback with a self-signed certificate of its own that the
// client app's tunnelling policy pins, and "www.example.org", a public site
// on plain HTTP that no rule covers. It names all three hosts the example
// uses to the device's resolver (127.0.0.1), writes where it listens and the
// certificate to pin into the file it is given (for the client app), and
// prints each request it receives with its header lines as it happens. It
// runs until it is told to end (SIGTERM or SIGINT).
//
//   example-gateway <device directory> <file for the client app>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "platform/device/Device.h"
#include "platform/network/HostScript.h"

namespace {

constexpr const char* kGatewayHost = "gw.example";
// The hosts the example's pages live on: the intranet wiki that the
// tunnelling policy covers, and a public site it does not.
constexpr const char* kNamedHosts[] = {kGatewayHost, "wiki.intranet.example", "www.example.org"};

volatile std::sig_atomic_t gEnd = 0;
std::mutex gPrint;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// A P-256 key and a certificate for the gateway host that signs itself,
// valid from a day ago for a week.
bool makeIdentity(std::unique_ptr<EVP_PKEY, KeyFree>& key, std::unique_ptr<X509, X509Free>& certificate) {
  key.reset(EVP_EC_gen("P-256"));
  certificate.reset(X509_new());
  if (!key || !certificate) return false;
  X509* c = certificate.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kGatewayHost), -1, -1, 0);
  X509_set_issuer_name(c, name);
  X509_set_pubkey(c, key.get());
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
  const std::string san = std::string("DNS:") + kGatewayHost;
  for (const auto& [nid, value] :
       {std::pair{NID_subject_alt_name, san.c_str()}, std::pair{NID_basic_constraints, "critical,CA:TRUE"},
        std::pair{NID_ext_key_usage, "serverAuth"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) return false;
    X509_add_ext(c, extension, -1);
    X509_EXTENSION_free(extension);
  }
  return X509_sign(c, key.get(), EVP_sha256()) > 0;
}

std::string hexOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  std::string hex;
  char two[3];
  for (int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", der[i]);
    hex += two;
  }
  OPENSSL_free(der);
  return hex;
}

// "[TAG] received GET <url> | Name: value | ...": the URL the request
// reached (this server's name and port; its Host field may differ).
void report(const char* tag, const std::string& origin, const httplib::Request& request) {
  std::string line = std::string("[") + tag + "] received " + request.method + " " + origin + request.target;
  // cpp-httplib keeps the headers sorted by name; the receipt order is lost
  // there, so they are printed by name.
  for (const auto& [name, value] : request.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    line += " | " + name + ": " + value;
  }
  std::lock_guard<std::mutex> lock(gPrint);
  std::printf("%s\n", line.c_str());
}

bool writeAtomically(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <device directory> <file for the client app>\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGTERM, [](int) { gEnd = 1; });
  std::signal(SIGINT, [](int) { gEnd = 1; });

  auto opened = pf::Device::open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "gateway: cannot open the device %s: %s\n", argv[1], opened.status().description().c_str());
    return 1;
  }
  const std::shared_ptr<pf::Device>& device = *opened;
  for (const char* host : kNamedHosts) {
    pf::Status named = pf::scriptHostLookup(*device, host, {.addresses = {"127.0.0.1"}, .error = {}});
    if (!named) {
      std::fprintf(stderr, "gateway: cannot name %s: %s\n", host, named.description().c_str());
      return 1;
    }
  }

  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, X509Free> certificate;
  if (!makeIdentity(key, certificate)) {
    std::fprintf(stderr, "gateway: cannot make its certificate\n");
    return 1;
  }
  httplib::SSLServer gateway(certificate.get(), key.get());
  httplib::Server site;
  // Responses leave at once, not after the client's delayed acknowledgement.
  gateway.set_tcp_nodelay(true);
  site.set_tcp_nodelay(true);
  if (!gateway.is_valid()) {
    std::fprintf(stderr, "gateway: cannot set TLS up\n");
    return 1;
  }
  // Known once bound, before the first request.
  int gatewayPort = 0, sitePort = 0;
  gateway.Get(".*", [&gatewayPort](const httplib::Request& request, httplib::Response& response) {
    report("gateway", "https://" + std::string(kGatewayHost) + ":" + std::to_string(gatewayPort), request);
    const std::string app = request.get_header_value("X-Quorvane-App-OriginalURL");
    response.set_content("Today's notes from the intranet wiki (via the gateway, for " + app + ")", "text/plain");
  });
  site.Get(".*", [&sitePort](const httplib::Request& request, httplib::Response& response) {
    report("site", "http://www.example.org:" + std::to_string(sitePort), request);
    response.set_content("Public news from www.example.org", "text/plain");
  });
  gatewayPort = gateway.bind_to_any_port("127.0.0.1");
  sitePort = site.bind_to_any_port("127.0.0.1");
  if (gatewayPort <= 0 || sitePort <= 0) {
    std::fprintf(stderr, "gateway: cannot listen on loopback\n");
    return 1;
  }
  std::thread gatewayThread([&] { gateway.listen_after_bind(); });
  std::thread siteThread([&] { site.listen_after_bind(); });

  std::printf(
      "[gateway] %s listens on 127.0.0.1:%d with a certificate of its own; www.example.org on "
      "127.0.0.1:%d (plain HTTP)\n",
      kGatewayHost, gatewayPort, sitePort);
  const bool written = writeAtomically(
      argv[2], "gatewayHost=" + std::string(kGatewayHost) + "\ngatewayPort=" + std::to_string(gatewayPort) +
                   "\nsitePort=" + std::to_string(sitePort) + "\ncertificate=" + hexOf(certificate.get()) + "\n");
  if (!written) std::fprintf(stderr, "gateway: cannot write %s\n", argv[2]);

  while (!gEnd && written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gateway.stop();
  site.stop();
  gatewayThread.join();
  siteThread.join();
  return written ? 0 : 1;
}
