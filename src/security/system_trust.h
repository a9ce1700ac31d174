#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace lumivane {

// What the system's CA store says of a server's certificate chain.
enum class ChainVerdict {
    Trusted,
    Expired,          // out of its validity period (or one in its chain is)
    WrongName,        // valid, but made out for another host
    UnknownAuthority, // no CA in the store vouches for it
    Unusable,         // anything else: a broken chain, a wrong purpose, an empty chain
};

// Verifies `derChain` (the server's certificate first, DER) for `host` (a
// name or an IP address) as a TLS server, against the system store that
// `update-ca-certificates` manages, read from the folders Qt Network's own
// connections read it from.
ChainVerdict verifyWithSystemStore(const QList<QByteArray> &derChain, const QString &host);

} // namespace lumivane
