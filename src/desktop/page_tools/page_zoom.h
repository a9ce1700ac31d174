#pragma once

#include <QString>

namespace lumivane {

// The zoom of the window's pages, in the steps desktop browsers use, kept in
// the user's preferences file so that it survives a restart.
class PageZoom {
public:
    // `preferencesFile` empty: the zoom starts at 100% and is not kept.
    explicit PageZoom(QString preferencesFile);

    double factor() const { return m_factor; }
    double zoomIn();
    double zoomOut();
    double reset();
    // Takes a zoom the page arrived at by itself (Ctrl+mouse wheel) as the
    // current one, so the next step starts from it; returns what is kept.
    double adopt(double factor);

private:
    double store(double factor);

    QString m_file;
    double m_factor = 1.0;
};

} // namespace lumivane
