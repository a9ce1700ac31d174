// Writes the fuzz targets' seed inputs into OUTDIR/<target>/: the known-answer test
// vectors' containers and plaintexts, containers sealed here under the fuzzing
// pass phrase (so decryption succeeds), and a few addresses.
//
// Usage: fuzz_seeds VECTORS_JSON OUTDIR
#include "config/env_encryption.h"
#include "core/crypto.h"
#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace lumivane;

namespace {

bool g_failed = false;

void write(const QString &outDir, const char *target, const QString &name, const QByteArray &bytes)
{
    const QString dir = outDir + QLatin1Char('/') + QLatin1String(target);
    QFile file(dir + QLatin1Char('/') + name);
    if (!QDir().mkpath(dir) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(file.fileName()));
        g_failed = true;
    }
}

// Flags byte (see fuzz_navigation.cpp) and address.
const struct {
    char flags;
    const char *address;
} kAddresses[] = {
    {0x0c, "https://app.svc.example/p"},
    {0x0c, "https://app.svc.example/p?a=1&token=old"},
    {0x0c, "https://app.svc.example/p?token=x&timestamp=1"},
    {0x05, "https://app.svc.example/out?action=logout"},
    {0x1c, "https://www.youtube.com/watch?v=1"},
    {0x00, "https://www.youtube.com/embed/abc"},
    {0x1d, "https://other.example/x"},
    {0x00, "https://maps.example/frame"},
    {0x08, "about:blank"},
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds VECTORS_JSON OUTDIR\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    QFile vectorsFile(QString::fromLocal8Bit(argv[1]));
    if (!vectorsFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fuzz_seeds: cannot read %s\n", argv[1]);
        return 1;
    }
    const QJsonArray containers =
        QJsonDocument::fromJson(vectorsFile.readAll()).object().value(QStringLiteral("containers")).toArray();
    if (containers.isEmpty()) {
        std::fprintf(stderr, "fuzz_seeds: no containers in %s\n", argv[1]);
        return 1;
    }

    const EnvEncryption encryption{Secret(fuzz::kPassphrase)};
    QList<QByteArray> plaintexts{QByteArray(), QByteArrayLiteral("A=1\n# note\nB = two \nC=1.5e3\nD=true\n")};
    for (qsizetype i = 0; i < containers.size(); ++i) {
        const QJsonObject vector = containers[i].toObject();
        write(outDir, "fuzz_env_decrypt", QStringLiteral("vector-%1").arg(i),
              vector.value(QStringLiteral("container")).toString().toUtf8());
        if (vector.value(QStringLiteral("ok")).toBool())
            plaintexts << vector.value(QStringLiteral("plaintext")).toString().toUtf8();
    }
    for (qsizetype i = 0; i < plaintexts.size(); ++i) {
        write(outDir, "fuzz_env_decrypt", QStringLiteral("sealed-%1").arg(i), encryption.encrypt(plaintexts[i]));
        write(outDir, "fuzz_env_parser", QStringLiteral("plain-%1").arg(i), plaintexts[i]);
    }
    for (std::size_t i = 0; i < std::size(kAddresses); ++i) {
        const QByteArray address(kAddresses[i].address);
        write(outDir, "fuzz_navigation", QStringLiteral("address-%1").arg(i), kAddresses[i].flags + address);
        write(outDir, "fuzz_signing", QStringLiteral("address-%1").arg(i), '\0' + address);
    }
    // Header values for the gate's /verify: signed now, stale, for login, broken.
    const auto signedQuery = [](qint64 stamp) {
        const QByteArray text = QByteArray::number(stamp);
        return "token=" + crypto::hmacSha256(QByteArrayView(fuzz::kSessionKey), text).toBase64().toPercentEncoding()
            + "&timestamp=" + text;
    };
    const QByteArray uris[] = {
        "/home?" + signedQuery(fuzz::kNow),
        "/a/b?x=1&" + signedQuery(fuzz::kNow - 1000) + "#top",
        "https://svc.example/p?" + signedQuery(fuzz::kNow - 400'000),
        "/login?action=login",
        "/admin?x=%26action%3Dlogin&token=%zz&timestamp=+1",
        "/p?token=a&token=b&timestamp=1&timestamp=2",
    };
    for (std::size_t i = 0; i < std::size(uris); ++i)
        write(outDir, "fuzz_verify", QStringLiteral("uri-%1").arg(i), uris[i]);

    // Raw bytes on a connection to the gate.
    const QByteArray head = "GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI: ";
    const QByteArray requests[] = {
        head + "/login?action=login\r\n\r\n",
        head + "/home?" + signedQuery(fuzz::kNow) + "\r\n\r\n" + head + "/login?action=log%69n\r\n\r\n",
        head + "/p\r\nHost: other\r\n\r\n",
        head + "/p\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        head + "/p\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
        "GET /metrics HTTP/1.0\n\n",
        "GET /keypart HTTP/1.1\r\nHost: g\r\nAuthorization: x\r\nX-Real-IP: 192.0.2.1\r\n\r\n",
        "POST /verify HTTP/1.1\r\nHost: g\r\nContent-Length: 4\r\n\r\nbody",
    };
    for (std::size_t i = 0; i < std::size(requests); ++i)
        write(outDir, "fuzz_gate_http", QStringLiteral("request-%1").arg(i), requests[i]);
    return g_failed ? 1 : 0;
}
