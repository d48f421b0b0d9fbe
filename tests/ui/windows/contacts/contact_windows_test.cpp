// The contact windows without a server conversation: the add-user window answering through its
// callback (and not at all once its owner is gone), the picker's clicks and keys, one window
// per login or team, notes of repeated requests, texts from peers shown as text, head images
// decoded within limits, and the language file's keys.
#include "ui/windows/contacts/CreateTeamFrm.h"
#include "ui/windows/contacts/GroupManagerFrm.h"
#include "ui/windows/contacts/RegFrm.h"
#include "ui/windows/contacts/SearchTeamFrm.h"
#include "ui/windows/contacts/TeamOptionsFrm.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/AddFriendRequestFrm.h"
#include "ui/windows/contacts/AddUserFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/SearchFrm.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/net/TalvaneProtocol.h"
#include "platform/Encoding.h"
#include "core/session/ClientStateForTests.h"
#include "platform/IniFile.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/HostileTexts.h"
#include "tests/support/LoopbackContacts.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDataStream>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;

namespace {

// One client signed in as alice over the loopback server, with friends put straight into its
// lists, so no test has to wait for the server to deliver contacts. The windows reach that client
// through ContactWindowsHost().
class ContactWindows : public ::testing::Test {
protected:
    // The application object has to exist before a test makes a widget. If the session does not
    // start, the assertion leaves SetUp at once, and neither the friends nor the host's client are
    // set.
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        ASSERT_TRUE(client.StartSession(server, "alice", std::string(36, '1'), false));
        TTalvaneClient& c = client.Client();
        // Alice stands in her own friends list on purpose: the tests below check that the add-user
        // window and the picker leave her out, and that her information window calls her oneself
        // and not a friend.
        Add(TClientStateForTests::Friends(c), "alice", "爱丽丝", stOnline);
        Add(TClientStateForTests::Friends(c), "bob", "鲍勃", stOnline);
        Add(TClientStateForTests::Friends(c), "carol", "卡罗尔", stOffline);
        // The host holds a function that captures this fixture, so it must be cleared before the
        // fixture goes; TearDown does that.
        ContactWindowsHost().Client = [this] { return &client.Client(); };
    }
    // Windows are closed while the client and the server are still there, as the members are
    // destroyed only after TearDown. The host is emptied after the windows, so a window that asks
    // for its client while closing still gets one.
    void TearDown() override
    {
        CloseAllAddFriendForms();
        CloseAllAddFriendRequestForms();
        CloseAllSeeInformationForms();
        delete SearchForm();
        ContactWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    // Puts a user into a list under its login, without the server. The list takes the ownership;
    // the returned pointer only lets a test change more fields and must not be deleted.
    static TTalvaneUser* Add(TOwnedList<TTalvaneUser>& list, const std::string& login, const std::string& name, uint8_t state)
    {
        auto u = std::make_unique<TTalvaneUser>(login, nullptr);
        u->DisplayName = name;
        u->LoginState = state;
        return list.Add(login, std::move(u));
    }

    // Declared before the client, so that it is destroyed after it: members go in reverse order.
    loopback::TLoopbackServer server;
    testsupport::TClientUnderTest client;
};

TEST_F(ContactWindows, AddUserWindowAnswersThroughItsCallback)
{
    auto owner = std::make_unique<QWidget>();
    std::vector<std::vector<std::string>> answers;
    // Three presets, of which one remains: "ghost" is in no list and "alice" is the own login.
    TAddUserForm* form = ChooseUsers(owner.get(), { "carol", "ghost", "alice" }, false,
        [&](const std::vector<std::string>& logins) { answers.push_back(logins); });
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->GetUsers(), (std::vector<std::string> { "carol" })) << "unknown and own logins are not preset";
    EXPECT_EQ(form->lblState->text(), QStringLiteral("选择了 1 个用户"));
    TSelUserForm* picker = form->Picker();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible()) << "docked beside the window";
    // A click in the picker goes straight into the form's list. Bob comes after the preset carol,
    // since the list keeps the order of choosing.
    picker->ClickNode(picker->Tree().FindPerson("bob"));
    EXPECT_EQ(form->GetUsers(), (std::vector<std::string> { "carol", "bob" }));
    EXPECT_EQ(form->lvUsers->topLevelItem(1)->text(1), QStringLiteral("鲍勃"));
    picker->close();
    EXPECT_TRUE(picker->isVisible()) << "the user cannot close the picker";
    form->btOK->click();
    // The callback has run by the time click() returns; no events are pumped in between.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (std::vector<std::string> { "carol", "bob" }));

    // Cancelled: no answer.
    TAddUserForm* cancelled = ChooseUsers(owner.get(), {}, false, [&](const std::vector<std::string>& l) { answers.push_back(l); });
    EXPECT_EQ(cancelled->lblState->text(), QStringLiteral("选择了 0 个用户"));
    cancelled->btCancel->click();
    EXPECT_EQ(answers.size(), 1u);

    // The owner went before OK: the answer would reach a window that is gone.
    auto other = std::make_unique<QWidget>();
    // Two windows with the same preset, one without an owner and one owned by a widget that is
    // about to go. QPointer turns null when its window is destroyed, so the test can ask about the
    // orphan without touching freed memory.
    QPointer<TAddUserForm> late = ChooseUsers(nullptr, { "bob" }, false, [&](const std::vector<std::string>& l) { answers.push_back(l); });
    QPointer<TAddUserForm> orphan = ChooseUsers(other.get(), { "bob" }, false,
        [&](const std::vector<std::string>& l) { answers.push_back(l); });
    other.reset();
    EXPECT_TRUE(orphan.isNull()) << "the window goes with its owner";
    late->btOK->click();
    // The count goes from 1 to 2: the window that never had an owner still answers, and the orphan
    // adds nothing.
    EXPECT_EQ(answers.size(), 2u);
}

