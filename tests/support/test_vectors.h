#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

// The independent known-answer vectors, kept in the repository (tests/data).
// A missing or broken file ends the test binary with a message naming it:
// tables built from it would otherwise be empty and pass on nothing.
inline QJsonObject loadTestVectors()
{
    const char *path = LUMIVANE_TESTDATA_DIR "/vectors.json";
    QFile file(QString::fromUtf8(path));
    QJsonParseError error{};
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    if (!document.isObject()) {
        std::fprintf(stderr, "test data file missing or unreadable: %s\n", path);
        std::abort();
    }
    return document.object();
}
