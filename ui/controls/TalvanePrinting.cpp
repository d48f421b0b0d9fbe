/*
 * Runs printing, page setup and preview for a window on one QPrinter, made when first needed and
 * kept in a shared job. Print opens a dialog and, once accepted, marks the job as printing and
 * calls the window's callback; the outcome comes back through Reported to Done and OnPrinted. A
 * print may outlast its window, so the destructor detaches the view from the window, and late
 * callbacks go through weak pointers that they check first.
 */
#include "ui/controls/TalvanePrinting.h"

#include "platform/Log.h"

#include <QDialog>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTimer>

namespace talvane::ui {

namespace {

// A printer let go by TJob::End(false) is never destroyed and stays in this count.
int printersAlive = 0;   // main thread only

class TCountedPrinter : public QPrinter {
public:
    TCountedPrinter() : QPrinter(QPrinter::HighResolution) { ++printersAlive; }
    ~TCountedPrinter() override { --printersAlive; }
};

} // namespace

struct TViewPrinter::TJob {
    TViewPrinter* owner = nullptr;   // null once the window has gone
    std::unique_ptr<QPrinter> printer;
    bool printing = false;
    QPointer<QWidget> view;          // the view that reports, when it prints later
    std::function<void()> cut;

    // The window has gone and the view has reported (or never will): nothing of the print
    // stays but what Qt may still paint into.
    void End(bool printerSafe)
    {
        printing = false;
        if (printerSafe)
            printer.reset();
        else
            (void)printer.release();
        // Deferred, as the view may be the one reporting at this moment.
        if (view)
            view->deleteLater();
    }
};

// Returned by reference, so the dialog can be replaced. open() does not block: the answer arrives
// later through finished.
TViewPrinter::TDialog& TViewPrinter::Dialog()
{
    static TDialog dialog = [](QWidget* parent, QPrinter& printer, std::function<void(bool)> answer) {
        auto* d = new QPrintDialog(&printer, parent);
        d->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(d, &QDialog::finished, d, [answer = std::move(answer)](int result) {
            answer(result == QDialog::Accepted);
        });
        d->open();
    };
    return dialog;
}

TViewPrinter::TViewPrinter(QWidget& owner, std::function<void(QPrinter&)> print, std::function<void(QPrinter&)> preview)
    : owner_(&owner)
    , print_(std::move(print))
    , preview_(std::move(preview))
    , job_(std::make_shared<TJob>())
    , self_(std::make_shared<TViewPrinter*>(this))
{
    // Two links back to this object: the job's owner for reports, self_ for dialog callbacks. The
    // destructor clears both.
    job_->owner = this;
}

TViewPrinter::~TViewPrinter()
{
    *self_ = nullptr;
    job_->owner = nullptr;
    // With no print running, or no view left to report, nothing needs to wait and the printer goes
    // now.
    if (!job_->printing || !job_->view) {
        job_->printing = false;
        job_->printer.reset();
        job_->cut = nullptr;
        return;
    }
    // Qt goes on painting into the printer until the view reports: both stay, out of the
    // window, which is about to delete its children.
    if (auto cut = std::move(job_->cut))
        cut();
    QWidget* view = job_->view;
    view->hide();
    view->setParent(nullptr);
    // Weak, so the timer does not keep the job alive. The view is the timer's context: if it is
    // deleted first, the timer never fires.
    std::weak_ptr<TJob> job = job_;
    QTimer::singleShot(kLeftBehindBound, view, [job] {
        auto left = job.lock();
        if (!left || !left->printing)
            return;
        platform::Log(platform::LogLevel::Warning, "print",
            "a closed window's view never reported its print: the view goes, its printer stays");
        left->End(false);
    });
}

int TViewPrinter::PrintersAlive() { return printersAlive; }

QPrinter& TViewPrinter::Printer()
{
    // Kept after use, so choices made in page setup carry over to the next print and preview.
    if (!job_->printer)
        job_->printer = std::make_unique<TCountedPrinter>();
    return *job_->printer;
}

bool TViewPrinter::Printing() const { return job_->printing; }

void TViewPrinter::Watch(QWidget& view, std::function<void()> cut)
{
    job_->view = &view;
    job_->cut = std::move(cut);
}

void TViewPrinter::Reported(const std::shared_ptr<TJob>& job, bool ok)
{
    // With the window gone, the report means painting is over and the printer can be freed. A
    // second report finds printing false and does nothing.
    if (job->owner)
        job->owner->Done(ok);
    else if (job->printing)
        job->End(true);
}

void TViewPrinter::Print(const QString& docName)
{
    if (job_->printing || !owner_)
        return;
    QPrinter& printer = Printer();
    printer.setDocName(docName);
    std::weak_ptr<TViewPrinter*> alive = self_;
    Dialog()(owner_.data(), printer, [alive](bool ok) {
        auto self = alive.lock();
        TViewPrinter* p = self ? *self : nullptr;
        // The dialog can be answered long after it opened, so the window and the running state are
        // checked again.
        if (!p || !ok || p->job_->printing || !p->owner_)
            return;
        // Set before the callback: a view that reports from inside print_ would otherwise be
        // ignored by Done.
        p->job_->printing = true;
        p->print_(p->Printer());
    });
}

void TViewPrinter::Done(bool ok)
{
    if (!job_->printing)
        return;
    // Cleared before OnPrinted, so its handler can start another print.
    job_->printing = false;
    if (OnPrinted)
        OnPrinted(ok);
}

void TViewPrinter::PageSetup()
{
    if (!owner_)
        return;
    auto* d = new QPageSetupDialog(&Printer(), owner_.data());
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
}

void TViewPrinter::Preview()
{
    if (!owner_ || !preview_)
        return;
    auto* d = new QPrintPreviewDialog(&Printer(), owner_.data());
    d->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<TViewPrinter*> alive = self_;
    // The preview asks again whenever it must redraw, so preview_ may run many times for one
    // dialog.
    QObject::connect(d, &QPrintPreviewDialog::paintRequested, d, [alive](QPrinter* printer) {
        auto self = alive.lock();
        if (self && *self && printer)
            (*self)->preview_(*printer);
    });
    d->open();
}

} // namespace talvane::ui
