// The chat windows' missions between two real clients on the loopback messaging server: files
// offered, accepted, refused, scanned and stopped; audio and video talks and their windows.
#include "tests/ui/conversation/support/TalkingFormFixture.h"

// Adds what a file transfer needs: a receive folder, direct boxes and the real clock. Offer leaves
// the two windows in a and b, and the tests then act on them through links, as a user's click
// would.
class FileMissionWindowsTest : public TalkingFormTest {
protected:
    bool Direct() const override { return true; }
    void SetUp() override
    {
        // Has to run first: it creates the hosts configured below and the test clock that is
        // dropped again.
        TalkingFormTest::SetUp();
        // Transfers wait on the real clock (boxes, acknowledgements).
        clock_.reset();
        recv_ = folder_.File("recv");
        std::filesystem::create_directories(recv_);
        hostB_->ChatSettings().RecvFileDir = recv_;
        hostA_->ChatSettings().UseCacheDir = hostB_->ChatSettings().UseCacheDir = false;
        // Level 2 lets scripts and other files through as ordinary offers; the test of refused
        // programs lowers it to 1.
        hostB_->ChatSettings().RecvFileSafeLevel = 2;
        // Kept so TearDown can put it back, since a test may replace the shared question box with
        // a lambda over its own locals.
        question_ = TTalkingForm::QuestionBox();
    }
    std::string WriteFile(const std::string& name, size_t size, std::filesystem::perms perms = std::filesystem::perms::owner_read
            | std::filesystem::perms::owner_write)
    {
        const std::string path = folder_.File(name);
        std::ofstream out(path, std::ios::binary);
        // The pattern depends on the position, so lost or swapped blocks show up in a comparison:
        // byte 0 is 0, byte 1 is 239, and byte 256 is 1 where a plain 256-byte cycle would repeat
        // the 0.
        for (size_t i = 0; i < size; ++i)
            out.put(char((i * 7919 + i / 253) & 0xff));
        // Closed before the file is offered, so that all bytes are written out.
        out.close();
        // Set explicitly after creation, so the bits don't depend on the process's umask.
        std::filesystem::permissions(path, perms);
        return path;
    }
    static std::string Slurp(const std::string& path)
    {
        // A missing file reads as an empty string, so tests that care check that the file exists
        // first.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // a offers the file; b's window opens with the offer (unless refused at once). Returns
    // both missions' ids.
    std::pair<std::string, std::string> Offer(const std::string& path, bool shown = true)
    {
        // Offer reuses the fixture's a and b, so the test can go on with both windows afterwards.
        a = Open(*hostA_, "10002");
        if (!a)
            return {};
        // Dropped on the view, as the user sends a file.
        QMimeData mime;
        // The events only point at the mime data, so it has to outlive both of them.
        mime.setUrls({ QUrl::fromLocalFile(QString::fromStdString(path)) });
        // The enter event comes before the drop, as in a real drag, and its acceptance is checked
        // on its own.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(a->WebBrowser, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so the new mission can be counted on the next line
        // without a wait.
        QCoreApplication::sendEvent(a->WebBrowser, &drop);
        EXPECT_EQ(a->FileMissions().Count(), 1u);
        // The checks above don't stop the function, so this keeps All()[0] from reading an empty
        // list.
        if (a->FileMissions().Count() != 1)
            return {};
        const std::string sent = a->FileMissions().All()[0]->MissionId();
        // For an offer the peer refuses at once there may be no window to wait for, so the second
        // id stays empty.
        if (!shown)
            return { sent, "" };
        EXPECT_TRUE(uitest::PumpUntil([&] {
            // Searched afresh on each poll, so b never keeps a window from an earlier round. Both
            // clients' windows are in the same list, hence the check of the host as well as the
            // name.
            b = nullptr;
            for (TTalkingForm* form : TalkingForms())
                if (&form->Host() == hostB_.get() && form->LoginName() == "10001")
                    b = form;
            return b && b->FileMissions().Count() == 1;
        }, 20000)) << "no offer in the peer's window";
        if (!b || b->FileMissions().Count() != 1)
            return {};
        // The block's text can be read only once the view is ready, and the tests do that right
        // after this returns.
        EXPECT_TRUE(uitest::PumpUntil([&] { return b->IsViewReady(); }, 20000));
        // The two ids belong to different windows: the first names the block in a, the second the
        // one in b.
        return { sent, b->FileMissions().All()[0]->MissionId() };
    }
    std::string Text(TTalkingForm& form, const std::string& id)
    {
        // "(none)" marks a missing element, which an empty one would otherwise look like. The id
        // goes into the script unescaped, so it must not contain a quote.
        return chatui::Evaluate(*form.WebBrowser,
            "(function(){var e=document.getElementById('" + id + "');return e?e.innerText:'(none)';})()")
            .toString()
            .toStdString();
    }
    // Goes straight to the form's link handler without the page, so a test can also follow a link
    // that the page no longer shows.
    void Click(TTalkingForm& form, const std::string& link) { form.ExecuteChatLink(QUrl(QString::fromStdString(link))); }

    void TearDown() override
    {
        // The windows have to go before the base TearDown destroys the hosts they were opened
        // under.
        CloseAllTalkingForms();
        // An empty opener drops a test's lambda, which may hold references to locals of the
        // finished test.
        ui::SetAddressOpener({});
        TTalkingForm::QuestionBox() = question_;
        TalkingFormTest::TearDown();
    }

    std::string recv_;
    TTalkingForm::TQuestionBox question_;
    // Neither pointer owns its window. They stay null until Offer or the test sets them, and they
    // dangle once the window is deleted.
    TTalkingForm* a = nullptr;
    TTalkingForm* b = nullptr;
};

// Follows one transfer from offer to finished file, then the links left in the block. The hostile
// file name runs through the whole path: page, disk and address.
TEST_F(FileMissionWindowsTest, AFileSentAndAcceptedArrivesByteIdenticalWithoutTheExecutableBit)
{
    // A name that is markup and a script's extension, with the executable bit at the sender.
    const std::string name = "<img src=x onerror=alert(1)> 报告.sh";
    // 3145745 bytes, an odd number, so a transfer in blocks of any even size ends with a short
    // one.
    const std::string path = WriteFile(name, 3 * 1024 * 1024 + 17, std::filesystem::perms::owner_all);
    auto [sent, got] = Offer(path);
    // An empty id means Offer gave up; the rest would only look for elements that don't exist.
    ASSERT_FALSE(got.empty());
    // The text says that the other side's answer is awaited.
    EXPECT_EQ(Text(*b, "Percent_" + got), "等待对方回应...");
    // Only the mission's own links, which carry its id and nothing else.
    const std::string active = chatui::Evaluate(*b->WebBrowser, chatui::ActiveContentScript()).toString().toStdString();
    // The script reports these links because about: isn't among its permitted schemes. Equality
    // also covers the file name: had it become markup, the lines "src=x" and "attribute onerror on
    // img" would be in the list.
    EXPECT_EQ(active,
        "href=about:blankTFAccept_" + got + "\nhref=about:blankTFSaveAs_" + got + "\nhref=about:blankTFDecline_" + got);

    Click(*b, "about:blankTFAccept_" + got);
    const std::string target = recv_ + "/" + name;
    // Each side ends its mission by itself, so the wait needs both counts at 0.
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 0 && a->FileMissions().Count() == 0; }, 60000))
        << "the transfer did not end: " << Text(*a, "Percent_" + sent) << " / " << Text(*b, "Percent_" + got);
    ASSERT_TRUE(std::filesystem::exists(target));
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print three megabytes of binary.
    EXPECT_TRUE(Slurp(target) == Slurp(path)) << "received bytes differ";
    const auto perms = std::filesystem::status(target).permissions();
    // The sender's file has all owner bits set, so an executable bit carried over by the transfer
    // would show here.
    EXPECT_EQ(perms & (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec),
        std::filesystem::perms::none);
    // The missions are gone by now, but their blocks stay in the page under the same ids and say
    // "completed".
    EXPECT_EQ(Text(*b, "Percent_" + got), "已完成");
    EXPECT_EQ(Text(*a, "Percent_" + sent), "已完成");
    // This element's id is "Action" directly followed by the mission id, without the underscore
    // that "Percent_" has.
    EXPECT_NE(Text(*a, "Action" + sent).find("文件发送完毕"), std::string::npos);
    // The received file's links name the mission; an unknown id opens nothing.
    std::vector<QUrl> opened;
    // Addresses are recorded instead of opened; returning true reports success to the caller.
    ui::SetAddressOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    Click(*b, "about:blankPath://_" + got);
    Click(*b, "about:blankPath://_999");
    // What follows the prefix is looked up as a mission id, so a path in its place matches
    // nothing.
    Click(*b, "about:blankFile://_/etc/passwd");
    ASSERT_EQ(opened.size(), 1u);
    // The one address is the receive folder, not the file, and it comes without a trailing slash.
    EXPECT_EQ(opened[0].toLocalFile().toStdString() + "/", std::filesystem::path(recv_ + "/").string());
    // A script asks before it opens.
    std::vector<std::string> questions;
    TTalkingForm::QuestionBox() = [&](QWidget*, const std::string&, const std::string& text, std::function<void(bool)> answer) {
        questions.push_back(text);
        // The answer is no, so the count of opened addresses below has to stay at 1.
        answer(false);
    };
    Click(*b, "about:blankFile://_" + got);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(opened.size(), 1u);
}

