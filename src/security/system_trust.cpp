/*
 * Checks a server's DER certificate chain with OpenSSL against the system's root certificates and
 * turns the outcome into a ChainVerdict. The first certificate is the one judged; the others are
 * only offered as links towards a root and prove nothing by themselves. Store, purpose and host
 * name are all set on one context before the chain is verified. A failure in a preparing step
 * gives Unusable, so a setup problem cannot pass as Trusted.
 */
#include "security/system_trust.h"

#include <QFileInfo>
#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace lumivane {
namespace {

using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)>;
// pop_free frees the certificates along with the stack that owns them.
struct CertStackFree {
    void operator()(STACK_OF(X509) *stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// The folders Qt Network (6.4, OpenSSL backend) looks up root certificates
// in, by subject hash, for every TLS connection
// (QSslSocketPrivate::unixRootCertDirectories): the same store for both
// halves. Like Qt, SSL_CERT_FILE and SSL_CERT_DIR are not read.
constexpr const char *kQtRootFolders[] = {"/etc/ssl/certs/",     "/usr/lib/ssl/certs/", "/usr/share/ssl/",
                                          "/usr/local/ssl/",     "/var/ssl/certs/",     "/usr/local/ssl/certs/",
                                          "/etc/openssl/certs/", "/opt/openssl/certs/", "/etc/ssl/"};

Cert parse(const QByteArray &der)
{
    // d2i_X509 moves the pointer it is given past what it read, hence a local one. Bad DER gives a
    // null Cert.
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return Cert(d2i_X509(nullptr, &data, der.size()), &X509_free);
}

ChainVerdict verdictOf(int error)
{
    switch (error) {
    case X509_V_OK:
        return ChainVerdict::Trusted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return ChainVerdict::Expired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return ChainVerdict::WrongName;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return ChainVerdict::UnknownAuthority;
    // Codes not listed, such as a wrong purpose, end here instead of being taken for one of the
    // named causes.
    default:
        return ChainVerdict::Unusable;
    }
}

} // namespace

ChainVerdict verifyWithSystemStore(const QList<QByteArray> &derChain, const QString &host)
{
    if (derChain.isEmpty() || host.isEmpty())
        return ChainVerdict::Unusable;
    const Cert leaf = parse(derChain.first());
    CertStack intermediates(sk_X509_new_null());
    if (!leaf || !intermediates)
        return ChainVerdict::Unusable;
    for (qsizetype i = 1; i < derChain.size(); ++i) {
        Cert cert = parse(derChain.at(i));
        if (!cert || !sk_X509_push(intermediates.get(), cert.get()))
            return ChainVerdict::Unusable;
        cert.release(); // the stack owns it now
    }
    Store store(X509_STORE_new(), &X509_STORE_free);
    // Declared last and so freed first: the context borrows the store, the leaf and the stack.
    StoreCtx ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    if (!store || !ctx)
        return ChainVerdict::Unusable;
    for (const char *folder : kQtRootFolders) {
        // Missing folders are skipped. Loading only registers a folder; OpenSSL looks there for a
        // root when it needs one.
        if (QFileInfo(QString::fromLatin1(folder)).isDir() && X509_STORE_load_locations(store.get(), nullptr, folder) != 1)
            return ChainVerdict::Unusable;
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return ChainVerdict::Unusable;
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    if (X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER) != 1)
        return ChainVerdict::Unusable;
    // A bracketed IPv6 host loses its brackets: [::1] has 5 characters, and mid(1, 3) leaves ::1.
    const QString bare = host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host;
    const QByteArray name = bare.toUtf8();
    // Names and IP addresses are matched against different entries of the certificate, so an
    // address set as a host name would not match its IP entry.
    const int named = QHostAddress(bare).isNull() ? X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size())
                                                  : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    if (named != 1)
        return ChainVerdict::Unusable;
    if (X509_verify_cert(ctx.get()) == 1)
        return ChainVerdict::Trusted;
    const ChainVerdict verdict = verdictOf(X509_STORE_CTX_get_error(ctx.get()));
    // Verification can fail without recording an error; the code then reads X509_V_OK, which must
    // not turn into Trusted.
    return verdict == ChainVerdict::Trusted ? ChainVerdict::Unusable : verdict;
}

} // namespace lumivane
