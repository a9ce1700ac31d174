/*
 * Prints a view's page by one of two engine routes and reports the end through finished().
 * askAndPrint() lets the user set up a QPrinter and hands it to print(), which picks the route.
 * m_printer holds that printer during the work and doubles as the busy flag, until a completion
 * signal resets it.
 */
#include "desktop/page_tools/page_printer.h"

#include "browser/page_caption.h"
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
        // Reset before the signal, so a receiver of finished() can start the next print at once.
        m_printer.reset();
        emit finished(success);
    });
    // The PDF route reports on the page, not the view, so this binds to the page the view holds at
    // construction.
    connect(view->page(), &QWebEnginePage::pdfPrintingFinished, this, [this](const QString &path, bool success) {
        m_printer.reset();
        if (!success)
            DiagnosticLog::warning(QStringLiteral("printing to %1 failed").arg(path));
        emit finished(success);
    });
}

PagePrinter::~PagePrinter() = default;

QString PagePrinter::pdfFileName(const QString &title)
{
    constexpr qsizetype kMostCharacters = 100;
    QString name;
    for (const QChar c : title) {
        // Tested before the control characters, since a tab is both: "a\tb" becomes "a b", not
        // "a_b".
        if (c.isSpace()) {
            name += QLatin1Char(' ');
            continue;
        }
        const bool unfit = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                           || QStringView(u"/\\:*?\"<>|").contains(c);
        name += unfit ? QLatin1Char('_') : c;
    }
    name = name.simplified();
    // No hidden file, no name cut inside a character.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // Sizes count UTF-16 units: if the 100th is the first half of a pair, 99 are kept.
    if (name.size() > kMostCharacters)
        name.truncate(name.at(kMostCharacters - 1).isHighSurrogate() ? kMostCharacters - 1 : kMostCharacters);
    // Comes after the cut, which may itself leave a space or dot at the end.
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    // A title of only dots is empty by now and gives no name, rather than a bare ".pdf".
    return name.isEmpty() ? QString() : name + QStringLiteral(".pdf");
}

void PagePrinter::askAndPrint()
{
    if (!m_view || m_printer)
        return;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // Qt's dialog names the PDF file after the document, as Chromium names it after the page.
    printer->setDocName(pdfFileName(pageOwnTitle(m_view->page()->title(), m_view->page()->url())));
    QPrintDialog dialog(printer.get(), m_view->window());
    dialog.setWindowTitle(tr("Print"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    print(std::move(printer));
}

void PagePrinter::print(std::unique_ptr<QPrinter> printer)
{
    // Checked again because the dialog runs its own event loop, during which the view can go or
    // another print can start.
    if (!m_view || m_printer)
        return;
    m_printer = std::move(printer);
    if (m_printer->outputFormat() == QPrinter::PdfFormat && !m_printer->outputFileName().isEmpty())
        m_view->page()->printToPdf(m_printer->outputFileName(), m_printer->pageLayout(), m_printer->pageRanges());
    else
        m_view->print(m_printer.get());
}

} // namespace lumivane
