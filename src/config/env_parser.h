#pragma once

#include "config/config_value.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace lumivane {

// Parses KEY=VALUE lines. A value is classified, first match wins, as:
//   integer: an optional "+" or "-" and decimal digits that fit in 64 bits;
//   real:    an optional sign, decimal digits with an optional fraction
//            ("1.5", "1.", ".5") and an optional exponent ("1e9", "2.5E-3"),
//            finite in a double;
//   boolean: exactly "true" or "false";
//   text:    anything else, verbatim after trimming (hexadecimal, "inf",
//            "nan" and other words stay text; quotes are kept).
// Lines whose trimmed form starts with "#" are comments; lines without "="
// are skipped.
// Name fixed by the service's contract (docs/deviations.md).
class EnvParser {
public:
    explicit EnvParser(QString text) : m_text(std::move(text)) {}
    ConfigMap output() const;

private:
    QString m_text;
};

// One line per key given again after its first line ("duplicate key K on line
// 5 (first on line 2; the later line wins)"), naming keys and line numbers,
// never values. Lines are counted in the text as given, from 1, so a deployer
// finds them in the file; keys are found exactly as EnvParser finds them.
QStringList duplicateKeyProblems(QStringView text);

} // namespace lumivane
