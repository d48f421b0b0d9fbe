// The properties of the page a browser tab shows: its title, protocol, type, encoding,
// connection, address and last change, read-only, with a close button. Main thread only.
#pragma once
#include "ui/controls/TalvaneSkinFrm.h"

#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

// What the window shows; the page's own answers (type, encoding, date) may be empty.
struct TPageProperties {
    std::string title;
    std::string address;
    std::string type;        // the document's content type ("text/html")
    std::string encoding;    // "UTF-8"
    std::string modified;    // the document's last change as the page reports it
};

class TPagePropertyForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    TPagePropertyForm(QWidget* owner, const TPageProperties& page);

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;
    static std::vector<std::string> TextKeys();

    QWidget* pnlClient = nullptr;
    QLabel* lblTitleValue = nullptr;
    QLineEdit* edProtocol = nullptr;
    QLineEdit* edType = nullptr;
    QLineEdit* edEncoding = nullptr;
    QLineEdit* edConnection = nullptr;
    QLineEdit* edAddress = nullptr;
    QLineEdit* edModified = nullptr;
    ui::TTalvaneButton* btClose = nullptr;

private:
    std::string Text(const char* key) const;
    std::string languageFile_;
};

} // namespace talvane::windows
