// The frame our small dialogs share: a client panel filling the skinned form, rows of a label
// and its field on a grid, OK and Cancel at the right end of the last row, and a fixed size
// measured inside the skin's frame. Main thread only.
#pragma once

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QString;
class QWidget;

namespace talvane::ui {

class TTalvaneButton;
class TTalvaneSkinForm;

// "pnlClient" filling the form edge to edge, its background filled (the form colour, set
// by the window as its skin colour changes).
QWidget* AddDialogClient(TTalvaneSkinForm& form);
// A named label with its caption; a named button of the dialogs' size (75 by 21).
QLabel* DialogLabel(QWidget* parent, const char* name, const QString& caption);
TTalvaneButton* DialogButton(QWidget* parent, const char* name, const QString& caption);
// A label and its field on a grid row; the field spans both field columns unless a side
// widget (a browse button) takes the second.
void AddDialogFieldRow(QGridLayout& grid, int row, QLabel* label, QWidget* field, QWidget* side = nullptr);
// OK (answers Return) and Cancel (the form's cancel button) at the right end of a row.
QHBoxLayout* DialogOkCancelRow(TTalvaneSkinForm& form, TTalvaneButton* ok, TTalvaneButton* cancel);
// A fixed client size; the skin's frame (set by its look) comes on top.
void FixDialogClientSize(TTalvaneSkinForm& form, int width, int height);

} // namespace talvane::ui
