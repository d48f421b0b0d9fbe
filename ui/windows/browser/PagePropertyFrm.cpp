/*
 * Shows the facts of one page as read-only fields, filled once in the constructor from the
 * properties given; it does not follow the page afterwards. Type, encoding, address and date are
 * shown as they come, while protocol and connection are worked out from the address by the browser
 * rules. The wording goes through Text, which asks the language file and hands along the built-in
 * text as fallback.
 */
#include "ui/windows/browser/PagePropertyFrm.h"

#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneDialogFrame.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/browser/logic/BrowserRules.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace talvane::windows {

namespace {

// TextKeys lists these keys in this order. The StrProtocol keys must stay the same as those
// ProtocolKey returns, or the protocol is looked up with an empty fallback.
const std::pair<const char*, const char*> kPagePropertyTexts[] = {
    { "Caption", "属性" },
    { "lblProtocol.Caption", "协议:" },
    { "lblType.Caption", "类型:" },
    { "lblEncoding.Caption", "编码:" },
    { "lblConnection.Caption", "连接:" },
    { "lblAddress.Caption", "地址:" },
    { "lblModified.Caption", "修改日期:" },
    { "btClose.Caption", "关闭" },
    { "StrProtocolHttp", "超文本传输协议 (HTTP)" },
    { "StrProtocolHttps", "安全超文本传输协议 (HTTPS)" },
    { "StrProtocolFile", "文件夹" },
    { "StrProtocolOther", "不可用" },
    { "StrEncrypted", "已加密" },
    { "StrNotEncrypted", "未加密" },
    { "StrNoTitle", "(无标题)" },
    { "StrUnknown", "不可用" },
};

QString PageQ(const std::string& s) { return QString::fromStdString(s); }

} // namespace

std::vector<std::string> TPagePropertyForm::TextKeys()
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : kPagePropertyTexts)
        keys.emplace_back(k);
    return keys;
}

std::string TPagePropertyForm::Text(const char* key) const
{
    // A key that is not in the table keeps the empty fallback.
    const char* fallback = "";
    for (const auto& [k, v] : kPagePropertyTexts)
        if (std::string_view(k) == key)
            fallback = v;
    return WindowText(languageFile_.empty() ? MainLanguageFile() : languageFile_, "TPagePropertyForm", key, fallback);
}

TPagePropertyForm::TPagePropertyForm(QWidget* owner, const TPageProperties& page)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("PagePropertyForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    pnlClient = ui::AddDialogClient(*this);
    auto* grid = new QGridLayout(pnlClient);
    grid->setContentsMargins(12, 12, 12, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);

    // The title heads the window; the page's words are text, never markup.
    lblTitleValue = new QLabel(pnlClient);
    lblTitleValue->setObjectName(QStringLiteral("lblTitleValue"));
    lblTitleValue->setTextFormat(Qt::PlainText);
    lblTitleValue->setWordWrap(true);
    // The title is cut to 260 characters before the test for blanks, so an empty title, or one
    // whose first 260 characters are all blanks, shows the "no title" text.
    const QString title = PageQ(page.title).left(260);
    lblTitleValue->setText(title.trimmed().isEmpty() ? PageQ(Text("StrNoTitle")) : title);
    QFont bold = lblTitleValue->font();
    bold.setBold(true);
    lblTitleValue->setFont(bold);
    grid->addWidget(lblTitleValue, 0, 0, 1, 3);
    auto* rule = new QFrame(pnlClient);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    grid->addWidget(rule, 1, 0, 1, 3);

    const std::string unknown = Text("StrUnknown");
    // Makes one row and returns its edit. The label's name doubles as its text key: "lblType"
    // looks up "lblType.Caption". An empty value shows the "unknown" text, and anything longer
    // than 2048 characters is cut.
    auto field = [&](int row, const char* labelName, const char* editName, const std::string& value) {
        auto* label = new QLabel(PageQ(Text((std::string(labelName) + ".Caption").c_str())), pnlClient);
        label->setObjectName(QString::fromLatin1(labelName));
        auto* edit = new QLineEdit(pnlClient);
        edit->setObjectName(QString::fromLatin1(editName));
        edit->setReadOnly(true);
        edit->setFrame(false);
        edit->setText(PageQ(value.empty() ? unknown : value).left(2048));
        // Setting the text leaves the cursor at its end; moving it to 0 shows a long address from
        // its start.
        edit->setCursorPosition(0);
        ui::ShowReadOnly(edit);
        ui::AddDialogFieldRow(*grid, row, label, edit);
        return edit;
    };
    edProtocol = field(2, "lblProtocol", "edProtocol", Text(ProtocolKey(page.address).c_str()));
    edType = field(3, "lblType", "edType", page.type);
    edEncoding = field(4, "lblEncoding", "edEncoding", page.encoding);
    // There are only two answers: whatever is not https, a local file included, reads as not
    // encrypted.
    edConnection = field(5, "lblConnection", "edConnection",
        Text(EncryptedAddress(page.address) ? "StrEncrypted" : "StrNotEncrypted"));
    edAddress = field(6, "lblAddress", "edAddress", page.address);
    edModified = field(7, "lblModified", "edModified", page.modified);

    btClose = new ui::TTalvaneButton(PageQ(Text("btClose.Caption")), pnlClient);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setFixedHeight(21);
    btClose->setMinimumWidth(75);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(btClose);
    grid->addLayout(row, 8, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    SetCancelButton(btClose);
    btClose->setDefault(true);

    // Comes after all the widgets are made, because ApplySkinColor below reaches for btClose as
    // well as the panel.
    TakeMainFormLook(*this);
    setWindowTitle(PageQ(Text("Caption")));
    SetCustomCaption(windowTitle());
    ui::FixDialogClientSize(*this, 380, 236);
    connect(btClose, &QPushButton::clicked, this, [this] { close(); });
}

void TPagePropertyForm::LoadLanguage(const std::string& fileName)
{
    // Stored before the base class runs, so a Text call from there on already reads the new
    // language.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
}

void TPagePropertyForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Only the panel is tested, though btClose is used too; the form must not be coloured between
    // the making of the two.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    btClose->ApplySkinColor(color);
}

} // namespace talvane::windows