// Key and mouse differ on a node with children: the space key changes the tick of that node alone,
// while a click carries the new state down to everybody below it.
TEST_F(ContactWindows, PickerKeysTouchOneNodeAndTheOwnLoginWhenAllowed)
{
    TSelUserForm picker(PickerSourceOf(client.Client()), nullptr);
    int changes = 0;
    picker.OnSelectedUsersChange = [&](TSelUserForm&) { ++changes; };
    const int root = picker.Tree().Roots()[0];
    picker.tvUsers->setCurrentItem(picker.ItemOf(root));
    // sendEvent delivers at once and does not take the event over, so it can live on the stack and
    // the results can be checked on the next line.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(picker.tvUsers, &space);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(picker.ItemOf(root)->checkState(0), Qt::Checked);
    EXPECT_TRUE(picker.GetSelectedUsers().Items().empty()) << "the key leaves the children alone";
    // The space key left the root ticked, so the first click takes the tick away and it needs a
    // second one to tick the root with its children. Carol is offline and is chosen all the same.
    picker.ClickNode(root);   // unticks all
    picker.ClickNode(root);   // ticks all
    EXPECT_EQ(picker.GetSelectedUsers().Count(), 2u) << "bob and carol, never alice herself";
    EXPECT_EQ(picker.ItemOf(picker.Tree().FindPerson("carol"))->checkState(0), Qt::Checked);

    TAddUserForm* sms = ChooseUsers(nullptr, { "bob" }, true, {});
    // An empty list takes nothing away: bob, preset in the form, is still chosen afterwards.
    sms->Picker()->CheckUsers({});
    EXPECT_EQ(sms->GetUsers(), (std::vector<std::string> { "bob" }));
    // Alice is not in the friends tree (the own login never is); her window lets her be chosen
    // where she shows, as under a custom group.
    TPickerSource withGroup = PickerSourceOf(client.Client());
    // The group holds alice alone and the friends tree leaves her out, so FindPerson can only find
    // her node under this group.
    withGroup.ShowGroups = true;
    withGroup.Groups = { { "我", { "alice" } } };
    TSelUserForm own(withGroup, nullptr);
    own.SetAllowSelectMyself(true);
    own.ClickNode(own.Tree().FindPerson("alice"));
    EXPECT_EQ(own.GetSelectedUsers().Items(), (std::vector<std::string> { "alice" }));
    sms->close();
}

