// The main window's texts from the language file and its colour menu: every key the window
// reads is in the shipped file, a missing key reads empty, and the colour and skin menus
// list what they should.
#include <gtest/gtest.h>

#include "ui/shell/logic/ColourMenu.h"
#include "platform/IniFile.h"
#include "ui/shell/logic/MainFormTexts.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>

using namespace talvane::shell;

namespace {

std::string Gbk(const std::string& utf8Ini)
{
    // The tests' files are ASCII plus a few words; IniFile reads a BOM-led file as UTF-8.
    return "\xEF\xBB\xBF" + utf8Ini;
}

} // namespace

TEST(MainFormTexts, EveryKeyTheWindowReadsIsInTheShippedLanguageFile)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    std::vector<std::string> missing;
    for (const std::string& key : MainFormTextKeys())
        if (!file.HasKey(kMainFormSection, key))
            missing.push_back(key);
    EXPECT_TRUE(missing.empty()) << "missing from [TMainForm]: " << ::testing::PrintToString(missing);
    // No key twice (the file merges as a union of lines; the first would silently win).
    std::vector<std::string> keys = file.Keys(kMainFormSection);
    std::set<std::string> seen;
    for (const std::string& k : keys)
        EXPECT_TRUE(seen.insert(k).second) << "key twice: " << k;
}

TEST(MainFormTexts, ShippedTextsOtherWindowsRelyOn)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    TMainFormTexts texts;
    texts.Load(file);
    EXPECT_EQ(texts["StrHint"], "提示");
    EXPECT_EQ(texts["StrError"], "错误");
    EXPECT_EQ(texts["StrCancel"], "取消");
    EXPECT_EQ(texts["StrByte"], "字节");
    EXPECT_EQ(texts["StrSecond"], "秒");
    EXPECT_EQ(texts["SystemFaceGroup"], "默认表情");
    EXPECT_EQ(texts["NOFaceCategory"], "未分组表情");
    EXPECT_EQ(texts.Format("StrLoginAs", "10001"), "作为 10001 登录(&S)");
    EXPECT_EQ(texts.Format("StrMainForm", "Brivex Messenger"), "打开 Brivex Messenger 主界面(&O)");
    EXPECT_EQ(texts["StrAlreadyTaskHit"], " 已在任务列表中。") << "\\s is a blank";
}

TEST(MainFormTexts, MissingKeyReadsEmptyNotThePreviousText)
{
    platform::IniFile first, second;
    first.LoadFromString(Gbk("[TMainForm]\r\nStrHint=Hint\r\nLVFriends=Friends\r\nStrColor=Colour \\n%d\r\n"));
    second.LoadFromString(Gbk("[TMainForm]\r\nLVFriends=Buddies\r\n"));
    TMainFormTexts texts;
    texts.Load(first);
    EXPECT_EQ(texts["StrHint"], "Hint");
    EXPECT_EQ(texts["StrColor"], "Colour \r\n%d");
    EXPECT_EQ(texts["NotAKey"], "");
    TMainFormTexts after;
    after.Load(second);
    EXPECT_EQ(after["StrHint"], "");
    EXPECT_EQ(NavigatorRenames(texts, after), (std::map<std::string, std::string> { { "Friends", "Buddies" } }));
}

TEST(MainFormTexts, FormatFillsOnlyTheFirstPlaceholder)
{
    platform::IniFile file;
    file.LoadFromString(Gbk("[TMainForm]\r\nStrDisConnectTautology=in %d s (100%)\r\nStrHint=50% %s %s\r\n"));
    TMainFormTexts texts;
    texts.Load(file);
    EXPECT_EQ(texts.Format("StrDisConnectTautology", "7"), "in 7 s (100%)");
    EXPECT_EQ(texts.Format("StrHint", "%s"), "50% %s %s");
}

TEST(ColourMenu, ThirteenPresetsInIndexOrderWithTheOneInUseMarked)
{
    // 0xA5D1FF is preset 7 ("ColorH").
    auto entries = ColourMenuEntries("颜色", 0xA5D1FF);
    ASSERT_EQ(entries.size(), 13u);
    struct Row {
        size_t index;
        int color;
    } rows[] = { { 0, 0xEADEBA }, { 1, 0xEFD0C1 }, { 6, 0xA6DFAB }, { 7, 0xA5D1FF }, { 12, 0xAAAAAA } };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(entries[r.index].Caption, "颜色" + std::to_string(r.index));
        EXPECT_EQ(entries[r.index].Color, r.color);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        bool inUse = i == 7;
        EXPECT_EQ(entries[i].Checked, inUse) << i;
        EXPECT_EQ(entries[i].Enabled, !inUse) << i;
        EXPECT_EQ(entries[i].Swatch, !inUse) << i;
    }
    for (const auto& e : ColourMenuEntries("C", 15511618))
        EXPECT_FALSE(e.Checked) << "the shipped colour is no preset";
}

