/*
 * Keeps allow/deny answers in a nested hash, origin to capability to bool, and mirrors it in a
 * JSON file. The constructor reads the file once; lookups and listings then work from memory
 * alone. Each change alters the hash first and then has save() rewrite the whole file, so a failed
 * write raises an error but leaves the change in memory. Loading is all or nothing: one bad value
 * rejects the whole file.
 */
#include "policy/permission_store.h"

#include "core/diagnostic_log.h"
#include "core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace lumivane {
namespace {

// Answers for a handful of sites; anything this large is not ours.
constexpr qint64 kMaxFileSize = 1024 * 1024;

// Returns an empty string on success, otherwise the second half of a sentence that load()
// completes after the path, such as "is larger than 1 MiB". `answers` is filled along the way, so
// after a failure it may hold the entries read before the bad one.
QString readProblem(const QString &path, QHash<QString, QHash<QString, bool>> &answers)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read (%1)").arg(file.errorString());
    // Checked before readAll(), so an oversized file is never pulled into memory. Exactly 1048576
    // bytes still passes.
    if (file.size() > kMaxFileSize)
        return QStringLiteral("is larger than 1 MiB");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("is not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset);
    const QJsonValue origins = document.object().value(QStringLiteral("origins"));
    if (!document.isObject() || !origins.isObject())
        return QStringLiteral("has no \"origins\" object");
    const QJsonObject byOrigin = origins.toObject();
    for (auto origin = byOrigin.begin(); origin != byOrigin.end(); ++origin) {
        if (!origin.value().isObject())
            return QStringLiteral("has answers for %1 that are not an object").arg(origin.key());
        const QJsonObject byCapability = origin.value().toObject();
        for (auto capability = byCapability.begin(); capability != byCapability.end(); ++capability) {
            // toString() gives an empty string for anything but a JSON string, so true, 1 or null
            // is refused here as well.
            const QString value = capability.value().toString();
            if (value != QLatin1String("allow") && value != QLatin1String("deny"))
                return QStringLiteral("has an answer for %1 that is neither \"allow\" nor \"deny\"").arg(origin.key());
            answers[origin.key()][capability.key()] = value == QLatin1String("allow");
        }
    }
    return QString();
}

} // namespace

PermissionStore::PermissionStore(QString path) : m_path(std::move(path))
{
    load();
}

void PermissionStore::load()
{
    // A missing file is the normal first run: no warning, no problem text.
    if (!QFileInfo::exists(m_path))
        return;
    const QString problem = readProblem(m_path, m_answers);
    if (problem.isEmpty())
        return;
    // Drops what readProblem() stored before it met the fault.
    m_answers.clear();
    // Kept aside, not overwritten by the next answer: the user may want it back.
    const QString aside = m_path + QStringLiteral(".corrupt");
    // QFile::rename() does not replace an existing file, so an earlier copy has to go first; only
    // the latest one is kept.
    QFile::remove(aside);
    const bool moved = QFile::rename(m_path, aside);
    m_problem = QStringLiteral("the saved permission answers %1 %2; they are ignored%3")
                    .arg(m_path, problem, moved ? QStringLiteral(" (kept as %1)").arg(aside) : QString());
    DiagnosticLog::warning(m_problem);
}

// No value means the question was never answered, which differs from a stored false, a denial.
std::optional<bool> PermissionStore::answer(const QString &origin, const QString &capability) const
{
    const auto byOrigin = m_answers.constFind(origin);
    if (byOrigin == m_answers.constEnd())
        return std::nullopt;
    const auto found = byOrigin->constFind(capability);
    if (found == byOrigin->constEnd())
        return std::nullopt;
    return *found;
}

QList<PermissionStore::Entry> PermissionStore::entries() const
{
    QList<Entry> all;
    for (auto origin = m_answers.constBegin(); origin != m_answers.constEnd(); ++origin) {
        for (auto capability = origin->constBegin(); capability != origin->constEnd(); ++capability)
            all.append({origin.key(), capability.key(), *capability});
    }
    // QHash iterates in no dependable order; sorting gives callers the same list for the same
    // answers.
    std::sort(all.begin(), all.end(), [](const Entry &a, const Entry &b) {
        return a.origin != b.origin ? a.origin < b.origin : a.capability < b.capability;
    });
    return all;
}

void PermissionStore::remember(const QString &origin, const QString &capability, bool allowed)
{
    m_answers[origin][capability] = allowed;
    save();
}

void PermissionStore::forget(const QString &origin)
{
    if (origin.isEmpty())
        m_answers.clear();
    else
        m_answers.remove(origin);
    save();
}

void PermissionStore::forget(const QString &origin, const QString &capability)
{
    // find() instead of operator[], which would insert an empty origin. An unknown pair returns
    // without touching the file.
    const auto byOrigin = m_answers.find(origin);
    if (byOrigin == m_answers.end() || !byOrigin->remove(capability))
        return;
    // An origin left without answers goes too, so that save() writes no empty object for it.
    if (byOrigin->isEmpty())
        m_answers.erase(byOrigin);
    save();
}

void PermissionStore::save() const
{
    QJsonObject origins;
    for (auto origin = m_answers.constBegin(); origin != m_answers.constEnd(); ++origin) {
        QJsonObject byCapability;
        for (auto capability = origin->constBegin(); capability != origin->constEnd(); ++capability)
            byCapability.insert(capability.key(), *capability ? QStringLiteral("allow") : QStringLiteral("deny"));
        origins.insert(origin.key(), byCapability);
    }
    const QJsonObject root{{QStringLiteral("version"), 1}, {QStringLiteral("origins"), origins}};
    // The result needs no check: without the folder, open() below fails and raises the error.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Writes go to a temporary file that replaces the old one only in commit(). If an earlier step
    // fails, the exception destroys `file` uncommitted and the previous answers stay on disk.
    QSaveFile file(m_path);
    // The new file would get the umask's mode, an existing one keeps its own: both become the user's alone.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QJsonDocument(root).toJson()) < 0 || !file.commit())
        throw Error(QStringLiteral("cannot save the permission answers to %1: %2").arg(m_path, file.errorString()));
}

} // namespace lumivane
