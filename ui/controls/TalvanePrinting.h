// Printing a window's view: the print dialog answers later (the one loop goes on), then the
// view prints into the window's own printer, kept between prints with its page set up. One
// print at a time: a print asked for while one runs is not started. The view may print at
// once or report later through Done(). Main thread only.
#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QPrinter;

namespace talvane::ui {

class TViewPrinter {
public:
    using TDialog = std::function<void(QWidget* parent, QPrinter& printer, std::function<void(bool ok)> answer)>;
    // The print dialog every window asks; tests put a PDF file in its place.
    static TDialog& Dialog();

    // print starts printing the view into the printer; the print ends with Done(). preview,
    // when given, paints the view at once (print preview needs that).
    TViewPrinter(QWidget& owner, std::function<void(QPrinter&)> print, std::function<void(QPrinter&)> preview = {});
    ~TViewPrinter();
    TViewPrinter(const TViewPrinter&) = delete;
    TViewPrinter& operator=(const TViewPrinter&) = delete;

    void Print(const QString& docName);
    void PageSetup();
    void Preview();
    // The view's print ended.
    void Done(bool ok);
    bool Printing() const { return printing_; }
    // Hears whether each print's pages went out.
    std::function<void(bool ok)> OnPrinted;
    QPrinter& Printer();   // made at first use

private:
    QPointer<QWidget> owner_;
    std::function<void(QPrinter&)> print_, preview_;
    std::unique_ptr<QPrinter> printer_;
    bool printing_ = false;
    // The dialog's answer may come after this printer is gone.
    std::shared_ptr<TViewPrinter*> self_;
};

} // namespace talvane::ui
