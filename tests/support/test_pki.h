#pragma once

// Certificate authorities and server certificates made for a test with
// Debian's openssl command.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestPki {
public:
    struct Issued {
        QString certificate; // PEM, the server's certificate then its CA's
        QString key;
    };

    // `names` become the subject alternative names ("DNS:app.localhost", "IP:127.0.0.1").
    // An expired certificate ended a year ago.
    // `usage` is the extended key usage: serverAuth, or clientAuth for a user's certificate.
    Issued issue(const QString &caName, const QString &leaf, const QStringList &names, bool expired = false,
                 const QString &usage = QStringLiteral("serverAuth"))
    {
        const QString ca = makeCa(caName);
        const QString base = m_dir.filePath(leaf);
        Issued issued{base + QStringLiteral(".chain.pem"), base + QStringLiteral(".key")};
        const QString csr = base + QStringLiteral(".csr");
        run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), issued.key, QStringLiteral("-out"), csr, QStringLiteral("-subj"),
             QStringLiteral("/CN=") + leaf, QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + names.join(u',')});
        const QString config = base + QStringLiteral(".cnf");
        write(config, "[ca]\ndefault_ca=t\n[t]\ndatabase=" + (base + QStringLiteral(".index")).toUtf8()
                          + "\nnew_certs_dir=" + m_dir.path().toUtf8() + "\nserial=" + (base + QStringLiteral(".serial")).toUtf8()
                          + "\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\nunique_subject=no\n"
                            "x509_extensions=x\n[p]\ncommonName=supplied\n"
                            "[x]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=" + usage.toUtf8() + "\n");
        write(base + QStringLiteral(".index"), "");
        write(base + QStringLiteral(".serial"), QByteArray::number(++m_serial, 16).rightJustified(8, '0'));
        const QString leafPem = base + QStringLiteral(".pem");
        QStringList arguments{QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                              QStringLiteral("-config"), config, QStringLiteral("-cert"), ca + QStringLiteral(".pem"),
                              QStringLiteral("-keyfile"), ca + QStringLiteral(".key"), QStringLiteral("-in"), csr,
                              QStringLiteral("-out"), leafPem};
        if (expired)
            arguments << QStringLiteral("-startdate") << QStringLiteral("20240101000000Z") << QStringLiteral("-enddate")
                      << QStringLiteral("20250101000000Z");
        else
            arguments << QStringLiteral("-days") << QStringLiteral("30");
        run(arguments);
        write(issued.certificate, read(leafPem) + read(ca + QStringLiteral(".pem")));
        return issued;
    }

    // A new folder inside the PKI's own.
    QString folder(const QString &name) const { return m_dir.filePath(name); }
    QString caCertificate(const QString &caName) { return makeCa(caName) + QStringLiteral(".pem"); }
    QString errors() const { return m_errors; }

private:
    QString makeCa(const QString &name)
    {
        const QString base = m_dir.filePath(QStringLiteral("ca-") + name);
        if (!QFile::exists(base + QStringLiteral(".pem")))
            run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), base + QStringLiteral(".key"), QStringLiteral("-out"), base + QStringLiteral(".pem"),
                 QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
        return base;
    }

    void run(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        openssl.waitForFinished(30000);
        if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
            m_errors += arguments.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(openssl.readAll());
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QTemporaryDir m_dir;
    int m_serial = 0;
    QString m_errors;
};