// Ends the offer from each side in turn: first the receiver declines, then the sender withdraws a
// second offer of the same file.
TEST_F(FileMissionWindowsTest, ADeclinedAndAWithdrawnOfferEndInBothWindows)
{
    const std::string path = WriteFile("plan.txt", 500);
    auto [sent, got] = Offer(path);
    ASSERT_FALSE(got.empty());
    EXPECT_NE(Text(*b, "Image_" + got), "(none)");
    // Here the link lacks the about:blank prefix used in the other clicks; the handler is expected
    // to take both forms.
    Click(*b, "TFDecline_" + got);
    // The window that acts ends its mission at once; the other one learns of it over the server,
    // hence the wait below.
    EXPECT_EQ(b->FileMissions().Count(), 0u);
    EXPECT_EQ(Text(*b, "Percent_" + got), "您已拒绝接受此文件");
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->FileMissions().Count() == 0; }, 20000)) << "the sender heard nothing";
    // Each side gets its own wording: b reads that it declined the file, a that the other side
    // did.
    EXPECT_EQ(Text(*a, "Percent_" + sent), "对方拒绝接受此文件");
    // The link of the ended offer does nothing now.
    Click(*b, "about:blankTFAccept_" + got);
    EXPECT_EQ(b->FileMissions().Count(), 0u);

    // The same path can be offered again because the first offer has ended; while it was still
    // open the client would refuse it.
    a->SendFiles({ path });
    ASSERT_EQ(a->FileMissions().Count(), 1u);
    // The new offer has new ids in both windows, so the old ones must not be used from here on.
    const std::string again = a->FileMissions().All()[0]->MissionId();
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 1; }, 20000));
    const std::string offered = b->FileMissions().All()[0]->MissionId();
    // Cancelling is the sender's link, so it goes to a with a's own id.
    Click(*a, "about:blankTFCancel_" + again);
    EXPECT_EQ(a->FileMissions().Count(), 0u);
    EXPECT_EQ(Text(*a, "Percent_" + again), "您已取消发送此文件");
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 0; }, 20000)) << "the withdrawal did not arrive";
    EXPECT_EQ(Text(*b, "Percent_" + offered), "对方已取消发送此文件");
    std::error_code ec;
    // Any entry fails this, including a partial file. is_empty also returns false on an error, so
    // a missing folder fails too.
    EXPECT_TRUE(std::filesystem::is_empty(recv_, ec));
    CloseAllTalkingForms();
}

