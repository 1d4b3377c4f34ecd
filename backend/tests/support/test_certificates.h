#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::test_support {

// A fresh certificate authority and a server certificate it signed, all PEM, made with OpenSSL
// at run time (EC P-256, valid from an hour ago for a day).
struct TestCertificates {
  std::string ca_certificate_pem;  // what a client must trust (e.g. through SSL_CERT_FILE)
  std::string certificate_pem;     // the server's certificate
  std::string private_key_pem;     // its private key
};

// The server certificate names `dns_names` and `ip_addresses` in its subjectAltName.
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names,
                                        const std::vector<std::string>& ip_addresses);

// A file with the given contents in the temporary directory, removed with this object.
class TempFile {
 public:
  explicit TempFile(const std::string& contents);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of this object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

}  // namespace kelvane_viewer_lib::test_support
