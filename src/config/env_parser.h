#pragma once

#include "config/config_value.h"

#include <QString>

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
class EnvParser {
public:
    explicit EnvParser(QString text) : m_text(std::move(text)) {}
    ConfigMap output() const;

private:
    QString m_text;
};

} // namespace lumivane
