#pragma once

// A test system store: this process (only) gets a mount namespace of its own
// in which /etc/ssl/certs is an empty folder the test fills, so the key-part
// request (Qt Network reads that folder) and OpenSSL's default paths (which
// lead there) meet the test's CA as they would meet one added with
// update-ca-certificates. Qt 6.4's TLS ignores SSL_CERT_DIR and
// SSL_CERT_FILE, so the variables cannot stand in for the store. Needs root.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <sched.h>
#include <sys/mount.h>

// What a machine without a private mount namespace (an unprivileged container,
// a chroot whose "/" is no mount point) is told when a test skips for it.
inline const char *const kNoPrivateMounts = "no private mount namespace (not root, or \"/\" is no mount point)";

// Whether such a machine must fail these tests rather than skip them: CI sets
// LUMIVANE_REQUIRE_PRIVATE_MOUNTS, since it can give one.
inline bool privateMountsRequired()
{
    return !qEnvironmentVariableIsEmpty("LUMIVANE_REQUIRE_PRIVATE_MOUNTS");
}

// Call while the process has one thread (a static initializer): a mount
// namespace cannot be entered by a process with threads.
inline bool enterPrivateMounts()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Puts `folder` over /etc/ssl/certs with `caCertificate` in it, hashed as
// update-ca-certificates leaves it; empty on success, else what went wrong.
inline QString useAsSystemStore(const QString &folder, const QString &caCertificate)
{
    QDir().mkpath(folder);
    QFile::copy(caCertificate, folder + QStringLiteral("/test-ca.pem"));
    QProcess rehash;
    rehash.start(QStringLiteral("openssl"), {QStringLiteral("rehash"), folder});
    rehash.waitForFinished(10000);
    if (mount(QFile::encodeName(folder).constData(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
        return QStringLiteral("cannot mount the test store over /etc/ssl/certs (root and a private mount namespace are needed)");
    return QDir(QStringLiteral("/etc/ssl/certs")).exists(QStringLiteral("test-ca.pem")) ? QString()
                                                                                        : QStringLiteral("the test store is not in place");
}