TEST_F(FileMissionWindowsTest, ProgramsAreRefusedAtTheDefaultSafetyLevel)
{
    // Replaces the level 2 from SetUp before the offer is made.
    hostB_->ChatSettings().RecvFileSafeLevel = 1;
    // The upper-case extension checks that the refusal doesn't depend on letter case.
    const std::string path = WriteFile("setup.EXE", 100);
    // The refusal comes without a question in b, so Offer must not wait for a window there.
    auto [sent, got] = Offer(path, false);
    ASSERT_FALSE(sent.empty());
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->FileMissions().Count() == 0; }, 20000));
    // The sender sees the same text as for a refusal by hand.
    EXPECT_EQ(Text(*a, "Percent_" + sent), "对方拒绝接受此文件");
    CloseAllTalkingForms();
}

TEST_F(FileMissionWindowsTest, ClosingTheWindowStopsATransferUnderWay)
{
    // 64 MiB makes it likely that the transfer is still running when the window goes.
    const std::string path = WriteFile("big.bin", 64 * 1024 * 1024);
    auto [sent, got] = Offer(path);
    ASSERT_FALSE(got.empty());
    Click(*b, "about:blankTFAccept_" + got);
    ASSERT_EQ(b->GetMissionCount(), 1);
    // Deletes the window directly instead of calling close, which would ask first. b dangles from
    // here on, so only a is used below.
    delete b;
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->FileMissions().Count() == 0; }, 30000)) << "the sender kept going";
    const std::string text = Text(*a, "Percent_" + sent);
    // Two endings are right: the peer broke off the transfer, or it had finished before the window
    // was gone.
    EXPECT_TRUE(text == "对方中断了此文件的传输" || text == "已完成") << text;
    // Only a broken-off transfer must leave no target; a completed one rightly has its file.
    if (text != "已完成")
        EXPECT_FALSE(std::filesystem::exists(recv_ + "/big.bin")) << "a stopped transfer left its target";
    CloseAllTalkingForms();
}

// Closing the window while a transfer runs asks first, once, with the count of running
// tasks: Cancel leaves the transfer running; OK ends it and the window goes.
TEST_F(FileMissionWindowsTest, ClosingWithATransferRunningAsksFirst)
{
    const std::string path = WriteFile("long.bin", 64 * 1024 * 1024);
    auto [sent, got] = Offer(path);
    ASSERT_FALSE(got.empty());
    Click(*b, "about:blankTFAccept_" + got);
    ASSERT_EQ(b->GetMissionCount(), 1);
    std::vector<ui::TMessageBoxCall> asked;
    ui::TBoxAnswer answer;
    // The box is only recorded and its answer kept, so it counts as open until the test calls
    // answer. The lambda's parameter a hides the fixture's window of that name.
    ui::SetMessageBoxHandler([&](const ui::TMessageBoxCall& call, ui::TBoxAnswer a) {
        asked.push_back(call);
        answer = std::move(a);
    });
    // A QPointer becomes null when its window is deleted, which lets the test see whether the
    // window is still there without touching freed memory.
    QPointer<TTalkingForm> window(b);
    b->close();
    b->close();   // asked again while the box is up: no second box
    ASSERT_EQ(asked.size(), 1u);
    // The text says that the window still has 1 unfinished task and asks whether to close it.
    EXPECT_EQ(asked[0].Text, "当前窗口还有 1 个任务未结束，确定要关闭窗口吗？");
    EXPECT_EQ(asked[0].Buttons, ui::TBoxButtons::OkCancel);
    answer(ui::TBoxResult::Cancel);
    // A condition that stays false just pumps events for 200 ms, giving a delayed close or delete
    // time to show itself.
    uitest::PumpUntil([] { return false; }, 200);
    ASSERT_TRUE(window) << "Cancel closed the window";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->GetMissionCount(), 1) << "Cancel ended the transfer";

    // Answering the first box clears the way for a new one, so this close asks a second time and
    // replaces the stored answer.
    window->close();
    ASSERT_EQ(asked.size(), 2u);
    answer(ui::TBoxResult::Ok);
    // The window may be deleted from the event loop rather than inside answer, so the test pumps
    // until the pointer is null.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !window; }, 20000)) << "OK kept the window";
    // The handler holds references to asked and answer, so it has to go before they do.
    ui::SetMessageBoxHandler({});
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->FileMissions().Count() == 0; }, 30000)) << "the sender kept going";
    CloseAllTalkingForms();
}

// A received file goes to the user's virus scanner, a real script here, as one argument of
// its own: a name full of shell words reaches it whole and runs none of them.
TEST_F(FileMissionWindowsTest, AReceivedFileIsScannedWithTheUsersScannerAsOneArgument)
{
    const std::string marker = folder_.File("scanned.txt");
    // The space in the path is deliberate: the setting below has to quote it to keep it one word.
    const std::string scanner = folder_.File("scan virus.sh");
    {
        // The inner block closes the stream, so the script is complete and no longer open for
        // writing before it is run.
        std::ofstream script(scanner);
        // The script writes its argument count and its first two arguments, one per line, and
        // exits with 3, so both the call and the exit code can be checked.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" > '" << marker << "'\nexit 3\n";
    }
    std::filesystem::permissions(scanner, std::filesystem::perms::owner_all);
    hostB_->ChatSettings().ScanVirus = true;
    // The setting holds a quoted program and an option of its own; the received file's path is
    // expected after them.
    hostB_->ChatSettings().ScanVirusProgram = "\"" + scanner + "\" --quick";
    std::vector<std::pair<std::string, int>> scans;
    TTalkingForm::VirusScanDone() = [&](const std::string& file, int code) { scans.emplace_back(file, code); };

    // Each shell construct would create a file of a different name, so a leftover tells which one
    // was run.
    const std::string name = "a b; touch pwned $(touch pwned2) `touch pwned3`.txt";
    const std::string path = WriteFile(name, 4000);
    auto [sent, got] = Offer(path);
    ASSERT_FALSE(got.empty());
    Click(*b, "about:blankTFAccept_" + got);
    // Waits for the scan's own callback, since the end of the mission doesn't say that the scanner
    // has finished.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !scans.empty(); }, 60000)) << "no scan ran";
    // The callback holds a reference to scans, and the second file below must not reach it.
    TTalkingForm::VirusScanDone() = {};
    const std::string target = recv_ + "/" + name;
    EXPECT_EQ(scans[0], std::make_pair(target, 3));
    // The count 2 stands for the option and the path: the name's spaces and semicolon didn't split
    // it.
    EXPECT_EQ(Slurp(marker), "2\n--quick\n" + target + "\n");
    for (const char* left : { "pwned", "pwned2", "pwned3" }) {
        // A command run by a shell would have created its file in the current directory or in the
        // receive folder, so both are searched.
        EXPECT_FALSE(std::filesystem::exists(left)) << left;
        EXPECT_FALSE(std::filesystem::exists(recv_ + "/" + left)) << left;
    }
    // Scanning off: nothing runs for the next file.
    hostB_->ChatSettings().ScanVirus = false;
    // Removed so that its return can only mean a new scan.
    std::filesystem::remove(marker);
    a->SendFiles({ WriteFile("second.txt", 10) });
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 1; }, 20000));
    const std::string second = b->FileMissions().All()[0]->MissionId();
    Click(*b, "about:blankTFAccept_" + second);
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 0; }, 60000));
    // Nothing signals a scan that didn't happen, so the test gives a late one 300 ms to appear.
    uitest::PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a scan ran with scanning off";
    CloseAllTalkingForms();
}

