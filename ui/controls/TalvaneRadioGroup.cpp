/*
 * Turns a list of texts into a column of exclusive radio buttons, and such lists into one
 * delimited line. A button's id in the group is its place in the list, so the choice is read
 * straight from the group. SetItems rebuilds the buttons and hands the old index to SetItemIndex.
 */
#include "ui/controls/TalvaneRadioGroup.h"

#include "ui/controls/logic/LanguageTexts.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace talvane::ui {

namespace {

bool Blank(QChar c) { return c.unicode() >= 1 && c.unicode() <= ' '; }

} // namespace

QStringList SplitDelimitedText(const QString& text)
{
    QStringList out;
    for (const std::string& item : SplitDelimitedItems(text.toStdString()))
        out << QString::fromStdString(item);
    return out;
}

QString JoinDelimitedText(const QStringList& items)
{
    QStringList parts;
    for (QString item : items) {
        // Quoted also when empty, so that the item leaves a mark: a"b gives "a""b" and an empty
        // item gives "".
        bool quote = item.isEmpty();
        for (QChar c : item)
            if (Blank(c) || c == ',' || c == '"')
                quote = true;
        if (quote)
            item = '"' + item.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + '"';
        parts << item;
    }
    return parts.join(',');
}

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent)
{
    new QVBoxLayout(this);
    connect(&group_, &QButtonGroup::idClicked, this, &TRadioGroup::ItemIndexChanged);
}

void TRadioGroup::SetItems(const QStringList& items)
{
    // Read first: once the checked button is gone the group answers -1.
    const int index = ItemIndex();
    for (QAbstractButton* b : group_.buttons()) {
        group_.removeButton(b);
        delete b;
    }
    items_ = items;
    for (int i = 0; i < items_.size(); ++i) {
        auto* b = new QRadioButton(items_[i], this);
        group_.addButton(b, i);
        layout()->addWidget(b);
    }
    SetItemIndex(index < items_.size() ? index : -1);
}

int TRadioGroup::ItemIndex() const { return group_.checkedId(); }

void TRadioGroup::SetItemIndex(int index)
{
    if (QAbstractButton* b = group_.button(index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its checked button, so the rule is lifted while the
    // choice is cleared.
    if (QAbstractButton* checked = group_.checkedButton()) {
        group_.setExclusive(false);
        checked->setChecked(false);
        group_.setExclusive(true);
    }
}

} // namespace talvane::ui
