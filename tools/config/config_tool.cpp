#include "config_tool.h"

#include "config/config_value.h"
#include "config/deployment_settings.h"
#include "config/env_encryption.h"
#include "config/env_parser.h"
#include "config/required_keys.h"
#include "core/error.h"
#include "core/wipe.h"
#include "tool_io.h"

#include <QFile>
#include <QStringList>

#include <exception>

#include <sys/stat.h>

namespace lumivane::configtool {
namespace {

QString inputName(const std::optional<QString> &input)
{
    return input ? *input : QStringLiteral("standard input");
}

Secret readInput(const std::optional<QString> &input, const Streams &io)
{
    return input ? readFile(*input) : readAll(io.in, inputName(input));
}

// KEY=VALUE text rather than a container: a sealed configuration is Base64
// fields joined by "." on one line, with "=" only as padding at a field's end.
bool looksLikePlainConfiguration(QByteArrayView bytes)
{
    const QByteArrayView text = bytes.trimmed();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=' && i + 1 < text.size() && text[i + 1] != '=' && text[i + 1] != '.')
            return true;
    }
    return false;
}

Secret decrypt(const Secret &passphrase, const Secret &container, const std::optional<QString> &input)
{
    try {
        return EnvEncryption(passphrase).decrypt(container.bytes());
    } catch (const Error &error) {
        if (looksLikePlainConfiguration(container.bytes()))
            throw Error(QStringLiteral("%1 holds plain KEY=VALUE text, not a sealed configuration: seal it first "
                                       "(lumivane-config seal)")
                            .arg(inputName(input)));
        // The library's messages describe the container's shape, never its content.
        const QString where = input ? QStringLiteral(" ") + *input : QString();
        throw Error(QStringLiteral("cannot decrypt%1: %2").arg(where, error.message()));
    }
}

// Keys given twice, found in the plaintext the way the application parses it.
QStringList duplicateKeys(const Secret &plaintext)
{
    QString text = QString::fromUtf8(plaintext.bytes());
    const QStringList problems = duplicateKeyProblems(text);
    wipe(text);
    return problems;
}

// Runs a command body, turning any failure into the single error line.
template <typename Body> int guarded(const Streams &io, Body body)
{
    try {
        return body();
    } catch (const Error &error) {
        reportLine(io, error.message());
    } catch (const std::exception &error) {
        reportLine(io, QStringLiteral("internal error: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    return Failure;
}

} // namespace

void reportLine(const Streams &io, const QString &message)
{
    QString line = QStringLiteral("lumivane-config: ") + message;
    // Exactly one line, whatever a system message contains.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line += QLatin1Char('\n');
    try {
        writeAll(io.err, line.toUtf8(), QStringLiteral("standard error"));
    } catch (const Error &) {
        // Nowhere left to report to.
    }
}

Secret readPassphrase(const std::optional<QString> &file, const Streams &io)
{
    if (!file) {
        Secret typed = readHiddenLine(io.in, io.err, QStringLiteral("Pass phrase: "));
        if (typed.empty())
            throw Error(QStringLiteral("the pass phrase typed on the terminal is empty"));
        return typed;
    }
    const bool fromInput = *file == QLatin1String("-");
    Secret phrase = fromInput ? readAll(io.in, QStringLiteral("standard input")) : readFile(*file);
    dropTrailingNewline(phrase);
    // Said, not refused: the deployer may share it on purpose, but usually it is a umask slip.
    struct stat status {};
    if (!fromInput && ::stat(QFile::encodeName(*file).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && (status.st_mode & (S_IRWXG | S_IRWXO)))
        reportLine(io, QStringLiteral("warning: the pass phrase file %1 is open to its group or others (mode %2): "
                                      "make it private (chmod 600)")
                           .arg(*file)
                           .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    if (phrase.empty())
        throw Error(
            QStringLiteral("the pass phrase in %1 is empty").arg(fromInput ? QStringLiteral("standard input") : *file));
    return phrase;
}

int seal(const Secret &passphrase, const std::optional<QString> &input, const std::optional<QString> &output,
         const Streams &io)
{
    return guarded(io, [&] {
        const Secret plaintext = readInput(input, io);
        // The application refuses a configuration that is not UTF-8; catch it here.
        if (!plaintext.bytes().isValidUtf8())
            throw Error(QStringLiteral("%1 is not valid UTF-8").arg(inputName(input)));
        // The application would take the later line silently; a slip is caught before it is sealed.
        if (const QStringList duplicates = duplicateKeys(plaintext); !duplicates.isEmpty()) {
            for (const QString &line : duplicates)
                reportLine(io, line);
            return Failure;
        }
        const QByteArray container = EnvEncryption(passphrase).encrypt(plaintext.bytes());
        if (output)
            replaceFile(*output, container);
        else
            writeAll(io.out, container, QStringLiteral("standard output"));
        return Success;
    });
}

int open(const Secret &passphrase, const std::optional<QString> &input, const Streams &io)
{
    return guarded(io, [&] {
        const Secret plaintext = decrypt(passphrase, readInput(input, io), input);
        writeAll(io.out, plaintext.bytes(), QStringLiteral("standard output"));
        return Success;
    });
}

int check(const Secret &passphrase, const std::optional<QString> &input, const std::optional<QString> &deployment,
          const Streams &io)
{
    return guarded(io, [&] {
        ConfigMap map;
        QStringList problems;
        if (deployment) {
            // The application's own reading: what it refuses, and the fields it would ignore.
            try {
                problems += DeploymentSettings::load(*deployment).unknownFields;
            } catch (const Error &error) {
                problems << error.message();
            }
        }
        {
            const Secret plaintext = decrypt(passphrase, readInput(input, io), input);
            problems += duplicateKeys(plaintext);
            QString text = QString::fromUtf8(plaintext.bytes());
            map = EnvParser(text).output();
            // The parser is gone, so `text` owns its characters again and can be wiped in place.
            wipe(text);
        }

        QString listing;
        for (const auto &[key, value] : map.entries())
            listing += QStringLiteral("%1: %2\n").arg(key, typeName(typeOf(value)));
        writeAll(io.out, listing.toUtf8(), QStringLiteral("standard output"));

        problems += requiredKeyProblems(map);
        for (const QString &problem : problems)
            reportLine(io, problem);
        return problems.isEmpty() ? Success : Failure;
    });
}

} // namespace lumivane::configtool