// The send button's refusal says why under the send-file error's caption: the same file
// chosen again while its first offer is open.
TEST_F(FileMissionWindowsTest, AFileTheClientRefusesShowsTheSendFileErrorCaption)
{
    // Only the sender's window matters here, so b stays null and Offer isn't used.
    a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    const TTalkingForm::TOpenDialog saved = TTalkingForm::OpenDialog();
    const std::string path = WriteFile("twice.txt", 10);
    // The dialog answers at once with the same path each time, so two clicks choose the same file
    // twice.
    TTalkingForm::OpenDialog() = [&](QWidget*, std::function<void(const std::vector<std::string>&)> answer) { answer({ path }); };
    std::vector<std::string> captions;
    // Takes over from the fixture's handler, which keeps the text but not the caption.
    TTalkingForm::InfoBox() = [&](QWidget*, const std::string& caption, const std::string&) { captions.push_back(caption); };
    a->spbSendFileClick();
    EXPECT_TRUE(captions.empty());
    a->spbSendFileClick();
    // Restored here because the replacement refers to path, a local of this test.
    TTalkingForm::OpenDialog() = saved;
    // The refused second choice adds no mission beside the first.
    EXPECT_EQ(a->FileMissions().Count(), 1u);
    // One caption for two clicks; it says that an error occurred while sending a file.
    EXPECT_EQ(captions, std::vector<std::string> { "发送文件时出错" });
    CloseAllTalkingForms();
}

// Talks reach the peer's window through routing: an invitation opens its block, a second one
// closes the first, the answer, the connection, the video's frames and the end follow.
class TalkMissionWindowsTest : public TalkingFormTest {
protected:
    // Returns null while no such window exists, so it can be polled inside a wait. The host is
    // compared because both clients' windows share one list.
    TTalkingForm* WindowOf(TStandaloneChatHost& host, const std::string& peer)
    {
        for (TTalkingForm* form : TalkingForms())
            if (&form->Host() == &host && form->LoginName() == peer)
                return form;
        return nullptr;
    }
    std::string Text(TTalkingForm& form, const std::string& id)
    {
        return chatui::Evaluate(*form.WebBrowser,
            "(function(){var e=document.getElementById('" + id + "');return e?e.innerText:'(none)';})()")
            .toString()
            .toStdString();
    }
    void TearDown() override
    {
        CloseAllTalkingForms();
        TalkingFormTest::TearDown();
    }
};

// Events are injected into b's talks directly, with no action by the other client, so the test
// controls their order exactly.
TEST_F(TalkMissionWindowsTest, AnAudioInvitationOpensTheWindowAndASecondOneClosesTheFirst)
{
    TTalvaneClient& b = **b_;
    b.Talks().DoGettedAudioTransmiteRequest("10001");
    TTalkingForm* w = nullptr;
    // The window is assigned inside the condition, and the && keeps TalkMission from being called
    // while there is none. After the wait w is the window found last.
    ASSERT_TRUE(uitest::PumpUntil([&] { return (w = WindowOf(*hostB_, "10001")) && w->TalkMission(conversation::TTalkKind::Audio); }, 20000));
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->IsViewReady(); }, 20000));
    // Read now, because the mission will be replaced while its block stays in the page under this
    // id.
    const std::string first = w->TalkMission(conversation::TTalkKind::Audio)->MissionId();
    EXPECT_NE(Text(*w, "Action" + first).find("邀请您开始音频对话"), std::string::npos) << Text(*w, "Action" + first);
    EXPECT_EQ(w->GetMissionCount(), 1);

    b.Talks().DoGettedAudioTransmiteRequest("10001");
    // A mission exists both before and after the second invitation, so only the changed id shows
    // that it was replaced.
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Audio)->MissionId() != first; }, 20000));
    const std::string second = w->TalkMission(conversation::TTalkKind::Audio)->MissionId();
    // The first block now carries the mark for "declined", though nobody followed its link.
    EXPECT_NE(Text(*w, "Action" + first).find("(已拒绝)"), std::string::npos) << Text(*w, "Action" + first);
    // The old block's links are gone; the old id does nothing.
    w->ExecuteChatLink(QUrl(QString::fromStdString("about:blankAHAccept_" + first)));
    // The second mission is still the current one, so the stale link neither answered nor ended
    // it.
    EXPECT_EQ(w->TalkMission(conversation::TTalkKind::Audio)->MissionId(), second);

    b.Talks().DoGettedCancelAudioTransmite("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Audio); }, 20000));
    // The block outlives its mission, so the "cancelled" mark can be read after TalkMission has
    // become null.
    EXPECT_NE(Text(*w, "Action" + second).find("(取消)"), std::string::npos) << Text(*w, "Action" + second);
    EXPECT_EQ(w->GetMissionCount(), 0);
}

