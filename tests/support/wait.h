#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>

// Waits until `done` holds or `timeoutMs` ran out, and tells whether it holds.
//
// With an application on this thread it runs the event loop meanwhile and
// never sleeps: unlike QTest::qWaitFor, which sleeps between its polls, it
// does not starve the engine's own work on this thread. Without one (plain
// GoogleTest binaries, or a worker thread) no event would arrive anyway, and
// what is polled is another process or thread: it checks again every few
// milliseconds.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 15000)
{
    if (done())
        return true;
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QThread::msleep(5);
        if (done())
            return true;
    }
    return false;
}
