#pragma once

// Pieces of the tests that press Restart on the key-failure screen of a real
// run on a (virtual) X display and look for the run that follows.

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include "wait.h"

#include <functional>

// The process holding the single-instance lock in `folder` (QLockFile writes its PID first), or 0.
inline qint64 lockHolder(const QString &folder)
{
    QFile lock(folder + QStringLiteral("/instance.lock"));
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readLine().trimmed().toLongLong();
}

inline QString xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The first visible window whose caption is exactly `caption`, waited for.
// xdotool gives up on an X error, as when another window (the start-up
// splash) goes while it looks, so it is asked again until it answers.
inline QString windowCaptioned(const QString &caption)
{
    QString found;
    waitUntil(
        [&] {
            found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), QLatin1Char('^') + caption + QLatin1Char('$')})
                        .section(QLatin1Char('\n'), 0, 0);
            return !found.isEmpty();
        },
        30000);
    return found;
}

// Presses Return in `window` (Restart is the default button there) until
// `ended` says the run is over.
inline bool pressReturnUntil(const QString &window, const std::function<bool()> &ended)
{
    return waitUntil(
        [&] {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            return ended();
        },
        30000);
}

// The key-part requests a reference service's journal holds.
inline QList<QJsonObject> keyPartRequests(const QJsonArray &journal)
{
    QList<QJsonObject> requests;
    for (const auto &entry : journal) {
        if (entry.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/key-part"))
            requests << entry.toObject();
    }
    return requests;
}