TEST_F(TalkMissionWindowsTest, AVideoTalkShowsItsFramesAndItsWindowOnlyHidesWhenClosed)
{
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    // The event for an invitation sent by this side, so the block says that you have invited the
    // peer and no answer link is needed.
    b.Talks().DoSendedVideoTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Video) != nullptr; }, 20000));
    const std::string id = w->TalkMission(conversation::TTalkKind::Video)->MissionId();
    EXPECT_NE(Text(*w, "Action" + id).find("您已邀请"), std::string::npos) << Text(*w, "Action" + id);

    b.Talks().DoGettedVideoTransmiteResponse("10001", true);
    // The acceptance is followed by the connection; the test waits for Talking only after both.
    b.Talks().DoGettedVideoTransmiteConnectted("10001", false, false);
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return w->TalkMission(conversation::TTalkKind::Video)->State() == TTalkMission::TState::Talking;
    }, 20000));
    EXPECT_NE(Text(*w, "Action" + id).find("进行视频对话"), std::string::npos) << Text(*w, "Action" + id);

    TBitmap frame;
    frame.Width = 160;
    frame.Height = 120;
    frame.PixelFormat = TBitmap::pf24bit;
    frame.Stride = 160 * 3;
    // Each row has 160 * 3 = 480 bytes, so the buffer holds 57600. An even grey is enough, as only
    // the presence of a picture is checked.
    frame.Pixels.assign(size_t(frame.Stride) * 120, 0x80);
    b.Talks().DoReceivedVideoImage("10001", frame);
    auto* picture = w->findChild<QLabel*>(QStringLiteral("ImgYourVideo"));
    ASSERT_TRUE(picture);
    // The frame reaches the label through the event loop, so its pixmap is polled rather than read
    // at once.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !picture->pixmap().isNull(); }, 20000));

    w->ToggleVideoForm();
    QPointer<TVideoForm> video = VideoForm();
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->isVisible());
    // A fresh frame is sent once the floating window is open, and the wait looks for it there
    // instead of in the pane.
    b.Talks().DoReceivedVideoImage("10001", frame);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !video->ImgYourVideo->pixmap().isNull(); }, 20000));
    video->close();
    // The QPointer is still set, so closing has only hidden the window and the talk can show it
    // again.
    ASSERT_TRUE(video) << "closing the video window frees it";
    EXPECT_FALSE(video->isVisible());

    b.Talks().DoGettedStopVideoTransmite("10001", false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Video); }, 20000));
    EXPECT_NE(Text(*w, "Action" + id).find("(已结束)"), std::string::npos) << Text(*w, "Action" + id);
    // Now the QPointer is null: ending the talk deletes the window that closing had merely hidden.
    EXPECT_FALSE(video) << "the talk's end takes the video window";
    EXPECT_FALSE(w->spbVideo->isEnabled()) << "a new video talk waits a moment";
}

// A relayed talk's 176*144 pictures: the first one sets both panes to 160*120 and every
// picture fills its pane edge to edge, with no black band beside it.
TEST_F(TalkMissionWindowsTest, VideoPicturesFillTheirPanes)
{
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    b.Talks().DoSendedVideoTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Video) != nullptr; }, 20000));
    b.Talks().DoGettedVideoTransmiteResponse("10001", true);
    b.Talks().DoGettedVideoTransmiteConnectted("10001", false, false);
    TBitmap frame;
    frame.Width = 176;
    frame.Height = 144;
    frame.PixelFormat = TBitmap::pf24bit;
    frame.Stride = 176 * 3;
    // 176 * 3 = 528 bytes a row, 76032 in all. Keeping the picture's shape at a height of 120
    // would make it about 147 wide and leave some 13 of the pane's 160 columns empty, so it has to
    // be stretched.
    frame.Pixels.assign(size_t(frame.Stride) * 144, 0x80);
    for (const char* name : { "ImgYourVideo", "ImgMyVideo" }) {
        // Adds the pane's name to any failure, since both panes run through the same checks.
        SCOPED_TRACE(name);
        const bool mine = std::string(name) == "ImgMyVideo";
        // A captured picture belongs in my pane and a received one in the peer's.
        mine ? b.Talks().DoCapturedVideoImage("10001", frame) : b.Talks().DoReceivedVideoImage("10001", frame);
        auto* picture = w->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_TRUE(picture);
        ASSERT_TRUE(uitest::PumpUntil([&] { return !picture->pixmap().isNull(); }, 20000));
        EXPECT_EQ(picture->size(), QSize(160, 120));
        EXPECT_EQ(picture->pixmap().size(), picture->size());
        // The size item in the pane's menu has to follow the size that the first picture set.
        EXPECT_TRUE(w->findChild<QAction*>(QString::fromLatin1(mine ? "miMy160" : "miYour160"))->isChecked());
        // Grabs the label as painted, background included, so a band beside the pixmap would be
        // seen even if the sizes above agree.
        const QImage drawn = picture->grab().toImage();
        // The picture's grey is 128, well above the limit of 40, so only background can be
        // counted.
        int black = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                black += qGray(drawn.pixel(x, y)) < 40;
        EXPECT_EQ(black, 0) << "pixels of black band in a " << drawn.width() << "x" << drawn.height() << " picture";
    }
    b.Talks().DoGettedStopVideoTransmite("10001", false);
}

