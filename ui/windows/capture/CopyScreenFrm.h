// The capture window: a frozen picture of the monitor under the pointer, borderless over the
// whole of it and on top. The user drags a rectangle, moves and resizes it by its eight
// handles, reads the colour under the pointer or the rectangle's bounds, and sends the region
// into a chat window's input (Space, Enter, double click), saves it as a bitmap (F5), or makes
// it a custom face (Ctrl+Enter). The selection's rules live in TCaptureMachine.
// Main thread only; one at a time (CaptureWindows.h), freed when closed.
#pragma once
#include "ui/windows/capture/CaptureWindows.h"
#include "ui/windows/capture/logic/CaptureRules.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QFrame;
class QLabel;

namespace talvane::windows {

class TCopyScreenForm : public QWidget {
    Q_OBJECT
public:
    TCopyScreenForm(QWidget* owner, TCapturePicture picture, TCaptureTarget target);
    ~TCopyScreenForm() override;

    // Places the window over the picture's monitor, starts with nothing chosen and shows it.
    void ShowCapture();

    static std::vector<std::string> TextKeys();

    const TCaptureMachine& Machine() const { return machine_; }
    const QImage& Picture() const { return picture_.Image; }
    bool HasTarget() const { return bool(target_); }
    QString ReadOut() const;
    QString ActionHint() const;
    QString CancelHint() const;
    QFrame* InfoPanel() const { return PnlInfo; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Act(TCaptureAction action);
    void PointerAt(int x, int y);
    void ShowHints();
    // The region's pixels (device pixels of the picture).
    QImage Region() const;
    void SendRegion();
    void SaveRegion();
    void MakeFace();

    TCapturePicture picture_;
    TCaptureTarget target_;
    TCaptureMachine machine_;
    std::optional<bool> savedAutoBusy_;
    QFrame* PnlInfo = nullptr;
    QLabel *LblRGB = nullptr, *LblActionInfo = nullptr, *LblCancelInfo = nullptr, *Label1 = nullptr;
};

} // namespace talvane::windows
