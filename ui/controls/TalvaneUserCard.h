// A user's card on a rounded panel: true name, branch, duty, company, telephone, mobile and
// e-mail, with the web address (on the company) and the e-mail opening when clicked. The
// captions shown where a value is missing are shared by all cards and come from the language
// file's [TalvaneUserCard] section. Main thread only.
#pragma once
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMultiLanguage.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include <optional>
#include <string>

namespace talvane::ui {

// What the card shows of a user.
struct TUserCardData {
    std::string TrueName, Branch, Duty, Company, Tel, Mobile, Email, URL;
};

struct TUserCardCaptions {
    QString TrueName, Branch, Duty, Company, Tel, Mobile, Email;
};

class TTalvaneUserCard : public TTalvaneRoundBorderPanel, public ILanguageTranslatable {
    Q_OBJECT
public:
    explicit TTalvaneUserCard(QWidget* parent = nullptr);  // 186 x 122

    // Shows the user's values (a copy is kept), or only the captions with none.
    void SetCard(const std::optional<TUserCardData>& card);
    const std::optional<TUserCardData>& Card() const { return card_; }

    // Reads the shared captions from the file's [TalvaneUserCard] section (missing keys keep
    // theirs) and shows the card again.
    void LoadLanguage(const std::string& fileName);
    void LoadLanguage(const platform::IniFile& file);
    static const TUserCardCaptions& Captions();

    // The panel's colours and the separator's.
    void ApplySkinColor(TColor color) override;
    void TranslateLanguage(const TTalvaneMultiLanguage& translator, const platform::IniFile& file,
        const std::string& section) override;

    QLineEdit* TrueNameEdit() const { return trueName_; }
    QLineEdit* BranchEdit() const { return branch_; }
    QLineEdit* DutyEdit() const { return duty_; }
    QLineEdit* CompanyEdit() const { return company_; }
    QLineEdit* TelEdit() const { return tel_; }
    QLineEdit* MobileEdit() const { return mobile_; }
    QLineEdit* EmailEdit() const { return email_; }
    QLabel* TelLabel() const { return telLabel_; }
    QLabel* MobileLabel() const { return mobileLabel_; }
    QLabel* EmailLabel() const { return emailLabel_; }
    TColor SeparatorColor() const { return separator_; }
    // What a click on the company and on the e-mail opens (empty: the click does nothing).
    const QString& CompanyAddress() const { return companyAddress_; }
    const QString& EmailAddress() const { return emailAddress_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show();
    void Arrange();
    // The e-mail value whole, or cut with "…" where the card is too narrow for it.
    void FitEmail();
    QLineEdit* Edit(int size, bool bold);
    void Link(QLineEdit* edit, const QString& address, const QString& hint);

    QLineEdit* trueName_;
    QLineEdit* branch_;
    QLineEdit* duty_;
    QLineEdit* company_;
    QLineEdit* tel_;
    QLineEdit* mobile_;
    QLineEdit* email_;
    QLabel* telLabel_;
    QLabel* mobileLabel_;
    QLabel* emailLabel_;
    TColor separator_ = 0xC0C0C0;
    std::optional<TUserCardData> card_;
    QString companyAddress_, emailAddress_;
    QString emailText_;   // the whole value; the edit shows it cut only where it is too wide
    // What the card last showed with: the captions' generation and its own font (every window
    // that opens loads its texts, and showing a card again set every text, font and colour).
    uint64_t shownCaptions_ = 0;
    QFont shownFont_;
};

} // namespace talvane::ui