// The option menus: my presence through the host's own actions, and the talk items, enabled
// only while a talk runs: the floating video window opens and checks, stopping the video ends
// the talk.
TEST_F(TalkMissionWindowsTest, TheOptionMenusOfferPresenceStopTheVideoAndFloatIt)
{
    QAction busy(QStringLiteral("忙碌"));
    busy.setObjectName(QStringLiteral("actBusy"));
    busy.setCheckable(true);
    // Set before the window opens, because the window takes the presence items over when it is
    // built.
    hostB_->Presence = { &busy };
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    // busy lives on the stack, so the host's list must not keep a pointer to it. The window's menu
    // still has the item afterwards.
    hostB_->Presence.clear();
    EXPECT_TRUE(w->ppMyOptions->actions().contains(&busy));
    EXPECT_FALSE(w->ppYourOptions->actions().contains(&busy));
    // The test never pops the menus up here, so it refreshes the items by hand before each look at
    // them.
    w->UpdateTalkMenuItems();
    for (QAction* item : { w->actStopVideo, w->miStopAudioTransmite, w->miShowVideoForm }) {
        ASSERT_TRUE(item);
        // Without a talk the items stay in the menu and are only greyed out.
        EXPECT_TRUE(item->isVisible()) << item->objectName().toStdString();
        EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
    }
    // It is one action shared by both menus, so its state can't differ between them.
    EXPECT_TRUE(w->ppYourOptions->actions().contains(w->actStopVideo));
    EXPECT_TRUE(w->ppMyOptions->actions().contains(w->actStopVideo));

    b.Talks().DoSendedVideoTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Video) != nullptr; }, 20000));
    w->UpdateTalkMenuItems();
    // The mission already exists at this point; what enables the item is the Talking state.
    EXPECT_FALSE(w->actStopVideo->isEnabled()) << "an invitation is no talk yet";
    b.Talks().DoGettedVideoTransmiteResponse("10001", true);
    b.Talks().DoGettedVideoTransmiteConnectted("10001", false, false);
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return w->TalkMission(conversation::TTalkKind::Video)->State() == TTalkMission::TState::Talking;
    }, 20000));
    w->UpdateTalkMenuItems();
    EXPECT_TRUE(w->actStopVideo->isEnabled());
    EXPECT_TRUE(w->miShowVideoForm->isEnabled());
    // The audio item follows audio talks alone, so a running video talk leaves it disabled.
    EXPECT_FALSE(w->miStopAudioTransmite->isEnabled());

    // The same action opens the window and, triggered again below, closes it.
    w->miShowVideoForm->trigger();
    QPointer<TVideoForm> video = VideoForm();
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->isVisible());
    w->UpdateTalkMenuItems();
    EXPECT_TRUE(w->miShowVideoForm->isChecked());
    auto* yourVideo = w->findChild<QAction*>(QStringLiteral("miYourVideo"));
    ASSERT_TRUE(yourVideo);
    EXPECT_FALSE(yourVideo->isEnabled()) << "the peer's video is in the floating window";
    w->miShowVideoForm->trigger();
    // Passes whether the window was deleted or just hidden.
    EXPECT_FALSE(video && video->isVisible());
    w->UpdateTalkMenuItems();
    EXPECT_FALSE(w->miShowVideoForm->isChecked());
    EXPECT_TRUE(yourVideo->isEnabled());

    w->actStopVideo->trigger();
    // Stopping goes through the client's talks, so the mission's end is waited for before the
    // items are refreshed.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Video); }, 20000));
    w->UpdateTalkMenuItems();
    EXPECT_FALSE(w->actStopVideo->isEnabled());
    EXPECT_FALSE(w->miShowVideoForm->isEnabled());
}

TEST(VideoFrames, OnlyFramesThatHoldTogetherBecomePictures)
{
    // The rule behind the cases: a row must fit its stride and all rows the buffer. At 4x2 and 24
    // bits a row takes 12 bytes and the picture 24, so 23 bytes fail, and a stride of 8 fails even
    // with 64 bytes. The 5000-wide frame has exactly the bytes it needs, so it is refused for its
    // size alone.
    const struct {
        int width, height, stride;
        TBitmap::TPixelFormat format;
        size_t bytes;
        bool picture;
    } cases[] = {
        { 4, 2, 12, TBitmap::pf24bit, 24, true },
        { 4, 2, 16, TBitmap::pf32bit, 32, true },
        { 4, 2, 4, TBitmap::pf8bit, 8, true },
        { 4, 2, 12, TBitmap::pf24bit, 23, false },   // short buffer
        { 4, 2, 8, TBitmap::pf24bit, 64, false },    // stride below a row
        { 0, 2, 12, TBitmap::pf24bit, 24, false },
        { 5000, 1, 15000, TBitmap::pf24bit, 15000, false },
    };
    for (const auto& c : cases) {
        TBitmap b;
        b.Width = c.width;
        b.Height = c.height;
        b.Stride = c.stride;
        b.PixelFormat = c.format;
        b.Pixels.assign(c.bytes, 0x40);
        // One entry only, while the 8-bit case's pixels all hold index 64; an index beyond the
        // palette must still give a picture.
        b.Palette = { 0x00FF0000 };
        const QImage image = VideoFrameImage(b);
        EXPECT_EQ(!image.isNull(), c.picture) << c.width << "x" << c.height << " " << c.bytes;
    }
    TBitmap red;
    red.Width = red.Height = 1;
    red.Stride = 3;
    // The bytes are stored blue first; reading them in the wrong order would turn this pixel blue.
    red.Pixels = { 0x00, 0x00, 0xFF };   // blue, green, red
    EXPECT_EQ(VideoFrameImage(red).pixelColor(0, 0), QColor(255, 0, 0));
}

// The member list of a team window: every member a row with the count above it, twenty
// rows scroll in the window's own size, a selected row shows its text on a light bar, and
// the rows follow a member's presence and a member leaving the team.
class MediaTalkWindowsTest : public TalkMissionWindowsTest {
protected:
    bool Direct() const override { return true; }
    void SetUp() override
    {
        // The media parts are shared by the whole process, so the earlier ones are kept for
        // TearDown.
        saved_ = ClientMediaParts();
        // Swapped in before the base SetUp creates the clients, so both start out with the media
        // library's parts.
        SetClientMediaParts(MediaLibraryParts());
        TalkMissionWindowsTest::SetUp();
    }
    void TearDown() override
    {
        TalkMissionWindowsTest::TearDown();
        // Put back only after the windows and hosts are gone.
        SetClientMediaParts(saved_);
        platform::SetSyntheticMediaOptions({});
    }
    TClientMediaParts saved_;
};

