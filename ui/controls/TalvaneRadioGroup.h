// A group box of radio buttons made from a list of items, one of them chosen; the language
// file sets its caption and its items as comma-delimited text. Main thread only.
#pragma once
#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace talvane::ui {

// Comma-delimited text as the settings of the original read it: items are separated by
// commas and by blanks unless quoted with '"' (a doubled quote inside quotes is one quote);
// a trailing comma adds an empty item.
QStringList SplitDelimitedText(const QString& text);
// The inverse: items holding blanks, commas or quotes are quoted.
QString JoinDelimitedText(const QStringList& items);

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* parent = nullptr);
    void SetItems(const QStringList& items);   // keeps the chosen index when it still exists
    QStringList Items() const { return items_; }
    int ItemIndex() const;                     // -1 when none is chosen
    void SetItemIndex(int index);
    QString DelimitedText() const { return JoinDelimitedText(items_); }
    void SetDelimitedText(const QString& text) { SetItems(SplitDelimitedText(text)); }

signals:
    void ItemIndexChanged(int index);

private:
    QStringList items_;
    QButtonGroup group_;
};

} // namespace talvane::ui
