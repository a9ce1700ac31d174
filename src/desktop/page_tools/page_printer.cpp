#include "desktop/page_tools/page_printer.h"

#include "core/diagnostic_log.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace lumivane {

PagePrinter::PagePrinter(QWebEngineView *view, QObject *parent) : QObject(parent), m_view(view)
{
    // A printer must outlive the engine's work on it, so it is only let go here.
    connect(view, &QWebEngineView::printFinished, this, [this](bool success) {
        m_printer.reset();
        emit finished(success);
    });
    connect(view->page(), &QWebEnginePage::pdfPrintingFinished, this, [this](const QString &path, bool success) {
        m_printer.reset();
        if (!success)
            DiagnosticLog::warning(QStringLiteral("printing to %1 failed").arg(path));
        emit finished(success);
    });
}

PagePrinter::~PagePrinter() = default;

void PagePrinter::askAndPrint()
{
    if (!m_view || m_printer)
        return;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), m_view->window());
    dialog.setWindowTitle(tr("Print"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    print(std::move(printer));
}

void PagePrinter::print(std::unique_ptr<QPrinter> printer)
{
    if (!m_view || m_printer)
        return;
    m_printer = std::move(printer);
    if (m_printer->outputFormat() == QPrinter::PdfFormat && !m_printer->outputFileName().isEmpty())
        m_view->page()->printToPdf(m_printer->outputFileName(), m_printer->pageLayout(), m_printer->pageRanges());
    else
        m_view->print(m_printer.get());
}

} // namespace lumivane
