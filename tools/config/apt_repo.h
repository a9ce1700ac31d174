#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// `lumivane-config repo`: a signed apt repository (flat layout) in one folder,
// made from the lumivane package and branded packages with Debian's
// apt-ftparchive and gpg, for desktops to install and upgrade from:
//   pool/<package>_<version>_<arch>.deb   the packages (branded ones private: they carry secrets)
//   Packages, Release, InRelease, Release.gpg
//   <name>.gpg                            the public key, for /etc/apt/keyrings/
//   <name>.sources                        the desktops' apt source (deb822, Signed-By)
// Everything is checked (the key, every package) before anything is written;
// the folder is built beside its place and swapped in whole.
namespace lumivane::configtool {

struct Streams;

struct RepoRequest {
    QStringList packages; // the .deb files
    QString outputFolder; // made, or replaced when it holds a repository made before
    QString key; // what gpg knows the signing key by: fingerprint, id or user id
    QString url; // where the desktops fetch the folder from
    std::optional<QString> keyPassphraseFile; // nullopt: the key has none, or gpg-agent holds it
    std::optional<QString> name; // nullopt: named after the first branded package
    std::optional<QString> group; // branded packages readable by this group (the web server's)
};

int repo(const RepoRequest &request, const Streams &io);

} // namespace lumivane::configtool
