/*
 * Builds a self-signed P-256 certificate authority and a server certificate signed by it with
 * OpenSSL, then writes both certificates and the server key as PEM files. The authority must be
 * finished first, since the server certificate takes its issuer name, key identifier and signature
 * from it. The authority's private key is not written out, so nothing more can be signed with it
 * once make_test_ca returns. A failed check throws, and the smart pointers free the certificates
 * and keys on the way out.
 */
#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace velun::test {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key new_key() {
    Key k(EVP_EC_gen("P-256"));
    check(k != nullptr, "key generation");
    return k;
}

// The context names issuer and subject because values such as "hash" and "keyid" are worked out
// from those certificates, so the public key must be set before this call. X509_add_ext stores a
// copy, hence the free.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
    Cert c(X509_new());
    check(c != nullptr, "certificate");
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    // Starts an hour in the past, so a slightly slow clock still accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 7L * 24 * 3600);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return c;
}

std::string cert_pem(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    // Copies the bytes out, as data points into the BIO, which is freed on return.
    return std::string(data, static_cast<std::size_t>(len));
}

std::string key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    check(static_cast<bool>(out), "write");
}

}  // namespace

TestCa make_test_ca(const std::filesystem::path& dir, const std::vector<std::string>& hosts) {
    std::filesystem::create_directories(dir);

    Key ca_key = new_key();
    Cert ca = new_cert(ca_key.get(), "Velun Test CA", 1);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed before the server certificate is built: its "keyid" extension copies this identifier.
    add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the extensions; X509_sign returns the
    // signature length, or 0 on failure.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

    Key server_key = new_key();
    Cert server =
        new_cert(server_key.get(), hosts.empty() ? "localhost" : hosts.front().c_str(), 2);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    std::string san;
    // Each host ends in a comma because the address follows in every case: a.test and b.test give
    // "DNS:a.test,DNS:b.test," before it, and no hosts leave just the address.
    for (const std::string& h : hosts) san += "DNS:" + h + ",";
    san += "IP:127.0.0.1";
    add_ext(server.get(), ca.get(), NID_subject_alt_name, san);
    add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_ext(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

    TestCa out;
    out.ca_pem = cert_pem(ca.get());
    out.ca_bundle = dir / "ca.pem";
    out.server_cert = dir / "server.pem";
    out.server_key = dir / "server.key";
    write_file(out.ca_bundle, out.ca_pem);
    write_file(out.server_cert, cert_pem(server.get()));
    write_file(out.server_key, key_pem(server_key.get()));
    std::filesystem::permissions(
        out.server_key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return out;
}

}  // namespace velun::test
