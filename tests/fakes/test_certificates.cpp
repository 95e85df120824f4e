/*
 * Builds a two-certificate X.509 chain in memory with libcrypto and returns it as PEM text. The
 * authority comes first, since its subject name and key go into making the server certificate;
 * new_certificate makes both and picks the extensions by whether an issuer is given. Steps wrapped
 * in require print their name and abort on failure, so a caller never has to handle an error
 * value.
 */
#include "fakes/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vellumo::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test certificates: %s failed\n", what);
    std::abort();
  }
}

Key new_key() {
  Key key(EVP_RSA_gen(2048), EVP_PKEY_free);
  require(key != nullptr, "RSA key generation");
  return key;
}

// `value` uses OpenSSL's configuration syntax, which is parsed against the subject and issuer held
// in the context. For the self-signed authority both are the same certificate.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "an extension");
  // X509_add_ext stores a copy, so this one is still owned here and has to be freed.
  X509_EXTENSION_free(extension);
}

// A certificate of `key` named `common_name`, signed by `issuer_key` (itself when `issuer` is
// null).
Certificate new_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                            EVP_PKEY* issuer_key) {
  Certificate certificate(X509_new(), X509_free);
  require(certificate != nullptr, "X509_new");
  X509* x = certificate.get();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Starting 3600 seconds in the past keeps the certificate valid for a peer whose clock runs
  // slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : x;
  if (issuer == nullptr) {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(x, signer, NID_ext_key_usage, "serverAuth");
    add_extension(x, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // "hash" is computed from the subject's public key, so X509_set_pubkey must have run before
  // this.
  add_extension(x, signer, NID_subject_key_identifier, "hash");
  // The signature covers every field set above, so signing comes last. X509_sign returns the
  // signature's size, hence the test for more than zero.
  require(X509_sign(x, issuer_key, EVP_sha256()) > 0, "signing a certificate");
  return certificate;
}

template <class Write>
std::string pem_text(Write&& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  require(bio != nullptr && write(bio.get()) == 1, "writing PEM");
  char* data = nullptr;
  // `data` points into the BIO's own buffer and has no terminating zero; the text is copied by
  // size before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates make_test_certificates() {
  const Key ca_key = new_key();
  const Certificate ca = new_certificate(ca_key.get(), "Vellumo test CA", 1, nullptr, ca_key.get());
  const Key server_key = new_key();
  const Certificate server =
      new_certificate(server_key.get(), "localhost", 2, ca.get(), ca_key.get());
  return TestCertificates{
      .ca_certificate = pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); }),
      .server_certificate =
          pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); }),
      .server_key = pem_text([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr);
      })};
}

}  // namespace vellumo::testing