// A second call for the same login gives back the open window with its texts renewed, instead of
// opening another beside it.
TEST_F(ContactWindows, OneAddFriendWindowPerLoginAndTeam)
{
    uitest::BoxRecorder boxes;
    TAddFriendForm* a = ShowAddFriendForm(nullptr, "dave", "", "", false);
    EXPECT_EQ(a->lbInformation->text(), QStringLiteral("添加 <dave> 为好友。"));
    EXPECT_EQ(a->windowTitle(), QStringLiteral("添加好友"));
    EXPECT_TRUE(a->lblQuestion->isHidden());
    // Logins are matched without regard to letter case, so "DAVE" finds the window of "dave". The
    // call also brings the display name, which was empty before, and turns the plain request into
    // one that answers a question.
    TAddFriendForm* again = ShowAddFriendForm(nullptr, "DAVE", "戴夫", "我的猫叫什么？", true);
    EXPECT_EQ(again, a);
    EXPECT_EQ(AddFriendForms().size(), 1u);
    EXPECT_EQ(a->lbInformation->text(), QStringLiteral("添加 戴夫<DAVE> 为好友。"));
    EXPECT_FALSE(a->lblQuestion->isHidden());
    EXPECT_EQ(a->GroupBox1->title(), QStringLiteral(" 我的猫叫什么？ "));
    // Blanks alone count as no answer, because the note is trimmed before it is checked.
    a->mmTag->setPlainText(QStringLiteral("   "));
    a->btOK->click();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "请输入问题答案！");
    EXPECT_EQ(boxes.Calls[0].Caption, "提示");
    EXPECT_EQ(AddFriendForms().size(), 1u) << "the window stays";

    // A refusal of the client (already a friend) is shown and the window stays.
    ClientTexts().StrUserIsInList = "%s 已经在好友列表中";
    // Bob is in the friends list since SetUp, so the client itself refuses. The %s of the text is
    // filled with the login "bob" and not with the display name.
    TAddFriendForm* b = ShowAddFriendForm(nullptr, "bob", "鲍勃", "", false);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->pos(), a->pos() + QPoint(20, 20)) << "cascaded";
    b->btOK->click();
    ASSERT_EQ(boxes.Calls.size(), 2u);
    EXPECT_EQ(boxes.Calls[1].Text, "bob 已经在好友列表中");
    EXPECT_EQ(AddFriendForms().size(), 2u);

    // Windows for joining a team are found again by the team's number, here 42, and have no button
    // for a user's details.
    TAddFriendForm* team = ShowJoinTeamForm(nullptr, 42, "项目组");
    EXPECT_EQ(team->windowTitle(), QStringLiteral("添加Ostrelo群组"));
    EXPECT_EQ(team->lbInformation->text(), QStringLiteral("申请加入群组 项目组<42> 。"));
    EXPECT_TRUE(team->btSeeDetail->isHidden());
    EXPECT_EQ(ShowJoinTeamForm(nullptr, 42, "项目组"), team);
}

TEST_F(ContactWindows, RepeatedRequestsShareOneWindow)
{
    // The placeholder for an empty note becomes part of the text: when the second request comes,
    // its note is added below the placeholder and a separating line.
    TAddFriendRequestForm* f = ShowAddFriendRequest(nullptr, "dave", "");
    EXPECT_EQ(f->mmTag->toPlainText(), QStringLiteral("无")) << "an empty note";
    EXPECT_TRUE(f->cbAddToFriendList->isChecked());
    EXPECT_TRUE(f->cbAddToFriendList->isEnabled());
    // Refusing turns the add-back box off but leaves room for a reason; the two controls are
    // enabled in turn.
    f->rbRefuse->setChecked(true);
    EXPECT_FALSE(f->cbAddToFriendList->isEnabled());
    EXPECT_TRUE(f->edRefuse->isEnabled());
    // "Dave" finds the window of "dave", and the label then shows the login as the latest request
    // spelled it.
    EXPECT_EQ(ShowAddFriendRequest(nullptr, "Dave", "第二次"), f);
    EXPECT_EQ(f->mmTag->toPlainText(), QStringLiteral("无\n-------------------------------------------\n第二次"));
    EXPECT_EQ(f->lbInformation->text(), QStringLiteral("Dave 请求添加你为好友。。"));

    // From a friend: no add-back.
    TAddFriendRequestForm* fromFriend = ShowAddFriendRequest(nullptr, "bob", "hi");
    EXPECT_FALSE(fromFriend->cbAddToFriendList->isChecked());
    EXPECT_FALSE(fromFriend->cbAddToFriendList->isEnabled());

    // Requests to join are gathered by team and not by login: erin and frank share the window of
    // team 7. The login and the label follow the latest one, while the note of the first stays
    // readable.
    TAddFriendRequestForm* join = ShowJoinTeamRequest(nullptr, 7, "项目组", "我是新人", "erin");
    EXPECT_EQ(ShowJoinTeamRequest(nullptr, 7, "项目组", "我也是", "frank"), join);
    EXPECT_EQ(join->LoginName(), "frank");
    EXPECT_EQ(join->lbInformation->text(), QStringLiteral("frank 请求加入群组。 项目组<7>"));
    EXPECT_TRUE(join->cbAddToFriendList->isHidden());
    EXPECT_TRUE(join->mmTag->toPlainText().contains(QStringLiteral("我是新人")));
    // Three windows: dave, bob and team 7. Closing those of team 7 must leave the two friend
    // requests alone.
    EXPECT_EQ(AddFriendRequestForms().size(), 3u);
    CloseJoinTeamRequestForms(7);
    EXPECT_EQ(AddFriendRequestForms().size(), 2u);
}

