// The small windows of the folder windows: the cannot-read prompt (retry, skip, skip all),
// the replace prompt (yes, all, no, no to all, cancel), the abort-retry-ignore prompt of a
// full disk or a file that cannot be replaced, and the please-wait window. Each prompt is
// made for one question, opened with open() and answers through its callback once, then
// frees itself; closing it without a button answers Closed. Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/folder/logic/FolderWindowRules.h"

class QLabel;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

// The common shape: a 32 x 32 picture, Label1 (its language text formatted with the name),
// Label2, a row of buttons; 421 x 118, on top, centred on its owner.
class TFolderPromptForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TFolderPromptForm() override;
    void ApplySkinColor(ui::TColor color) override;
    void LoadLanguage(const std::string& fileName) override;
    // Opens the prompt (modal to its owner's window, no loop of its own).
    void Ask();

    QWidget* pnlClient = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    std::vector<ui::TTalvaneButton*> Buttons;

protected:
    TFolderPromptForm(QWidget* owner, const char* objectName, std::string argument);
    ui::TTalvaneButton* AddButton(const char* name, const char* caption, int code);
    void Answered(int code);
    virtual void Deliver(int code) = 0;
    void closeEvent(QCloseEvent* event) override;
    virtual const char* CaptionKey() const = 0;
    std::string argument_;
    std::string label1Design_;
    bool answered_ = false;
};

class TConfirmCannotLoadFileForm : public TFolderPromptForm {
    Q_OBJECT
public:
    TConfirmCannotLoadFileForm(QWidget* owner, const std::string& path, std::function<void(TCannotReadAnswer)> answer);
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btNO = nullptr;
    ui::TTalvaneButton* btNoToALL = nullptr;

protected:
    void Deliver(int code) override;
    const char* CaptionKey() const override { return "ConfirmCannotLoadFileFormCaption"; }

private:
    std::function<void(TCannotReadAnswer)> answer_;
};

class TConfirmReplaceFileForm : public TFolderPromptForm {
    Q_OBJECT
public:
    TConfirmReplaceFileForm(QWidget* owner, const std::string& fileName, std::function<void(TReplaceAnswer)> answer);
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btYesToAll = nullptr;
    ui::TTalvaneButton* btNO = nullptr;
    ui::TTalvaneButton* btNoToALL = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

protected:
    void Deliver(int code) override;
    const char* CaptionKey() const override { return "ConfirmReplaceFileFormCaption"; }

private:
    std::function<void(TReplaceAnswer)> answer_;
};

// Text already formatted; caption StrHit of the receive window.
class TFolderRetryBox : public TFolderPromptForm {
    Q_OBJECT
public:
    TFolderRetryBox(QWidget* owner, const std::string& text, std::function<void(TAbortRetryIgnore)> answer);
    ui::TTalvaneButton* btAbort = nullptr;
    ui::TTalvaneButton* btRetry = nullptr;
    ui::TTalvaneButton* btIgnore = nullptr;
    void LoadLanguage(const std::string& fileName) override;

protected:
    void Deliver(int code) override;
    const char* CaptionKey() const override { return "StrHit"; }

private:
    std::function<void(TAbortRetryIgnore)> answer_;
};

// The please-wait window: a borderless 252 x 60 panel centred on its owner. Its owner frees
// it when the work is done.
class TProcessingForm : public QWidget {
    Q_OBJECT
public:
    explicit TProcessingForm(QWidget* owner);
    void SetText(const QString& text);
    QLabel* Panel1 = nullptr;
};

// The prompts open now (tests answer them).
std::vector<TFolderPromptForm*> OpenFolderPrompts();

} // namespace talvane::windows
