#include "config_tool.h"

#include "config/config_value.h"
#include "config/env_encryption.h"
#include "config/env_parser.h"
#include "config/required_keys.h"
#include "core/error.h"
#include "core/wipe.h"
#include "tool_io.h"

#include <QStringList>

#include <exception>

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

Secret decrypt(const Secret &passphrase, const Secret &container, const std::optional<QString> &input)
{
    try {
        return EnvEncryption(passphrase).decrypt(container.bytes());
    } catch (const Error &error) {
        // The library's messages describe the container's shape, never its content.
        const QString where = input ? QStringLiteral(" ") + *input : QString();
        throw Error(QStringLiteral("cannot decrypt%1: %2").arg(where, error.message()));
    }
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

int check(const Secret &passphrase, const std::optional<QString> &input, const Streams &io)
{
    return guarded(io, [&] {
        ConfigMap map;
        {
            const Secret plaintext = decrypt(passphrase, readInput(input, io), input);
            QString text = QString::fromUtf8(plaintext.bytes());
            map = EnvParser(text).output();
            // The parser is gone, so `text` owns its characters again and can be wiped in place.
            wipe(text);
        }

        QString listing;
        for (const auto &[key, value] : map.entries())
            listing += QStringLiteral("%1: %2\n").arg(key, typeName(typeOf(value)));
        writeAll(io.out, listing.toUtf8(), QStringLiteral("standard output"));

        const QStringList problems = requiredKeyProblems(map);
        for (const QString &problem : problems)
            reportLine(io, problem);
        return problems.isEmpty() ? Success : Failure;
    });
}

} // namespace lumivane::configtool