// Logins, names, notes and questions come from other people, so the labels must show them letter
// by letter. A QLabel left at its default format would guess, and would draw text that looks like
// markup as rich text.
TEST_F(ContactWindows, PeerTextsAreShownAsText)
{
    TTalvaneClient& c = client.Client();
    for (const std::string& hostile : hostile::Texts()) {
        SCOPED_TRACE(hostile);
        TAddFriendRequestForm* r = ShowAddFriendRequest(nullptr, hostile, hostile);
        EXPECT_EQ(r->lbInformation->textFormat(), Qt::PlainText);
        EXPECT_TRUE(r->lbInformation->text().startsWith(QString::fromStdString(hostile)));
        TAddFriendForm* a = ShowAddFriendForm(nullptr, hostile, hostile, hostile, true);
        EXPECT_EQ(a->lbInformation->textFormat(), Qt::PlainText);
        EXPECT_EQ(a->lblQuestion->textFormat(), Qt::PlainText);
        // Closed in each round, so that no text meets a window left over from the one before.
        CloseAllAddFriendRequestForms();
        CloseAllAddFriendForms();
    }
    // Mallory is in the strangers list only, which gives the relation Stranger and so the visible
    // add button. The watchword is set through the returned pointer before the window opens.
    TTalvaneUser* stranger = Add(TClientStateForTests::Strangers(c), "mallory", hostile::Texts()[1], stOnline);
    stranger->Watchword = hostile::Texts()[0];
    TSeeInformationForm* info = ShowUserInformation("mallory");
    EXPECT_EQ(info->lblLoginName->textFormat(), Qt::PlainText);
    EXPECT_EQ(info->edDisplayName->text(), QString::fromStdString(hostile::Texts()[1]));
    EXPECT_EQ(info->Relation(), TUserRelation::Stranger);
    EXPECT_FALSE(info->btAddAsFirend->isHidden());
    EXPECT_EQ(info->ImgUserType->toolTip(), QStringLiteral("陌生人"));
}

TEST_F(ContactWindows, UserInformationIconsAndRemarks)
{
    TTalvaneClient& c = client.Client();
    c.Contacts().Friends().Find("bob")->Remark = "老同学";
    // Alice is in her own friends list too, yet being oneself is decided first.
    TSeeInformationForm* own = ShowUserInformation("alice");
    EXPECT_EQ(own->Relation(), TUserRelation::Oneself);
    EXPECT_TRUE(own->btAddAsFirend->isHidden());
    TSeeInformationForm* bob = ShowUserInformation("bob");
    EXPECT_NE(bob, own);
    EXPECT_EQ(ShowUserInformation("BOB"), bob) << "one window per login";
    EXPECT_EQ(bob->Relation(), TUserRelation::Friend);
    EXPECT_EQ(bob->ImgUserType->toolTip(), QStringLiteral("此用户在您的好友列表中"));
    EXPECT_EQ(bob->windowTitle(), QStringLiteral("查看用户资料"));

    // The recorder answers the input box with the remark bob already has, with blanks around it.
    // Trimmed, it is the same, so this first click must send nothing; the second answer is a real
    // change.
    uitest::InputRecorder input(std::string(" 老同学 "));
    bob->spbModiRemark->click();
    ASSERT_EQ(input.Calls.size(), 1u);
    EXPECT_EQ(input.Calls[0].Caption, "修改备注名称");
    EXPECT_EQ(input.Calls[0].MaxLength, 40);
    input.Answer = std::string("老朋友");
    bob->spbModiRemark->click();
    auto sent = client.Link()->WaitFor(mtModifyRemark);
    ASSERT_TRUE(sent) << "only the changed remark goes out";
    for (const auto& f : client.Link()->Received()) {
        if (f.Type == mtModifyRemark) {
            // The remark travels in GBK, so the UTF-8 literal is converted before it is looked for
            // in the body.
            EXPECT_NE(std::string(f.Body.begin(), f.Body.end()).find(platform::Utf8ToGbk("老朋友")), std::string::npos);
        }
    }
    // Waiting for a frame shows only that one came. Counting over everything received shows that
    // the unchanged remark did not go out as well.
    size_t remarks = 0;
    for (const auto& f : client.Link()->Received())
        remarks += f.Type == mtModifyRemark;
    EXPECT_EQ(remarks, 1u);

    bob->cbAutoShowHint->setChecked(true);
    bob->btOK->click();
    EXPECT_TRUE(c.Contacts().Friends().Find("bob")->AutoHint);
}

