#pragma once

#include "core/secret.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace lumivane::refservice {

struct ServiceSecrets {
    Secret authorization; // exact value of the Authorization header
    Secret serverKeyPart; // "sk", sent as is
    Secret appKeyPart;    // decimal text
};

// Reads {"authorization", "sk", "appKeyPart"} from a JSON file. Throws
// lumivane::Error naming the file and the field, never a value.
ServiceSecrets loadSecrets(const QString &path);

struct ServiceConfig {
    ServiceSecrets secrets;
    QString serviceHost = QStringLiteral("app.localhost");
    QString siteDir; // empty: every accepted page is generated
    qint64 windowSeconds = 300;
    QString keyPath = QStringLiteral("/key-part");
    // Misbehaviour of the key-part endpoint, for the app's error tests.
    std::optional<int> keyStatus;
    int keyDelayMs = 0;
    std::optional<QByteArray> keyBody;
    QString keyCharset;
    QString keyRedirect;
    // Send the answer one byte per this many milliseconds (0: all at once).
    int keyTrickleMs = 0;
    // Cut the connection after this many body bytes of a whole answer.
    std::optional<qint64> keyResetAfter;
    // Both set: serve HTTPS with this certificate and key (PEM files).
    QString tlsCertificate;
    QString tlsKey;
};

class Service {
public:
    explicit Service(ServiceConfig config);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Binds 127.0.0.1; port 0 picks a free one. Returns the port, or -1.
    int bind(int port);
    // Serves until stop(); false if the server could not run.
    bool run();
    bool isRunning() const;
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace lumivane::refservice
