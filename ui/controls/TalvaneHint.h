// The hint window of the whole program (a plain hint inside a one-pixel black line) and the
// picture that reports the pointer entering and leaving it. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"

#include <QLabel>
#include <QTimer>

#include <functional>

namespace talvane::ui {

class TSingleBorderHintWindow : public QWidget {
    Q_OBJECT
public:
    explicit TSingleBorderHintWindow(QWidget* parent = nullptr);

    // The size the text needs (inside the frame), at most maxWidth wide.
    QRect CalcHintRect(int maxWidth, const QString& text) const;
    // Shows text in rect (screen coordinates).
    void ActivateHint(const QRect& rect, const QString& text);
    void ReleaseHandle() { hide(); }
    const QString& Text() const { return text_; }
    TColor Color() const { return color_; }
    void SetColor(TColor color);

    // Makes it the hint window of every widget of the application: tooltips show in it.
    static void InstallForApplication();
    static TSingleBorderHintWindow* ApplicationHint();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    TColor color_ = clInfoBk;
};

// A picture control that reports the pointer entering and leaving it.
class TTalvaneHoverImage : public QLabel {
    Q_OBJECT
public:
    explicit TTalvaneHoverImage(QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    QString CopyRight() const;

    std::function<void(TTalvaneHoverImage& sender)> OnMouseEnter;
    std::function<void(TTalvaneHoverImage& sender)> OnMouseLeave;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QImage picture_;
};

} // namespace talvane::ui
