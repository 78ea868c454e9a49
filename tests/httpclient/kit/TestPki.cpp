/*
 * Builds a throwaway certificate authority in a fresh /tmp directory. The constructor makes a
 * self-signed P-256 CA, valid from an hour ago to a day ahead, and writes it as ca.pem. MakeLeaf
 * issues a leaf signed by that CA with the given subject alternative names and writes its
 * certificate and key as separate PEM files. Trust points OpenSSL's default certificate file and
 * directory variables at the CA. A serial counter shared by every certificate of one instance
 * gives each a distinct number, and the destructor removes the directory with everything in it.
 */
#include "TestPki.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree
{
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("key generation failed");
    }
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!extension) {
        throw std::runtime_error("bad certificate extension " + value);
    }
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

CertPtr NewCert(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                long validFrom, long validTo, long serial)
{
    CertPtr cert(X509_new());
    // Version field 2 means X.509 v3, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity offsets are seconds from now and may be negative. For example, -7200 and -3600 give
    // a certificate that expired an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validTo);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Without an issuer the certificate is self-signed: its own subject is the issuer, it gets the
    // CA extensions, and issuerKey must be its own key.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (!issuer) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
    if (cert) {
        PEM_write_X509(file, cert);
    }
    if (key) {
        PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    std::fclose(file);
}

} // namespace

struct TestPki::Impl
{
    KeyPtr caKey;
    CertPtr caCert;
    long serial = 1;
};

TestPki::TestPki() : impl(std::make_unique<Impl>())
{
    char pattern[] = "/tmp/httpclient-pki-XXXXXX";
    dir = mkdtemp(pattern);
    // An empty directory for SSL_CERT_DIR, so that Trust leaves ca.pem as the only source of CAs.
    std::filesystem::create_directory(dir + "/empty");
    impl->caKey = NewKey();
    impl->caCert =
        NewCert("Test CA", impl->caKey.get(), nullptr, impl->caKey.get(), -3600, 86400, impl->serial++);
    WritePem(dir + "/ca.pem", impl->caCert.get(), nullptr);
}

TestPki::~TestPki()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TestPki::Leaf TestPki::MakeLeaf(const std::string& name, const std::vector<std::string>& altNames,
                                long validFrom, long validTo)
{
    KeyPtr key = NewKey();
    CertPtr cert =
        NewCert(name, key.get(), impl->caCert.get(), impl->caKey.get(), validFrom, validTo, impl->serial++);
    std::string san;
    for (const std::string& altName : altNames) {
        san += (san.empty() ? "" : ",") + altName;
    }
    if (!san.empty()) {
        AddExtension(cert.get(), impl->caCert.get(), NID_subject_alt_name, san);
        // NewCert already signed the certificate, so adding the extension means signing it again.
        X509_sign(cert.get(), impl->caKey.get(), EVP_sha256());
    }
    // Files are named after the leaf, so two leaves with the same name in one instance overwrite
    // each other.
    Leaf leaf{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
    WritePem(leaf.certFile, cert.get(), nullptr);
    WritePem(leaf.keyFile, nullptr, key.get());
    return leaf;
}

void TestPki::Trust() const
{
    // The final argument 1 overwrites any existing values. The setting holds for the whole
    // process.
    setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (dir + "/empty").c_str(), 1);
}
