#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QPrinter;
class QWebEngineView;

namespace lumivane {

// Prints the page shown in a view: the print dialog, then either a PDF file
// (written by the engine itself) or the chosen printer.
class PagePrinter : public QObject {
    Q_OBJECT
public:
    explicit PagePrinter(QWebEngineView *view, QObject *parent = nullptr);
    ~PagePrinter() override;

    // Asks with the print dialog, then prints; does nothing while a print runs.
    void askAndPrint();
    // Prints to a set-up printer; a PDF-format printer gets the engine's PDF in its output file.
    void print(std::unique_ptr<QPrinter> printer);

    // The file name the print dialog suggests for a PDF of a page titled
    // `title` ("Quarterly report.pdf"): characters no file name should have
    // become "_"; empty when the page has no title of its own.
    static QString pdfFileName(const QString &title);

signals:
    void finished(bool success);

private:
    QPointer<QWebEngineView> m_view;
    std::unique_ptr<QPrinter> m_printer;
};

} // namespace lumivane
