#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace lumivane {

// The user's answers to sites' permission requests, per origin and capability
// ("notifications", "camera", ...), kept in a small JSON file in the user data
// folder. Every answer is written at once, atomically: a crash never leaves half
// a file. A file that cannot be read as answers is set aside (renamed with
// ".corrupt") with one warning line, and the store starts empty.
class PermissionStore {
public:
    explicit PermissionStore(QString path);

    struct Entry {
        QString origin;
        QString capability;
        bool allowed = false;
    };

    std::optional<bool> answer(const QString &origin, const QString &capability) const;
    // Every remembered answer, by origin and then capability.
    QList<Entry> entries() const;
    // Raises Error when the file cannot be written; the answer still holds for this run.
    void remember(const QString &origin, const QString &capability, bool allowed);
    // Forgets one origin's answers, or every answer when `origin` is empty.
    void forget(const QString &origin = QString());
    // Forgets one answer: the site is asked again next time.
    void forget(const QString &origin, const QString &capability);

    const QString &path() const { return m_path; }
    // Why the file was not used, empty when it was (or did not exist).
    const QString &problem() const { return m_problem; }

private:
    void load();
    void save() const;

    QString m_path;
    QString m_problem;
    QHash<QString, QHash<QString, bool>> m_answers;
};

} // namespace lumivane
