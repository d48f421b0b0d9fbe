// The automation object's rules, apart from the bus it is reached over: other programs on the
// desktop open a conversation with a contact, add a picture file as a custom face, or bring
// the main window forward. A refused call throws TAutomationError with the text the caller
// gets as the error's message.
// Main thread.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>

namespace platform {
class IniFile;
}

namespace talvane::shell {

inline constexpr const char* kAutomationSection = "TBrivexMessengerAutoServer";

class TAutomationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Section [TBrivexMessengerAutoServer] of the language file.
struct TAutomationTexts {
    std::string StrNotLogined = "您还未登录,请先登录至服务器!";
    std::string StrCannotTalkSelf = "对不起，不可以和自己对话!";
    std::string StrFaceAdded = "表情添加成功";
    std::string StrHint = "提示";
    // A missing key keeps the text above.
    void Load(const platform::IniFile& file);
};

class TAutomationRules {
public:
    // What the rules ask of the main window.
    std::function<bool()> LoggedIn;                    // logged in, connected, with an own user
    std::function<std::string()> OwnLoginName;
    std::function<void(const std::string& loginName)> OpenTalkingForm;   // opened and activated
    std::function<void(const std::string& loginName)> SendAutomationTalk;
    std::function<void()> ActivateMainForm;            // actOpenMainForm
    // The add-face window, preset with the file; true when a face was added.
    std::function<bool(const std::string& fileName)> AddFaceDialog;
    std::function<void(const std::string& text, const std::string& caption)> ShowBox;

    TAutomationTexts Texts;

    void OpenTalking(const std::string& loginName);
    void AddFace(const std::string& fileName);
    void ActiveMainForm();

private:
    void RequireLogin() const;
};

} // namespace talvane::shell
