// What the chat window's files share: their includes and small helpers (pictures, fonts,
// panels, the work area). Internal to TalkingFrm.cpp, TalkingFormView.cpp and
// TalkingFormSending.cpp.
#pragma once
#include "ui/conversation/TalkingFrm.h"
#include "ui/conversation/ChatFaceWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"
#include "ui/controls/TalvaneMessageBox.h"

#include "ui/conversation/ChatAdPane.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/HistoryFrm.h"
#include "ui/conversation/logic/ChatAdvertisement.h"
#include "ui/conversation/logic/ChatPlacement.h"
#include "ui/controls/AfterDueTimers.h"
#include "ui/conversation/MissionTexts.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/WaitingFaces.h"
#include "ui/conversation/UserCards.h"

#include "core/chat/TalvaneClientChat.h"
#include "core/chat/HtmlEscape.h"
#include "platform/IniFile.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "platform/Log.h"
#include "core/common/MyUtils.h"
#include "ui/controls/TalvaneButtons.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/teams/TalvaneClientTeams.h"
#include "ui/controls/TalvaneContacterListView.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "ui/controls/TalvaneOpener.h"
#include "core/contacts/TalvaneLists.h"
#include "core/streams/TalvanePtoPBox.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/controls/TalvaneUserCard.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/contacts/TeamOptionsFrm.h"
#include "ui/windows/folder/FolderWindows.h"
#include "core/common/TalvaneUtils.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "platform/Tick.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/talks/MediaLibrary.h"
#include "core/talks/VideoTransmitter.h"

#include <QAction>

#include <algorithm>
#include <QStackedWidget>
#include <QMovie>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <chrono>
#include <map>

namespace talvane::conversation {


namespace {

// fromStdString decodes the bytes as UTF-8, so the core's strings must hold UTF-8.
inline QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kTalkingFormMinWidth = 498;

// The right and bottom edges are left + width and top + height, one past the last pixel.
// QRect::right() would give one less: a rectangle at left 10 with width 100 ends at 110 here, not
// at 109.
inline TRect ToRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// The screen's area without taskbars and docks. A widget with no screen of its own takes the
// primary one, and with no screen at all a fixed 1280 x 1024 rectangle keeps the callers'
// arithmetic from working on an empty one.
inline QRect WorkArea(const QWidget* w)
{
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
}

// Without a caption the button is a fixed 22 x 22 square, meant to carry a picture. With one it is
// 28 high and its width is left to SetAutoSize, so a fixed width is set in the first case alone.
// The parent owns the button.
inline ui::TTalvaneSpeedButton* SpeedButton(QWidget* parent, const char* name, const QString& caption = {})
{
    auto* b = new ui::TTalvaneSpeedButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->SetAutoSize(!caption.isEmpty());
    b->setFixedHeight(caption.isEmpty() ? 22 : 28);
    if (caption.isEmpty())
        b->setFixedWidth(22);
    return b;
}

// A small flat button with a down arrow that drops a pane's menu.
inline QToolButton* MenuButton(QWidget* parent, const char* name)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setArrowType(Qt::DownArrow);
    b->setAutoRaise(true);
    b->setFixedSize(16, 16);
    return b;
}

// The parent owns the frame. The object name lets it be found with findChild or matched by a style
// sheet, so renaming one can break such a lookup.
inline QFrame* Panel(QWidget* parent, const char* name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    return f;
}

// QFont has no colour, so f.Color is dropped here and the caller must apply it separately. Size
// has to be above 0, because QFont refuses other point sizes with a warning.
inline QFont ToQFont(const TBlockFont& f)
{
    QFont font(Q(f.Name));
    font.setPointSize(f.Size);
    font.setBold(f.Bold);
    font.setItalic(f.Italic);
    font.setUnderline(f.Underline);
    font.setStrikeOut(f.StrikeOut);
    return font;
}

// The reverse of ToQFont, with the colour passed in because QFont cannot supply it.
inline TBlockFont FromQFont(const QFont& font, int32_t color)
{
    TBlockFont f;
    f.Name = font.family().toStdString();
    // pointSize() is -1 for a font sized in pixels. Such a font gets 9 points whatever its pixel
    // size, so one of 40 pixels also comes back as 9.
    f.Size = font.pointSize() > 0 ? font.pointSize() : 9;
    f.Color = color;
    f.Bold = font.bold();
    f.Italic = font.italic();
    f.Underline = font.underline();
    f.StrikeOut = font.strikeOut();
    return f;
}

// For code that cannot work without the host: it gets a reference and needs no null test, but the
// host must be set before the call or a logic_error is thrown.
inline IChatHost& CurrentHost()
{
    IChatHost* host = ChatHost();
    if (!host)
        throw std::logic_error("chat window without a host");
    return *host;
}

} // namespace

