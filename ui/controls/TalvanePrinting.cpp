#include "ui/controls/TalvanePrinting.h"

#include <QDialog>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace talvane::ui {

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
    , self_(std::make_shared<TViewPrinter*>(this))
{
}

TViewPrinter::~TViewPrinter() { *self_ = nullptr; }

QPrinter& TViewPrinter::Printer()
{
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer_;
}

void TViewPrinter::Print(const QString& docName)
{
    if (printing_ || !owner_)
        return;
    QPrinter& printer = Printer();
    printer.setDocName(docName);
    std::weak_ptr<TViewPrinter*> alive = self_;
    Dialog()(owner_.data(), printer, [alive](bool ok) {
        auto self = alive.lock();
        TViewPrinter* p = self ? *self : nullptr;
        if (!p || !ok || p->printing_ || !p->owner_)
            return;
        p->printing_ = true;
        p->print_(*p->printer_);
    });
}

void TViewPrinter::Done(bool ok)
{
    if (!printing_)
        return;
    printing_ = false;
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
    QObject::connect(d, &QPrintPreviewDialog::paintRequested, d, [alive](QPrinter* printer) {
        auto self = alive.lock();
        if (self && *self && printer)
            (*self)->preview_(*printer);
    });
    d->open();
}

} // namespace talvane::ui
