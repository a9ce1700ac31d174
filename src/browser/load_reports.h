#pragma once

#include <QByteArray>
#include <QString>

class QWebEngineLoadingInfo;

namespace lumivane {

// The console line for a page that failed or answered with an HTTP error, or
// empty when the load went well. `method` is the method of the main-frame
// request when `info` is about it.
QString loadProblemLine(const QWebEngineLoadingInfo &info, const QByteArray &method);

} // namespace lumivane