namespace {

// A button picture of Images/Talking (null when the file is missing). Read once per folder
// and name: they are the program's own files, and reading them for every window took longer
// than making its buttons.
inline const QIcon& TalkingPicture(const char* name)
{
    // Keyed by the full path, so another program folder gets its own entries. A std::map does not
    // move its nodes when it grows, which keeps the references handed out earlier valid. Being in
    // an unnamed namespace, each source file that includes this header has its own map.
    static std::map<QString, QIcon> pictures;
    const QString path = Q(ui::UIProgramFolder()) + "Images/Talking/" + name + ".png";
    auto it = pictures.find(path);
    // The file is looked for first because a QIcon made from a missing path is still not null. A
    // missing picture is stored too, as a null icon, so a file added later is not noticed while
    // the program runs.
    if (it == pictures.end())
        it = pictures.emplace(path, QFileInfo::exists(path) ? QIcon(path) : QIcon()).first;
    return it->second;
}

// The word a face reads as where no picture shows (the language file's ShareUtils texts).
inline const std::string& ImageText(const std::string& languageFile)
{
    // One text is kept, for the language file last asked for. The returned reference points at
    // this cache, so a call with another file changes the text behind it; copy it to keep it. An
    // empty text counts as not read and is loaded again on the next call.
    static std::string file, text;
    if (text.empty() || file != languageFile) {
        platform::IniFile language;
        language.Load(languageFile);
        text = ui::UnescapeLanguageText(language.ReadString("ShareUtils", "StrImage", "图片"));
        file = languageFile;
    }
    return text;
}

// The conversation's own menu: copy and select all, and over a picture saving it or making
// it one of the user's faces. Captions come from the language file by the items' names.
inline void BuildConversationMenu(QWidget* form, TChatView* view)
{
    // The form owns the menu, while the view's OnContextMenu holds plain pointers to it and its
    // actions: the view must not call it once the form has gone.
    auto* menu = new QMenu(form);
    menu->setObjectName(QStringLiteral("ppForWebBrowser"));
    auto add = [menu](const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    QAction* copy = add("miCopy", QStringLiteral("复制(&C)"));
    QAction* selectAll = add("miSelectAll", QStringLiteral("全选(&A)"));
    menu->addSeparator();
    QAction* saveImage = add("miSaveImageAs", QStringLiteral("图片另存为(&S)..."));
    QAction* addFace = add("miAddImageToCustomFaces", QStringLiteral("添加到自定义表情(&F)..."));
    // The view is the connection's context object, so the connection ends with the view and the
    // captured pointer is not used after that.
    QObject::connect(copy, &QAction::triggered, view, [view] { view->triggerPageAction(QWebEnginePage::Copy); });
    QObject::connect(selectAll, &QAction::triggered, view, [view] { view->triggerPageAction(QWebEnginePage::SelectAll); });
    QObject::connect(saveImage, &QAction::triggered, form, [form, menu] {
        // The path comes from the menu's "picture" property, set each time the menu opens. It is
        // copied here because the menu may open over another picture while the dialog is still up.
        const QString source = menu->property("picture").toString();
        if (source.isEmpty())
            return;
        // The picture's own name is proposed; an existing file there is replaced.
        auto* dialog = new QFileDialog(form, QString(), QFileInfo(source).fileName());
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // open() returns at once and nobody keeps the pointer, so the dialog frees itself when it
        // closes.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::fileSelected, form, [source](const QString& target) {
            // Choosing the picture's own file must stop here, since the removal below would delete
            // the source before it could be copied.
            if (target.isEmpty() || QFileInfo(target) == QFileInfo(source))
                return;
            // QFile::copy does not overwrite an existing file, so the target has to go first.
            QFile::remove(target);
            if (!QFile::copy(source, target))
                platform::Log(platform::LogLevel::Warning, "chat", "saving a picture failed");
        });
        dialog->open();
    });
    QObject::connect(addFace, &QAction::triggered, form, [form, menu] {
        OpenChatAddFace(form, menu->property("picture").toString().toStdString());
    });
    view->OnContextMenu = [view, menu, copy, saveImage, addFace](const QUrl& picture, const QPoint& at) {
        // Saving and making a face need the picture's file.
        const QString file = picture.isLocalFile() && QFileInfo(picture.toLocalFile()).isFile() ? picture.toLocalFile() : QString();
        // Stored even when empty, which clears the path left by the previous opening. A picture
        // that is not an existing local file, such as one with a web address, gives an empty path
        // and turns both picture items off.
        menu->setProperty("picture", file);
        saveImage->setEnabled(!file.isEmpty());
        addFace->setEnabled(!file.isEmpty());
        copy->setEnabled(view->hasSelection());
        // popup() does not wait for a choice, so the property and the enabled states have to be
        // set before it.
        menu->popup(at);
    };
}

} // namespace

} // namespace talvane::conversation
