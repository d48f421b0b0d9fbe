// The user information window: everything the client knows of one user (head image, names,
// signature, card and extended information), the remarks the user keeps on them (editable),
// two alert options, and the operator's two pages about the user. An icon tells friend,
// stranger, blacklisted or oneself; anyone who is no friend can be asked to be one. One
// window per login name. Main thread only.
#pragma once
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/contacts/logic/ContactWindowRules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWebEngineView;

namespace talvane {
class TTalvaneUser;
}

namespace talvane::ui {
class TTalvaneButton;
class TTalvaneSpeedButton;
}

namespace talvane::windows {

class TSeeInformationForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TSeeInformationForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    const std::string& LoginName() const { return loginName_; }
    // The record shown, looked up again in the client's lists (none when none is shown).
    TTalvaneUser* User() const;
    TUserRelation Relation() const { return relation_; }
    // Binds the window to a login name (the same name again does nothing).
    void SetLoginName(const std::string& loginName);
    // Shows a record; none asks the server for the bound user's information.
    void ShowUser(TTalvaneUser* user);
    // The remark edits (name, telephone, mobile) through the input box.
    void ModifyRemark(TRemarkField field);
    // The pages the two panes show (empty without an operator server).
    const std::string& ServicesPage() const { return servicesPage_; }
    const std::string& LevelPage() const { return levelPage_; }

    QWidget* pnlClient = nullptr;
    QLabel* lblLoginName = nullptr;
    QLabel* ImgUserType = nullptr;
    QLabel* ImgHeadImage = nullptr;
    QLineEdit *edLoginName = nullptr, *edDisplayName = nullptr, *edWatchword = nullptr, *edRemark = nullptr,
              *edRemarkTel = nullptr, *edRemarkMobile = nullptr, *edUserName = nullptr, *edAge = nullptr,
              *edTrueName = nullptr, *edSex = nullptr, *edCompany = nullptr, *edBranch = nullptr, *edDuty = nullptr,
              *edCalling = nullptr, *edCountry = nullptr, *edProvince = nullptr, *edCity = nullptr, *edTel = nullptr,
              *edMobile = nullptr, *edEmail = nullptr, *edPost = nullptr, *edAddress = nullptr, *edURL = nullptr;
    QPlainTextEdit* mmIntro = nullptr;
    QCheckBox* cbAutoShowHint = nullptr;
    QCheckBox* cbAutoHide = nullptr;
    ui::TTalvaneSpeedButton *spbModiRemark = nullptr, *spbModiRemarkTel = nullptr, *spbModiRemarkMobile = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btAddAsFirend = nullptr;
    QWidget* pnlWeb1 = nullptr;
    QWidget* pnlWeb2 = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend TSeeInformationForm* ShowUserInformation(const std::string& loginName);
    TSeeInformationForm();
    std::string Text(const char* key) const;
    void SetRelationIcon(TUserRelation relation, const std::string& hint);
    void ShowHead(TTalvaneUser* user);
    void LoadPages();
    void StoreAlertOptions();

    std::string loginName_;
    bool shown_ = false;   // a record is shown
    TUserRelation relation_ = TUserRelation::Stranger;
    std::string servicesPage_, levelPage_;
    QWebEngineView* WebBrowser1 = nullptr;
    QWebEngineView* WebBrowser2 = nullptr;
    std::string languageFile_;
};

// The window of a login (found without regard to case, else a new one placed in the
// cascade), shown in front and bound.
TSeeInformationForm* ShowUserInformation(const std::string& loginName);
// A user's information arrived: the window of that login shows the record.
void UpdateSeeInformationForm(TTalvaneUser& user);
// The open window of a login, or none.
TSeeInformationForm* FindSeeInformationForm(const std::string& loginName);
std::vector<TSeeInformationForm*> SeeInformationForms();
void SetSeeInformationFormsSkinName(const std::string& skinName);
void ApplySeeInformationFormsSkinColor(ui::TColor color);
// At logout: every window, the newest first.
void CloseAllSeeInformationForms();

} // namespace talvane::windows
