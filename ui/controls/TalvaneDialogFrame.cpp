/*
 * Builds the parts of a small fixed-size dialog on a skinned form: client panel, labels, buttons,
 * grid rows and the closing button row. Each helper returns or fills a Qt object for the caller to
 * place, and FixDialogClientSize turns the inner size into the form's outer one.
 */
#include "ui/controls/TalvaneDialogFrame.h"

#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneSkinFrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

namespace talvane::ui {

QWidget* AddDialogClient(TTalvaneSkinForm& form)
{
    auto* client = new QWidget(&form);
    form.PlaceClientPanel(client);
    return client;
}

QLabel* DialogLabel(QWidget* parent, const char* name, const QString& caption)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

TTalvaneButton* DialogButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new TTalvaneButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(75, 21);
    return button;
}

void AddDialogFieldRow(QGridLayout& grid, int row, QLabel* label, QWidget* field, QWidget* side)
{
    grid.addWidget(label, row, 0);
    if (side) {
        grid.addWidget(field, row, 1);
        grid.addWidget(side, row, 2);
    } else {
        grid.addWidget(field, row, 1, 1, 2);
    }
}

QHBoxLayout* DialogOkCancelRow(TTalvaneSkinForm& form, TTalvaneButton* ok, TTalvaneButton* cancel)
{
    auto* row = new QHBoxLayout();
    // The stretch comes first and takes the spare width, which pushes both buttons to the right.
    row->addStretch(1);
    ok->setDefault(true);
    row->addWidget(ok);
    row->addWidget(cancel);
    form.SetCancelButton(cancel);
    return row;
}

void FixDialogClientSize(TTalvaneSkinForm& form, int width, int height)
{
    // The margins are read once, at this call. With 4 left and 4 right, a width of 300 makes a
    // form 308 wide.
    const QMargins frame = form.contentsMargins();
    form.setFixedSize(width + frame.left() + frame.right(), height + frame.top() + frame.bottom());
}

} // namespace talvane::ui
