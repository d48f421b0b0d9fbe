// The skinned window: the base of every window of the client. Its caption and border are
// composed from the pictures of a skin (Skins/<SkinName>), the window is clipped to their
// outline, it draws its own minimize, maximize/restore and close buttons, and its frame
// answers as the window manager's caption and sizing border, so the pictures move and resize
// the window. It recolours frame and background to an interface colour and translates itself
// from the language file through its own translator.
//
// Descendants override LoadLanguage and ApplySkinColor, call the base version first and then
// handle their own controls and texts. Child widgets go inside contentsMargins() (the frame);
// a layout on the window respects them.
// Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/controls/TalvaneSkin.h"

#include <QBoxLayout>
#include <QDialog>
#include <QImage>
#include <QMargins>
#include <QTimer>

#include <optional>
#include <string>

class QAbstractButton;

namespace talvane::ui {

class TTalvaneSkinForm : public QDialog, public ISkinColorable {
    Q_OBJECT
public:
    // Loads the default skin "Vista"; throws ESkinError when it cannot be read.
    explicit TTalvaneSkinForm(QWidget* parent = nullptr);
    ~TTalvaneSkinForm() override;

    // fileName: the full path of the language file. The base version translates the window.
    virtual void LoadLanguage(const std::string& fileName);
    // The base version tints the form colour and, when the skin allows, the frame pictures.
    void ApplySkinColor(TColor color) override;

    // The last language file's name without folder and extension ("CHT").
    std::string Language() const { return translator_.Language(); }
    TTalvaneMultiLanguage& Translator() { return translator_; }
    QString CopyRight() const;

    // Drawn instead of the window title when not blank.
    const QString& CustomCaption() const { return customCaption_; }
    void SetCustomCaption(const QString& caption);
    // The shown caption text before fitting.
    QString CaptionText() const;

    // Loads Skins/<name>; on ESkinError the name and the look stay as they were.
    const std::string& SkinName() const { return skinName_; }
    void SetSkinName(const std::string& name);
    const TSkin& Skin() const { return skin_; }
    // The client background: the skin's, tinted by ApplySkinColor.
    TColor FormColor() const { return skin_.FormColor; }
    // Rows at the top of the caption outside its middle, and the caption's height.
    int CaptionTop() const { return skin_.CaptionTop; }
    int CaptionHeight() const { return skin_.CaptionHeight; }

    bool Sizeable() const { return options_.Sizeable; }
    void SetSizeable(bool value);
    bool DragByCaption() const { return options_.DragByCaption; }
    void SetDragByCaption(bool value);
    bool ShowCaptionButtons() const { return options_.ShowCaptionButtons; }
    void SetShowCaptionButtons(bool value);
    bool MaximizeToFullScreen() const { return maximizeToFullScreen_; }
    void SetMaximizeToFullScreen(bool value);
    bool CloseOnMinimize() const { return closeOnMinimize_; }
    void SetCloseOnMinimize(bool value) { closeOnMinimize_ = value; }

    // Esc clicks this button (none: Esc does nothing).
    void SetCancelButton(QAbstractButton* button) { cancelButton_ = button; }

    // Maximized by the caption button or the window manager.
    bool IsMaximized() const;
    void ToggleMaximize();
    void MinimizeButtonAction();

    TFrameLayout FrameLayout() const;
    TFrameOptions FrameOptions() const;
    THitCode HitTest(const QPoint& windowPoint) const;
    // The window's outline (window coordinates), as given to the window system.
    const QRegion& FrameRegion() const;
    // The button drawn hot or pressed (Client when none).
    THitCode HotButton() const { return hot_; }
    THitCode PressedButton() const { return pressed_; }
    // The caption text as fitted into the room, as last drawn.
    const QString& ShownCaption() const;

    // Puts the window inside page as a plain child without caption or border (a browser tab
    // holds the download manager so); it fills the page through the page's layout.
    void EmbedIn(QWidget& page);
    bool Embedded() const { return embedded_; }

    // Previews (the gallery, tests) fix the active or inactive look; nothing: the real state.
    void SetPreviewActive(std::optional<bool> active);
    bool ActiveLook() const;

    friend QWidget* AddDialogClient(TTalvaneSkinForm& form);

protected:
    // Lays panel as the window's client area: named pnlClient, filled with the form colour
    // unless told not to, in the window's column (one without margins is made when the window
    // has no layout yet) with the stretch given. Returns the column.
    QVBoxLayout* PlaceClientPanel(QWidget* panel, int stretch = 0, bool filled = true);
    // A new client panel with an Inner layout in it (spacing < 0 keeps the style's).
    template <class Inner = QVBoxLayout, class Panel = QWidget>
    Inner* MakeClientPanel(Panel*& panel, const QMargins& margins, int spacing = -1, int stretch = 0,
        bool filled = true)
    {
        panel = new Panel(this);
        PlaceClientPanel(panel, stretch, filled);
        auto* inner = new Inner(panel);
        inner->setContentsMargins(margins);
        if (spacing >= 0)
            inner->setSpacing(spacing);
        return inner;
    }

    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    bool embedded_ = false;
    void Relayout();
    // A hidden window gets no resize events: what depends on the size is brought up to date
    // when asked for.
    void EnsureComposed() const;
    QSize composedSize_;
    void ComposeFrame();
    void BuildRegion();
    void ApplySkinToWindow();
    void ResetHotButtons();
    void SetHot(THitCode code);
    QRect ButtonRect(THitCode code) const;
    const QImage& ButtonPicture(THitCode code) const;
    void DrawButton(QPainter& p, THitCode code, int frame) const;
    QFont CaptionFont() const;

    TTalvaneMultiLanguage translator_;
    std::string skinName_;
    bool skinActive_ = false;
    QString customCaption_;
    TSkin skin_;
    TFrameOptions options_;
    bool maximizeToFullScreen_ = false;
    bool closeOnMinimize_ = false;
    bool maximized_ = false;
    QRect normalGeometry_;
    bool watchingScreens_ = false;
    std::optional<bool> previewActive_;
    QAbstractButton* cancelButton_ = nullptr;

    // The composed frame: caption strip, left, right and bottom edges.
    QImage captionStrip_, leftEdge_, rightEdge_, bottomEdge_;
    int buttonFrame_ = 0;
    TFrameLayout layout_;
    QRegion region_;
    QString shownCaption_;

    THitCode hot_ = THitCode::Client;
    THitCode pressed_ = THitCode::Client;
    QTimer hotTimer_;

    // A move or resize done here when the window manager cannot do it.
    // A press on the caption or a border waits for the pointer to travel before the window
    // manager is asked to move or resize: asked at the press, it takes the pointer, a quick
    // click leaves it moving the window until the next click, and a double click never reaches
    // the window.
    enum class Drag { None, PendingMove, PendingResize, Move, Resize };
    Drag drag_ = Drag::None;
    Qt::Edges dragEdges_;
    QPoint dragStart_;
    QRect dragGeometry_;
};

} // namespace talvane::ui
