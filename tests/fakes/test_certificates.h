#pragma once
// Certificates made for one test run: a certificate authority that nothing else trusts, and a
// server certificate it signed for 127.0.0.1 and localhost.
#include <string>

namespace vellumo::testing {

// PEM texts. The keys are RSA 2048; the certificates are valid from an hour ago for a day.
struct TestCertificates {
  std::string ca_certificate;
  std::string server_certificate;
  std::string server_key;
};

// Makes a new authority and server certificate with libcrypto. Aborts the test process when
// libcrypto fails (a broken installation).
TestCertificates make_test_certificates();

}  // namespace vellumo::testing