// A PNG that claims a size in its header and holds nothing else.
std::string PngHeaderClaiming(uint32_t width, uint32_t height)
{
    // The CRC-32 that PNG uses, bit by bit. 0 - (c & 1) is all ones when the lowest bit is set and
    // zero otherwise, so the polynomial is applied only when a one is shifted out.
    auto crc = [](const std::string& bytes) {
        uint32_t c = 0xFFFFFFFF;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
        }
        return c ^ 0xFFFFFFFF;
    };
    // PNG numbers are big-endian: 30000 is 0x7530 and becomes the bytes 00 00 75 30.
    auto be = [](uint32_t v) {
        return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    };
    // The length 5 must be given, as a plain literal would end at its first zero byte. Width,
    // height and these five bytes make the 13 that the chunk's length states.
    std::string ihdr = "IHDR" + be(width) + be(height) + std::string("\x08\x02\x00\x00\x00", 5);
    // The checksum covers the chunk's type and data but not its length. It has to be right, or the
    // picture could be refused for a broken header and not for its size.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc(ihdr));
}

TEST_F(ContactWindows, HeadImagesAreDecodedWithinLimits)
{
    uitest::TempFolder folder;
    // Smaller than the 96 asked for, so the check below also shows that a picture is scaled up.
    QImage small(40, 40, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    const std::string good = folder.Write("good.png", png.toStdString());
    // The file has only 33 bytes, so a limit on the file's size cannot stop it; 30000 by 30000
    // pixels at four bytes each would take 3.6 GB once decoded.
    const std::string huge = folder.Write("huge.png", PngHeaderClaiming(30000, 30000));
    // A good picture followed by as many zero bytes as the limit allows, so the file is over it by
    // the length of the picture. The start alone would decode, which leaves the file's size as the
    // reason for refusal.
    const std::string big = folder.Write("big.png", png.toStdString() + std::string(size_t(kMaxHeadImageFileBytes), '\0'));
    const std::string junk = folder.Write("junk.gif", "GIF89a garbage that is no picture");
    const std::string empty = folder.Write("empty.jpg", "");
    const QImage ok = LoadHeadImageSafely(good, 96);
    ASSERT_FALSE(ok.isNull());
    EXPECT_EQ(ok.size(), QSize(96, 96));
    struct Case {
        const char* name;
        std::string file;
    } refused[] = { { "a side past the limit", huge }, { "a file past the limit", big }, { "not a picture", junk },
        { "empty", empty }, { "missing", folder.Path() + "none.png" } };
    for (const auto& c : refused)
        EXPECT_TRUE(LoadHeadImageSafely(c.file, 96).isNull()) << c.name;
    EXPECT_EQ(DefaultHeadImage(96).size(), QSize(96, 96));
}

// Needs no window and no client, as the keys come from static functions. It looks one way only: a
// key the forms ask for must be in the file, but a spare key in the file or an empty value goes
// unnoticed.
TEST(ContactWindowTexts, TheShippedFileHoldsEveryKey)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        { "TAddUserForm", TAddUserForm::TextKeys() },
        { "TAddFriendForm", TAddFriendForm::TextKeys() },
        { "TSeeInformationForm", TSeeInformationForm::TextKeys() },
        { "TSearchForm", TSearchForm::TextKeys() },
        { "TAddFriendRequestForm", TAddFriendRequestForm::TextKeys() },
        { "TTeamOptionsForm", TTeamOptionsForm::TextKeys() },
        { "TSearchTeamForm", TSearchTeamForm::TextKeys() },
        { "TCreateTeamForm", TCreateTeamForm::TextKeys() },
        { "TGroupManagerForm", TGroupManagerForm::TextKeys() },
        { "TRegForm", TRegForm::TextKeys() },
        { "TMainForm", { "StrHint", "LVFriends", "LVStrangers", "LVBlacklists", "LVLatests", "LVTeams", "LVSearch",
                           "StrYouSelf", "StrNothing" } },
    };
    for (const auto& [section, keys] : sections)
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

} // namespace
