// The background picker: a small borderless pop-up under a chat window's background button
// with six previews of the shipped backgrounds, "no background" and "a picture of my own".
// A choice goes to the chat window that opened it; leaving it (another window active) closes
// it. The entries and the frame that follows the pointer live in BackPickerRules.
// Main thread only; one at a time (CaptureWindows.h), freed when closed.
#pragma once
#include "ui/windows/capture/logic/BackPickerRules.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace talvane::windows {

class TSelBackForm : public QWidget {
    Q_OBJECT
public:
    explicit TSelBackForm(QWidget* owner);

    // Placed at the button and shown; the choice goes to choose.
    void ShowFor(QWidget* button, std::function<void(const std::string& path)> choose);
    // What a click on the entry of the tag does.
    void Choose(int tag);

    static std::vector<std::string> TextKeys();
    const TBackHover& Hover() const { return hover_; }
    bool ChoosingOwnPicture() const { return choosingFile_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Chosen(const std::string& path);
    void CheckPointer();

    std::function<void(const std::string& path)> choose_;
    TBackHover hover_;
    QTimer Timer1;
    std::vector<QImage> previews_;
    QString customText_, cancelText_;
    bool choosingFile_ = false;
};

} // namespace talvane::windows
