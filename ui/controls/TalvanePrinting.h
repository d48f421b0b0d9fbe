// Printing a window's view: the print dialog answers later (the one loop goes on), then the
// view prints into the window's own printer, kept between prints with its page set up. One
// print at a time: a print asked for while one runs is not started. The view may print at
// once or report later through Done(). Main thread only.
//
// A view that prints after the call returns (a web view) paints into the printer from a
// thread of Qt's own until it reports; printer and view must live until then. A window that
// goes while such a print runs therefore leaves both behind: the view is taken out of the
// window and hidden, and both go once the view reports. A view that never reports goes after
// kLeftBehindBound; its printer is then kept, as Qt may still be painting into it.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QPrinter;

namespace talvane::ui {

class TViewPrinter {
public:
    using TDialog = std::function<void(QWidget* parent, QPrinter& printer, std::function<void(bool ok)> answer)>;
    // The print dialog every window asks; tests put a PDF file in its place.
    static TDialog& Dialog();

    static constexpr std::chrono::milliseconds kLeftBehindBound = std::chrono::minutes(10);

    // print starts printing the view into the printer; the print ends with Done(). preview,
    // when given, paints the view at once (print preview needs that).
    TViewPrinter(QWidget& owner, std::function<void(QPrinter&)> print, std::function<void(QPrinter&)> preview = {});
    ~TViewPrinter();
    TViewPrinter(const TViewPrinter&) = delete;
    TViewPrinter& operator=(const TViewPrinter&) = delete;

    // The view prints after print returns and reports through its signal finished (in place
    // of Done()). cut, run when the window goes mid-print, drops the view's ties to the
    // window before the view is left behind.
    template <class View, class Finished>
    void PrintsLater(View& view, Finished finished, std::function<void()> cut = {})
    {
        // The view owns this connection, so the print's state lives as long as the view.
        QObject::connect(&view, finished, &view, [job = job_](bool ok) { Reported(job, ok); });
        Watch(view, std::move(cut));
    }

    void Print(const QString& docName);
    void PageSetup();
    void Preview();
    // The view's print ended.
    void Done(bool ok);
    bool Printing() const;
    // Hears whether each print's pages went out.
    std::function<void(bool ok)> OnPrinted;
    QPrinter& Printer();   // made at first use

    // Printers made here and not yet freed (those left behind by a window included).
    static int PrintersAlive();

private:
    struct TJob;
    static void Reported(const std::shared_ptr<TJob>& job, bool ok);
    void Watch(QWidget& view, std::function<void()> cut);

    QPointer<QWidget> owner_;
    std::function<void(QPrinter&)> print_, preview_;
    // The printer and the print under way; shared with the view's report, so it can outlive
    // this object.
    std::shared_ptr<TJob> job_;
    // The dialog's answer may come after this printer is gone.
    std::shared_ptr<TViewPrinter*> self_;
};

} // namespace talvane::ui
