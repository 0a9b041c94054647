#pragma once

// libcurl set up as the platform's transfers are: a new connection per
// request, no TLS session cache, HTTP/1.1, the chain verified against CA_PEM
// (which must outlive the handle), any content encoding.

#include <curl/curl.h>

#include <string>

namespace lwbench {

inline CURL* referenceHandle(const std::string& url, const std::string& caPem) {
  CURL* curl = curl_easy_init();
  curl_blob ca{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  return curl;
}

}  // namespace lwbench
