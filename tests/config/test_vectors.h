#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The independent known-answer vectors shared by the test suites.
inline QJsonObject loadTestVectors()
{
    QFile file(QStringLiteral(LUMIVANE_TESTDATA_DIR "/vectors.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
