#include "desktop/page_tools/page_zoom.h"

#include "core/private_files.h"

#include <QSettings>

#include <algorithm>
#include <array>
#include <cmath>

namespace lumivane {
namespace {

constexpr std::array kSteps{0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};
const QString kKey = QStringLiteral("page/zoomFactor");

} // namespace

PageZoom::PageZoom(QString preferencesFile) : m_file(std::move(preferencesFile))
{
    if (m_file.isEmpty())
        return;
    bool ok = false;
    const double stored = QSettings(m_file, QSettings::IniFormat).value(kKey).toDouble(&ok);
    // A hand-edited value outside the steps' range is ignored, not obeyed.
    if (ok && stored >= kSteps.front() && stored <= kSteps.back())
        m_factor = stored;
}

double PageZoom::zoomIn()
{
    for (double step : kSteps) {
        if (step > m_factor + 0.001)
            return store(step);
    }
    return m_factor;
}

double PageZoom::zoomOut()
{
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it) {
        if (*it < m_factor - 0.001)
            return store(*it);
    }
    return m_factor;
}

double PageZoom::reset()
{
    return store(1.0);
}

double PageZoom::adopt(double factor)
{
    // The engine steps the wheel by 0.1 in floating point: 1.2000000000000002 is 1.2.
    const double rounded = std::round(std::clamp(factor, kSteps.front(), kSteps.back()) * 100.0) / 100.0;
    return store(rounded);
}

double PageZoom::store(double factor)
{
    m_factor = factor;
    if (!m_file.isEmpty()) {
        // QSettings keeps the mode of the file it replaces.
        makePrivateFile(m_file);
        QSettings settings(m_file, QSettings::IniFormat);
        settings.setValue(kKey, factor);
        settings.sync();
    }
    return m_factor;
}

} // namespace lumivane