// A real audio talk between the two windows over the loopback server, with the synthetic
// devices: the invitation from one window, the answer from the other's link; both windows'
// meters move with the talk's levels; the stop from the inviter's link hides them in both.
TEST_F(MediaTalkWindowsTest, ARealAudioTalkMovesTheMetersOfBothWindows)
{
    platform::SyntheticMediaOptions media;
    media.force = true;
    media.audioPacketMs = 50;
    media.toneSyllableHz = 3.0;
    // The options have to be in place before the talk starts and opens its devices; TearDown sets
    // them back to their defaults.
    platform::SetSyntheticMediaOptions(media);
    clock_.reset();   // the talk runs on the real clock
    TTalkingForm* wa = Open(*hostA_, "10002");
    ASSERT_TRUE(wa);
    wa->spbAudio->click();
    TTalkingForm* wb = nullptr;
    // Three things have to come together: b's window, its view and the mission. The order of the
    // tests in the condition keeps a null window from being used.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return (wb = WindowOf(*hostB_, "10001")) && wb->IsViewReady() && wb->TalkMission(conversation::TTalkKind::Audio);
    }, 20000));
    const std::string id = wb->TalkMission(conversation::TTalkKind::Audio)->MissionId();
    wb->ExecuteChatLink(QUrl(QString::fromStdString("about:blankAHAccept_" + id)));
    // Each side connects by itself, so the meters of both have to be running before levels are
    // expected.
    ASSERT_TRUE(uitest::PumpUntil([&] { return wa->AudioMeters().Running() && wb->AudioMeters().Running(); }, 20000))
        << "the talk did not connect in both windows";
    // Levels above 0 at both microphones and at b's speaker show that sound is captured on each
    // side and that a's reaches b.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return wa->AudioMeters().Microphone() > 0 && wb->AudioMeters().Microphone() > 0 && wb->AudioMeters().Speaker() > 0;
    }, 20000)) << wa->AudioMeters().Microphone() << " " << wb->AudioMeters().Microphone() << " " << wb->AudioMeters().Speaker();
    // isVisibleTo asks whether the gauge would show within its window, whatever the state of the
    // window on screen.
    EXPECT_TRUE(wa->MicrophoneVolume->isVisibleTo(wa));

    // The inviter's window has its own id for the same talk; the id read from wb wouldn't name its
    // mission.
    const std::string own = wa->TalkMission(conversation::TTalkKind::Audio)->MissionId();
    wa->ExecuteChatLink(QUrl(QString::fromStdString("about:blankAHStop_" + own)));
    ASSERT_TRUE(uitest::PumpUntil([&] { return !wa->AudioMeters().Running() && !wb->AudioMeters().Running(); }, 20000));
    EXPECT_FALSE(wb->MasterVolume->isVisibleTo(wb));
    // The end clears the level as well as hiding the gauge, so a later talk doesn't start with an
    // old value.
    EXPECT_EQ(wb->AudioMeters().Speaker(), 0);
}

// An audio talk's meters show its levels only while it is connected; a switched-off side
// drops to 0, stays there and turns the talks' switch off; the end hides the meters.
TEST_F(MediaTalkWindowsTest, AnAudioTalkShowsItsLevelsAndItsSwitchesSilenceThem)
{
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    b.Talks().DoSendedAudioTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Audio) != nullptr; }, 20000));
    // Only an invitation has been sent so far, so this level has to be dropped.
    b.Talks().DoCalculatedWaveInVolume("10001", 900);
    EXPECT_EQ(w->AudioMeters().Microphone(), 0) << "levels before the talk connects";
    EXPECT_FALSE(w->spbMic->isVisibleTo(w));

    b.Talks().DoGettedAudioTransmiteResponse("10001", true);
    b.Talks().DoGettedAudioTransmiteConnectted("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->AudioMeters().Running(); }, 20000));
    // The element type is spelled out because buttons and gauges are different classes and the
    // list couldn't deduce a common one.
    for (QWidget* gauge : std::initializer_list<QWidget*> { w->spbMic, w->spbSpk, w->MicrophoneVolume, w->MasterVolume })
        EXPECT_TRUE(gauge->isVisibleTo(w)) << gauge->objectName().toStdString();
    b.Talks().DoCalculatedWaveInVolume("10001", 1200);
    // Above the meter's range on purpose: the speaker is expected at kMaxLevel rather than at
    // 300000.
    b.Talks().DoCalculatedWaveOutVolume("10001", 300000);
    // If the peer's name were ignored, this 7 would overwrite the 1200 checked next.
    b.Talks().DoCalculatedWaveInVolume("10003", 7);   // another peer's talk
    EXPECT_EQ(w->AudioMeters().Microphone(), 1200);
    EXPECT_EQ(w->AudioMeters().Speaker(), TAudioMeters::kMaxLevel);

    // The microphone's menu offers only its own items, stop enabled while it is on.
    w->spbMic->click();
    auto* menu = w->findChild<QMenu*>(QStringLiteral("ppAudioSet"));
    ASSERT_TRUE(menu);
    QAction* stop = w->findChild<QAction*>(QStringLiteral("miStopMicrophone"));
    QAction* resume = w->findChild<QAction*>(QStringLiteral("miResumeMicrophone"));
    ASSERT_TRUE(stop && resume);
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(resume->isEnabled());
    // Microphone and speaker share one menu, so the speaker's items have to be hidden when the
    // microphone opens it.
    EXPECT_FALSE(w->findChild<QAction*>(QStringLiteral("miStopSpeaker"))->isVisible());
    menu->hide();
    stop->trigger();
    // The meter falls to 0 with the switch itself, without waiting for another level.
    EXPECT_EQ(w->AudioMeters().Microphone(), 0);
    EXPECT_FALSE(AudioTalks(b.Talks()).MicrophoneEnabled.load());
    // The talk still reports microphone levels, and the meter has to ignore them until the
    // microphone is resumed.
    b.Talks().DoCalculatedWaveInVolume("10001", 5000);
    EXPECT_EQ(w->AudioMeters().Microphone(), 0) << "a switched-off microphone still showed a level";
    // The speaker keeps its last level, so the two switches are independent.
    EXPECT_EQ(w->AudioMeters().Speaker(), TAudioMeters::kMaxLevel);
    // Opening the menu again refreshes its items, which now have to have changed places.
    w->spbMic->click();
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(resume->isEnabled());
    menu->hide();
    resume->trigger();
    EXPECT_TRUE(AudioTalks(b.Talks()).MicrophoneEnabled.load());

    b.Talks().DoGettedStopAudioTransmite("10001", false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Audio); }, 20000));
    EXPECT_FALSE(w->AudioMeters().Running());
    EXPECT_EQ(w->AudioMeters().Speaker(), 0);
    EXPECT_FALSE(w->spbMic->isVisibleTo(w));
    // A level may arrive after the stop; with no talk running it must not move the meter.
    b.Talks().DoCalculatedWaveOutVolume("10001", 800);
    EXPECT_EQ(w->AudioMeters().Speaker(), 0) << "a late level after the end";
}