TEST(ColourMenu, SkinsSubmenuListsFoldersReversedWithTheOneInUseMarked)
{
    char tmpl[] = "/tmp/skins-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string root = tmpl;
    for (const char* name : { "Xp", "Vista", "Aqua" })
        mkdir((root + "/" + name).c_str(), 0700);
    std::ofstream(root + "/notes.txt") << "not a skin";
    auto folders = ListSkinFolders(root);
    EXPECT_EQ(folders, (std::vector<std::string> { "Aqua", "Vista", "Xp" }));
    auto entries = SkinMenuEntries(folders, "Vista");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, "Xp");
    EXPECT_EQ(entries[1].Name, "Vista");
    EXPECT_TRUE(entries[1].Checked);
    EXPECT_FALSE(entries[1].Enabled);
    EXPECT_TRUE(entries[0].Enabled);
    EXPECT_FALSE(entries[2].Checked);
    EXPECT_TRUE(ListSkinFolders(root + "/missing").empty());
    std::system(("rm -rf " + root).c_str());
}

// Every caption a window reads, as the program ships it: a window shows these words, so a
// changed line in the language file is a changed window.
TEST(MainFormTexts, CaptionsAreTheShippedTexts)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    struct Shipped {
        const char* section;
        const char* key;
        const char* text;
    };
    const Shipped shipped[] = {
        { "TMainForm", "LVFriends", "我的好友" },
        { "TMainForm", "LVStrangers", "陌生人" },
        { "TMainForm", "LVBlacklists", "黑名单" },
        { "TMainForm", "LVLatests", "最近联系人" },
        { "TMainForm", "LVTeams", "我的群" },
        { "TMainForm", "LVSearch", "查找结果" },
        { "TMainForm", "StrFilterKeyword", "输入关键字查找联系人" },
        { "TMainForm", "StrConfirmExit", "还有对话窗口没有关闭，确实要退出吗？" },
        { "TMainForm", "StrError", "错误" },
        { "TMainForm", "SystemFaceGroup", "默认表情" },
        { "TMainForm", "NOFaceCategory", "未分组表情" },
        { "ShareUtils", "StrImage", "图片" },
        { "TTalkingForm", "StrConfirmExitTempTeam", "这是一个临时群组，关闭对话窗口您将会退出此群组，确定要这样做吗？" },
        { "TTalkingForm", "StrActor", "参与者" },
        { "TMainForm", "StrBusyness", "忙碌" },
        { "TMainForm", "StrCacheDriMoreSize", "Cache目录的大小已经超过 %s MB，是否打开Cache目录进行管理？" },
        { "TMainForm", "StrCancelLoingButton", "取消(&C)" },
        { "TMainForm", "StrCannotLoginServer", "抱歉，您现在无法登录至服务器：" },
        { "TMainForm", "StrClickShowInfo", "单击显示联系人卡片" },
        { "TTalkingForm", "StrCommanding", "控制中。" },
        { "TTalkingForm", "StrConfirmCuForm", "当前窗口还有 %s 个任务未结束，确定要关闭窗口吗？" },
        { "TMainForm", "StrConfirmDelFile", "确认要删除选中的文件吗？" },
        { "TTalkingForm", "StrConfirmDisband", "确定要解散 %s 吗？" },
        { "TMainForm", "StrConfirmLoginOut", "确实要注销吗，此操作将会关闭所有的对话窗口！" },
        { "TTalkingForm", "StrConfirmTTExit", "确定要退出 %s 吗？" },
        { "TTalkingForm", "StrConfrimCloseTempTeam", "您是这个临时群组的创建人，关闭对话窗口将会解散此群组，确定要这样做吗？" },
        { "TMainForm", "StrConnected", "已连接" },
        { "TMainForm", "StrConnecting", "正在连接..." },
        { "TMainForm", "StrCountMsg", "条消息" },
        { "TMainForm", "StrCountTeamer", "个成员" },
        { "TMainForm", "StrDBClickTalk", "双击发送视频对话邀请" },
        { "TMainForm", "StrDisConnectTautology", "连接已中断 %s 秒后重新建立连接。" },
        { "TMainForm", "StrDisConnected", "连接已断开" },
        { "TMainForm", "StrDownloadContactersList", "载入Ostrelo联系人列表..." },
        { "TMainForm", "StrDrop", "你已被强制下线" },
        { "TTalkingForm", "StrEvection", "出差" },
        { "TMainForm", "StrExcuse", "理由" },
        { "TMainForm", "StrFindUpdate", "发现可用更新，但是当前版本的客户端仍然可用，是否退出登录并下载更新？" },
        { "TTalkingForm", "StrHideUser", "隐藏用户" },
        { "TMainForm", "StrHint", "提示" },
        { "TMainForm", "StrJoinTeam", "将您添加进了群组:" },
        { "TMainForm", "StrJoinTempTeam", "将您添加进了 临时多人会话" },
        { "TMainForm", "StrLoginError", "登录Ostrelo失败" },
        { "TMainForm", "StrLoginedDownloading", "Ostrelo登录，数据下载中..." },
        { "TMainForm", "StrMainForm", "打开 %s 主界面(&O)" },
        { "TMainForm", "StrMoreTalk", "多人对话" },
        { "TMainForm", "StrMustUpdateError", "抱歉，您必须先将客户端升级至最新版本才能登录" },
        { "TTalkingForm", "StrNPS", "当前窗口还有 %s 个任务未结束！" },
        { "TMainForm", "StrNetWork", "网络硬盘" },
        { "TTalkingForm", "StrNotCommand", "未被控制。" },
        { "TMainForm", "StrNothing", "无" },
        { "TMainForm", "StrOnLoading", "正在载入..." },
        { "TMainForm", "StrPasswordError", "用户名或密码错误" },
        { "TTalkingForm", "StrPhoto", "照片" },
        { "TTalkingForm", "StrPlaseEndAudio", "请先结束当前窗口中的已存在的音频对话任务" },
        { "TTalkingForm", "StrPlaseEndTelematic", "请先结束当前窗口中的已存在的视频对话任务" },
        { "TTalkingForm", "StrPlaseEndVideo", "请先结束当前窗口中的已存在的视频对话任务" },
        { "TMainForm", "StrPlaseSelectDir", "请选择目录" },
        { "TMainForm", "StrPleaseCloseRegWin", "请先关闭新用户注册窗口" },
        { "TMainForm", "StrRefuseJionFrend", "拒绝了您添加好友的请求" },
        { "TMainForm", "StrRefuseJoinTeam", "拒绝您加入群组" },
        { "TTalkingForm", "StrReverCanNotRestoreBeState", "对方也许无法回复，因为其状态为" },
        { "TTalkingForm", "StrReverNotReMsgBeAtBlack", "对方将无法收到您的任何消息，因为其在您的黑名单列表中" },
        { "TTalkingForm", "StrSendFileError", "发送文件时出错" },
        { "TTalkingForm", "StrSendImage", "抱歉！发送图片时出错：" },
        { "TTalkingForm", "StrSendMsgTimeOut", "消息发送超时" },
        { "TTalkingForm", "StrSendTo", "发送至" },
        { "TTalkingForm", "StrServerTCPLocalTo", "连接方式: TCP直连（本机 ->" },
        { "TTalkingForm", "StrServerTCPToLocal", "连接方式: TCP直连 %s  -> 本机" },
        { "TTalkingForm", "StrServerTransfer", "连接方式: 服务器中转" },
        { "TMainForm", "StrShare", "共享" },
        { "TTalkingForm", "StrShowUser", "显示用户" },
        { "TTalkingForm", "StrSorryCannotHourlySendShake", "抱歉! 您不能频繁的给对方发送闪屏震动" },
        { "TTalkingForm", "StrSorryCannotSendEmpty", "对不起，不能发送空消息" },
        { "TTalkingForm", "StrSorryNotOnLineSendShake", "抱歉! 您不能给状态为离线或隐身的联系人发送闪屏震动" },
        { "TTalkingForm", "StrSorryWriteMsgOverlong", "对不起，您输入消息太长" },
        { "TTalkingForm", "StrSuspendFrom", "浮动窗口" },
        { "TTalkingForm", "StrSuspendStop", "浮动停靠" },
        { "TTalkingForm", "StrTalk", "对话" },
        { "TTalkingForm", "StrTeamTalk", "群组对话" },
        { "TTalkingForm", "StrTeamerCannotPCount", "群组的成员人数不允许超过 %s 人！" },
        { "TMainForm", "StrUnConnect", "连接失败" },
        { "TMainForm", "StrUnConnectNetWorkUserError", "连接失败，用户验证错误" },
        { "TMainForm", "StrUnLoing", "未登录Ostrelo" },
        { "TTalkingForm", "StrUserSendYouOneShake", "给您 发送了一个闪屏震动。" },
        { "TMainForm", "StrVeError", "抱歉，您当前使用的客户端版本不受支持" },
        { "TMainForm", "StrWatchword", "在此键入您的个性签名文字" },
        { "TMainForm", "StrWriteLoginName", "请输入Ostrelo号码！" },
        { "TMainForm", "StrWritePassword", "请输入Ostrelo密码！" },
        { "TTalkingForm", "StrWritingText", "在输入消息..." },
        { "TMainForm", "StrYou", "您" },
        { "TTalkingForm", "StrYouCannotMsgBeState", "您不能发送任何消息，因为您当前的状态为" },
        { "TTalkingForm", "StrYouCannotSeReMsgBeYouNotIs", "您不能发送和接收任何消息，因为您已不再是 %s 的成员" },
        { "TTalkingForm", "StrYouCuStateIs", "您当前的状态为" },
        { "TTalkingForm", "StrYouNotPopedomAddTeamer", "您没有添加成员的权限！" },
        { "TTalkingForm", "StrYouSendOneShake", "您给 %s 发送了一个闪屏震动。" },
        { "TMainForm", "actAbout.Caption", "关于(&A)..." },
        { "TMainForm", "actAlwaysOnTop.Caption", "总在最前面(&N)" },
        { "TMainForm", "actOptions.Caption", "选项(&O)..." },
        { "TMainForm", "actPersonalSet.Caption", "个人设置(&V)..." },
        { "TMainForm", "actConnectSet.Caption", "网络设置(&C)..." },
        { "TMainForm", "actOfflieAutoResponse.Caption", "出差管理(&L)" },
        { "TMainForm", "actChangePass.Caption", "更改密码(&P)..." },
        { "TMainForm", "actCustomFacesManager.Caption", "管理自定义表情(&I)..." },
        { "TMainForm", "actmediasetup.Caption", "音频视频调节向导(&W)..." },
        { "TMainForm", "actHelp.Caption", "帮助主题(&H)..." },
        { "TMainForm", "actOpenRecvFileDir.Caption", "打开接收的文件(&O)..." },
        { "TMainForm", "actCopyScreen.Caption", "截取屏幕(&U)" },
        { "TMainForm", "actShowGIFInMailForm.Caption", "主窗口中我的图像(&M)" },
        { "TMainForm", "actShowGIFInTalkingForm.Caption", "对话窗口中用户的头像(&T)" },
        { "TMainForm", "actSendMessage.Caption", "开始对话(&S)..." },
        { "TMainForm", "actSendVideoRequest.Caption", "视频对话(&V)..." },
        { "TMainForm", "actSendAudioRequest.Caption", "音频对话(&A)..." },
        { "TMainForm", "actSendFile.Caption", "传送文件(&F)..." },
        { "TMainForm", "actSendSMS.Caption", "发送手机短信(&B)..." },
        { "TMainForm", "actSeeInformation.Caption", "查看资料(&T)..." },
        { "TMainForm", "actShowHistory.Caption", "查看消息历史记录(&H)..." },
        { "TMainForm", "actChangeRemark.Caption", "修改备注名称(&M)..." },
        { "TMainForm", "actSendFolder.Caption", "传送文件夹(&M)..." },
        { "TMainForm", "actCreateTempTeam.Caption", "多人临时会话(&T)..." },
        { "TMainForm", "actDelFriend.Caption", "删除好友(&D)" },
        { "TMainForm", "actRemoveUser.Caption", "从该组移除(&R)" },
        { "TMainForm", "actSendTeamMessage.Caption", "开始群组对话(&S)..." },
        { "TMainForm", "actSeeTeamInformation.Caption", "查看群组详细资料(&D)..." },
        { "TMainForm", "actShowTeamHistory.Caption", "查看群组消息历史记录(&H)..." },
        { "TMainForm", "actQuitTeam.Caption", "退出该群组(&X)" },
        { "TMainForm", "actDisbandTeam.Caption", "解散该群组(&R)" },
        { "TMainForm", "actQuitOrDisbandTeams.Caption", "退出 / 解散选中的群组(&Q)" },
        { "TMainForm", "actFindUsers.Caption", "查找/添加好友(&S)..." },
        { "TMainForm", "actCreateTeam.Caption", "创建群" },
        { "TMainForm", "actGroupManager.Caption", "管理组(&M)..." },
        { "TMainForm", "actMsgManager.Caption", "消息管理器(&M)" },
        { "TMainForm", "actDownloader.Caption", "资源下载器" },
        { "TMainForm", "actClose.Caption", "关闭(&Z)" },
    };
    for (const Shipped& s : shipped) {
        ASSERT_TRUE(file.HasKey(s.section, s.key)) << "[" << s.section << "] " << s.key;
        EXPECT_EQ(file.ReadString(s.section, s.key), s.text) << "[" << s.section << "] " << s.key;
    }
}
