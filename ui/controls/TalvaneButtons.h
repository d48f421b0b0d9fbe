// Skinned buttons and the round-border panel. Each recolours itself to the interface colour
// through ApplySkinColor. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QPushButton>

#include <array>

namespace talvane::ui {

// The picture sets of the image buttons, in the order their properties are declared.
enum class TButtonState { Normal, Hover, Down, Disabled, Focused };
constexpr int kButtonStates = 5;
const char* ButtonStateName(TButtonState state);   // "Normal", "Hover", ...

// A button that knows whether the pointer is over it.
template <class Base>
class THotTracking : public Base {
public:
    using Base::Base;
    bool Hot() const { return hot_; }

protected:
    void enterEvent(QEnterEvent* e) override
    {
        hot_ = true;
        this->update();
        Base::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        hot_ = false;
        this->update();
        Base::leaveEvent(e);
    }
    bool hot_ = false;
};

// A control picture with its magenta pixels (the shipped pictures' outside) see-through.
QImage TransparentPicture(const QImage& picture);

// A push button drawn from three pictures per state: left cap, middle stretched across,
// right cap. The window's default button shows its focused pictures.
class TTalvaneButton : public THotTracking<QPushButton>, public ISkinColorable {
    Q_OBJECT
public:
    enum Part { Left, Middle, Right };
    explicit TTalvaneButton(QWidget* parent = nullptr);
    TTalvaneButton(const QString& caption, QWidget* parent = nullptr);

    // The shipped pictures (Images/Controls/Button/<Part><State>.bmp) are set at creation.
    void SetPicture(Part part, TButtonState state, const QImage& picture);
    const QImage& Picture(Part part, TButtonState state) const;
    // Left and right caps drawn see-through (their magenta outside); on unless turned off.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    void ApplySkinColor(TColor color) override;
    // The set the button shows now (hover and press aside), and with them.
    TButtonState ShownState() const;
    TButtonState PaintedState() const;
    QString CopyRight() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent*) override;

private:
    void Init();
    std::array<std::array<QImage, kButtonStates>, 3> pictures_;
    bool transparent_ = true;   // the shipped pictures all have magenta outside their caps
};

// A button of one background picture per state with a centred icon per state and a caption.
class TTalvaneSingleImageButton : public THotTracking<QAbstractButton>, public ISkinColorable {
    Q_OBJECT
public:
    explicit TTalvaneSingleImageButton(QWidget* parent = nullptr);

    void SetPicture(TButtonState state, const QImage& picture);    // backgrounds
    void SetBitmap(TButtonState state, const QImage& bitmap);      // centred icons, never tinted
    const QImage& Picture(TButtonState state) const { return pictures_[static_cast<int>(state)]; }
    const QImage& Bitmap(TButtonState state) const { return bitmaps_[static_cast<int>(state)]; }
    TColor DisabledColor() const { return disabledColor_; }
    void SetDisabledColor(TColor color);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    void ApplySkinColor(TColor color) override;
    TButtonState ShownState() const;
    // Where the icon of the shown state sits.
    QRect IconRect() const;
    QString CopyRight() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::array<QImage, kButtonStates> pictures_;
    std::array<QImage, kButtonStates> bitmaps_;
    TColor disabledColor_ = clGray;
    bool transparent_ = false;
};

// A flat button with an icon and a caption, edged in a thin 3-D border while hovered or
// pressed.
class TTalvaneSpeedButton : public THotTracking<QAbstractButton>, public ISkinColorable {
    Q_OBJECT
public:
    enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
    explicit TTalvaneSpeedButton(QWidget* parent = nullptr);

    TButtonLayout Layout() const { return layout_; }
    void SetLayout(TButtonLayout layout);
    // Setting the icon takes its size (the first size it offers, else 16 x 16).
    void SetIcon(const QIcon& icon);
    void SetDisabledIcon(const QIcon& icon);
    int IconWidth() const { return iconWidth_; }
    int IconHeight() const { return iconHeight_; }
    void SetIconSize(int width, int height);
    bool Down() const { return isDown(); }
    TColor LightColor() const { return light_; }
    TColor ShadowColor() const { return shadow_; }
    TColor FaceColor() const { return face_; }
    void SetColors(TColor light, TColor shadow, TColor face);
    bool ShowBorder() const { return showBorder_; }
    void SetShowBorder(bool value);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    void ApplySkinColor(TColor color) override;
    // The width AutoSize gives for the current caption, font and icon.
    int AutoWidth() const;
    QString CopyRight() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool InLayout() const;
    // The part of the button that is drawn and answers clicks.
    int PaintedWidth() const;

    TButtonLayout layout_ = blGlyphRight;
    QIcon disabledIcon_;
    int iconWidth_ = 0, iconHeight_ = 0;
    TColor light_ = 0xC0C0C0, shadow_ = 0x808080, face_ = 0xEFEFEF;
    bool transparent_ = true, showBorder_ = true, autoSize_ = false;
};

// A panel painted as one rounded rectangle.
class TTalvaneRoundBorderPanel : public QFrame, public ISkinColorable {
    Q_OBJECT
public:
    explicit TTalvaneRoundBorderPanel(QWidget* parent = nullptr);
    TColor BorderColor() const { return border_; }
    TColor BackColor() const { return back_; }
    unsigned RoundValue() const { return round_; }
    void SetBorderColor(TColor color);
    void SetBackColor(TColor color);
    void SetRoundValue(unsigned value);
    void ApplySkinColor(TColor color) override;
    QString CopyRight() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TColor border_ = clBlack, back_ = clWhite;
    unsigned round_ = 6;
};

} // namespace talvane::ui
