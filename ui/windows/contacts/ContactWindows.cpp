/*
 * Gives the contact windows their shared services: access to the client and its users through the
 * host's callbacks, the picker's data, pictures and small widget helpers. The host is a single
 * object whose functions may be unset, so look-ups go through ContactClient or FindContactUser,
 * which return null when there is nothing to give. PickerSourceOf gathers the contacts at the
 * moment of the call, while its look-up function queries the current client each time it runs.
 */
#include "ui/windows/contacts/ContactWindows.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/users/TalvaneClientUsers.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPainter>

namespace talvane::windows {

// Created on first use and returned by reference, so whoever fills in the callbacks changes the
// one object that all callers read.
TContactWindowsHost& ContactWindowsHost()
{
    static TContactWindowsHost host;
    return host;
}

TTalvaneClient* ContactClient()
{
    auto& get = ContactWindowsHost().Client;
    // Calling an empty std::function would throw, hence the test; callers must still expect null.
    return get ? get() : nullptr;
}

TTalvaneUser* FindContactUser(const std::string& login)
{
    const TContactWindowsHost& host = ContactWindowsHost();
    // A host look-up replaces the built-in search completely: its null is final and the lists
    // below are not tried.
    if (host.FindUser)
        return host.FindUser(login);
    // Only the records the client holds: a look-up must not make a temporary user for any
    // name a caller passes.
    TTalvaneClient* client = ContactClient();
    if (!client || !client->Connected())
        return nullptr;
    const TContactService& c = client->Contacts();
    // The first match wins, so a login present both as friend and as temporary user yields the
    // friend's record.
    for (const TOwnedList<TTalvaneUser>* list : { &c.Friends(), &c.Blacklists(), &c.Strangers(), &c.TemporaryUsers() })
        if (TTalvaneUser* u = list->Find(login))
            return u;
    return nullptr;
}

std::string MainFormText(const std::string& key, const std::string& fallback)
{
    return WindowText(MainLanguageFile(), "TMainForm", key, fallback);
}

void ShowContactHint(QWidget* owner, const std::string& text)
{
    ui::ShowMessageBox(owner, MainFormText("StrHint", "提示"), text, ui::TBoxIcon::Information);
}

TPlaceRect ContactWorkArea()
{
    const QRect r = MessageWindowsWorkArea();
    return { r.left(), r.top(), r.width(), r.height() };
}

void CentreInWorkArea(QWidget& window)
{
    const QRect work = MessageWindowsWorkArea();
    // A window larger than the area gets a negative offset: 488 wide in an area of 400 starts 44
    // pixels left of it, so both sides overhang equally.
    window.move(work.left() + (work.width() - window.width()) / 2, work.top() + (work.height() - window.height()) / 2);
}

ui::TTalvaneButton* ContactButton(const char* name, const char* caption, QWidget* parent, int width)
{
    auto* b = new ui::TTalvaneButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(width, 23);
    return b;
}

TPickerSource PickerSourceOf(TTalvaneClient& client)
{
    TPickerSource s;
    s.OwnLogin = client.Session().LoginName();
    // Server kind 1: an enterprise server with the organisation's tree.
    s.Organisation = client.Session().ServerKind() == 1;
    const TContactWindowsHost& host = ContactWindowsHost();
    s.ShowGroups = host.ShowGroups ? host.ShowGroups() : false;
    // Groups are asked for only when they are to be shown; otherwise the list stays empty.
    if (s.ShowGroups && host.Groups)
        s.Groups = host.Groups();
    for (const auto& entry : client.Contacts().Friends()) {
        const TTalvaneUser& u = *entry.Object;
        s.Friends.push_back(PickerPerson(u.LoginName, u.GetShowName(), u.LoginState, u.BranchID));
    }
    for (const auto& entry : client.Contacts().Branches())
        s.Branches.push_back({ entry.Object->ID, entry.Object->ParentID, entry.Object->Caption });
    s.FriendsCaption = MainFormText("LVFriends", "我的好友");
    s.StrangersCaption = MainFormText("LVStrangers", "陌生人");
    // Captures nothing, so it stays usable after the client passed in has gone; an unknown login
    // gives nullopt.
    s.FindUser = [](const std::string& login) -> std::optional<TPickerPerson> {
        TTalvaneUser* u = FindContactUser(login);
        if (!u)
            return std::nullopt;
        return PickerPerson(u->LoginName, u->GetShowName(), u->LoginState, u->BranchID);
    };
    return s;
}

const std::vector<QImage>& ContactImages()
{
    // Loaded once on the first call and kept for the life of the program. A missing file becomes a
    // transparent square, so the vector keeps its five entries and fixed indexes stay valid.
    static const std::vector<QImage> images = [] {
        const std::string folder = ui::UIProgramFolder();
        auto load = [&](const char* relative) {
            QImage img(QString::fromStdString(folder + relative));
            if (img.isNull()) {
                img = QImage(16, 16, QImage::Format_ARGB32);
                img.fill(Qt::transparent);
            }
            return img.convertToFormat(QImage::Format_ARGB32).scaled(16, 16);
        };
        const QImage head = load("Images/Small/DefaultHeadImage_16.bmp");
        QImage grey = head.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
        // Shares its pixels with head until the painter writes, when Qt detaches the copy, so the
        // online picture stays unmarked.
        QImage away = head;
        const QImage leave(QString::fromStdString(folder + "Images/Small/Leave.bmp"));
        if (!leave.isNull()) {
            QPainter p(&away);
            p.drawImage(0, 8, leave);
        }
        return std::vector<QImage> { grey, head, away, load("Images/OpenFolder.bmp"), load("Images/CloseFolder.bmp") };
    }();
    return images;
}

QImage LoadHeadImageSafely(const std::string& fileName, int side)
{
    const QString name = QString::fromStdString(fileName);
    const QFileInfo info(name);
    if (!info.isFile() || info.size() <= 0 || info.size() > kMaxHeadImageFileBytes)
        return {};
    QImageReader reader(name);
    // The reader's own cap on what one picture may allocate, beside the side check below.
    reader.setAllocationLimit(16);
    // Normally read from the header alone. A format that cannot report its size is refused here,
    // because its dimensions could not be checked before decoding.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxHeadImageSide || size.height() > kMaxHeadImageSide)
        return {};
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    // The side is a bound, not the exact size: a picture of 200 x 100 with side 40 comes back as
    // 40 x 20.
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The side is part of the file name, so 16 loads DefaultHeadImage_16.bmp unscaled; a missing file
// gives a white square of that side.
QImage DefaultHeadImage(int side)
{
    QImage image(QString::fromStdString(ui::UIProgramFolder() + "Images/Small/DefaultHeadImage_" + std::to_string(side) + ".bmp"));
    if (image.isNull()) {
        image = QImage(side, side, QImage::Format_RGB32);
        image.fill(Qt::white);
    }
    return image;
}

QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Qt's default guesses from the content whether text is markup, so the format is fixed before
    // the text is set.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace talvane::windows