// A video talk's snapshot saves the peer's picture as it was when asked, under the proposed
// safe name, in the format of the chosen extension; the quality items reach the client's
// video talks; the items leave with the talk.
TEST_F(MediaTalkWindowsTest, SnapshotsAndPictureQualityDuringAVideoTalk)
{
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    b.Talks().DoSendedVideoTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Video) != nullptr; }, 20000));
    b.Talks().DoGettedVideoTransmiteResponse("10001", true);
    b.Talks().DoGettedVideoTransmiteConnectted("10001", false, false);

    // The whole frame has one grey, so a single pixel tells which frame was saved.
    auto frame = [](uint8_t grey) {
        TBitmap f;
        f.Width = 176;
        f.Height = 144;
        f.PixelFormat = TBitmap::pf24bit;
        f.Stride = 176 * 3;
        f.Pixels.assign(size_t(f.Stride) * 144, grey);
        return f;
    };
    b.Talks().DoReceivedVideoImage("10001", frame(0x40));
    auto* picture = w->findChild<QLabel*>(QStringLiteral("ImgYourVideo"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return !picture->pixmap().isNull(); }, 20000));

    QAction* snapshot = w->findChild<QAction*>(QStringLiteral("miSaveYourVideoImageAs"));
    QAction* mySnapshot = w->findChild<QAction*>(QStringLiteral("miSaveMyVideoImageAs"));
    ASSERT_TRUE(snapshot && mySnapshot);
    // Clicking opens the options menu, and its items are brought up to date for that; they are
    // read while it is open.
    w->SpbForYourInfo->click();
    EXPECT_TRUE(snapshot->isVisible());
    w->ppYourOptions->hide();
    w->SpbForMyInfo->click();
    // Only received frames have been injected, none captured, so there is nothing of my own to
    // save.
    EXPECT_FALSE(mySnapshot->isVisible()) << "no own picture yet";
    auto* quality = w->findChild<QMenu*>(QStringLiteral("miVideoSet"));
    ASSERT_TRUE(quality);
    EXPECT_TRUE(quality->menuAction()->isVisible());
    w->ppMyOptions->hide();

    const TTalkingForm::TSaveDialog savedSave = TTalkingForm::SaveDialog();
    std::vector<std::string> proposed;
    // Holds the dialog's answer, so the test can let things happen while the dialog counts as
    // open.
    std::function<void(const std::string&)> pending;
    TTalkingForm::SaveDialog() = [&](QWidget*, const std::string& name, std::function<void(const std::string&)> done) {
        proposed.push_back(name);
        pending = std::move(done);
    };
    snapshot->trigger();
    ASSERT_EQ(proposed.size(), 1u);
    // The proposed name is the photo text, an underscore, today's date with dashes and the
    // extension .BMP.
    EXPECT_EQ(proposed[0], w->Texts().StrPhoto + "_" + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString() + ".BMP");
    // A later frame while the dialog is open does not change what is saved.
    b.Talks().DoReceivedVideoImage("10001", frame(0xE0));
    // Gives the lighter frame time to reach the window before the dialog is answered.
    uitest::PumpUntil([] { return false; }, 200);
    const std::string shot = folder_.File("shot.png");
    pending(shot);
    // A .BMP name was proposed and a .png one chosen, so the file is read back as PNG to show that
    // the chosen extension decides the format.
    QImage saved(QString::fromStdString(shot), "PNG");
    ASSERT_FALSE(saved.isNull()) << "not a PNG: " << shot;
    // The saved picture has the frame's own size, not the 160x120 to which the pane scales it.
    EXPECT_EQ(saved.size(), QSize(176, 144));
    // 0x40 is the frame shown when the snapshot was asked for; 0xE0 would mean that it was taken
    // only at the answer.
    EXPECT_EQ(qGray(saved.pixel(10, 10)), 0x40);
    // The replacement refers to proposed and pending, so it must not outlive this test.
    TTalkingForm::SaveDialog() = savedSave;

    TVideoTalks& video = VideoTalks(b.Talks());
    QAction* clear = w->findChild<QAction*>(QStringLiteral("miVideoClear"));
    QAction* smooth = w->findChild<QAction*>(QStringLiteral("miVideoSmooth"));
    ASSERT_TRUE(clear && smooth);
    clear->trigger();
    EXPECT_EQ(video.Quality(), TVideoQuality::Clear);
    // The check mark is brought up to date when the menu opens, so the menu is opened again after
    // the change.
    w->SpbForMyInfo->click();
    EXPECT_TRUE(clear->isChecked());
    w->ppMyOptions->hide();
    smooth->trigger();
    EXPECT_EQ(video.Quality(), TVideoQuality::Smooth);
    // Sets the video talks back to Standard before the talk is ended.
    video.SetQuality(TVideoQuality::Standard);

    b.Talks().DoGettedStopVideoTransmite("10001", false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Video); }, 20000));
    // Both menus are opened once more after the talk, as their items are shown or hidden at that
    // moment.
    w->SpbForYourInfo->click();
    EXPECT_FALSE(snapshot->isVisible()) << "a snapshot after the talk";
    w->ppYourOptions->hide();
    w->SpbForMyInfo->click();
    EXPECT_FALSE(quality->menuAction()->isVisible());
    w->ppMyOptions->hide();
}
