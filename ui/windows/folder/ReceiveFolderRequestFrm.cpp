/*
 * Shows one folder offer and carries it from the question through the transfer to its end.
 * btOKClick gets a target folder and AcceptInto creates the transfer, hooks its events and
 * accepts; from then on the events drive labels, gauges and tree, while questions go through Ask
 * to a prompt and come back through ApplyOutcome. phase_ moves from Offered to Accepted to
 * Finished and decides what the cancel button and closing do. Callbacks carry a QPointer, because
 * choosers, prompts and the transfer can answer after the window has gone.
 */
#include "ui/windows/folder/ReceiveFolderRequestFrm.h"

#include "core/files/TalvaneClientFiles.h"
#include "core/session/TalvaneClient.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/users/TalvaneUser.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/folder/FolderPrompts.h"
#include "ui/windows/folder/FolderWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>
#include <sys/statvfs.h>

namespace talvane::windows {

namespace {

constexpr const char* kReceiveSection = "TReceiveFolderRequestForm";

// The part after the last slash: "/home/a/b.txt" gives "b.txt". A name without a slash comes back
// whole, and a path ending in a slash gives an empty text.
std::string ReceiveBaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Bytes an ordinary user can still write below root, or -1 when the file system cannot be asked.
// f_bavail counts blocks of f_frsize bytes, so 1000 blocks of 4096 give 4096000; both are widened
// before the product so that it is not computed in 32 bits.
int64_t ReceiveStatvfs(const std::string& root)
{
    struct statvfs s {};
    if (::statvfs(root.c_str(), &s) != 0)
        return -1;
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}

} // namespace

// When set, it takes the place of the statvfs measurement in EnterAccepted. It is returned by
// reference so that a caller can assign to it, and the assignment holds for every receive window.
std::function<int64_t(const std::string&)>& TReceiveFolderRequestForm::FreeSpaceOf()
{
    static std::function<int64_t(const std::string&)> f;
    return f;
}

// The keys of this window's language section, passed on by FolderTextKeys. A key newly read
// through Text has to be added here as well, or it is missing from that list.
std::vector<std::string> TReceiveFolderRequestForm::TextKeys()
{
    return { "ReceiveFolderRequestFormCaption", "StrHit", "StrConfirmClose", "StrAcceptSendFolderRequest1",
        "StrAcceptSendFolderRequest2", "StrCanceled", "StrClose", "StrBeginReceive", "StrNotEnoughDiskSpace",
        "StrIgnoreNotEnoughDiskSpace", "StrCannotDeleteFile", "StrIgnoreCannotDeleteFile", "StrReceiveComplete",
        "StrIgnoreFileExists", "StrReceiveFile", "StrCreateFolder", "StrPleaseSelFolder", "StrConnecting", "StrStop",
        "StrBeCanceled", "StrRefusedItem", "StrFreeSpace", "StrAbort", "StrRetry", "StrIgnore" };
}

// Builds the controls but leaves the sender's line and the tree empty until the first showEvent.
// No transfer exists yet; AcceptInto makes one once a target folder is chosen.
TReceiveFolderRequestForm::TReceiveFolderRequestForm(TTalvaneClient& client, TFolderOffer offer, QWidget* owner)
    : TFolderForm(owner, kReceiveSection, "ReceiveFolderRequestFormCaption")
    , client_(client)
    , offer_(std::move(offer))
{
    setObjectName(QStringLiteral("ReceiveFolderRequestForm"));
    // Closing therefore destroys the window, and the destructor ends a transfer that is still
    // running.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    setWindowTitle(QStringLiteral("接收文件夹"));

    auto* box = MakeFolderPanel(QMargins(8, 6, 8, 8));
    auto* top = new QHBoxLayout();
    Image1 = new QLabel(pnlClient);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(16, 16);
    Image1->setPixmap(QApplication::style()->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16));
    lbInformation = new QLabel(pnlClient);
    lbInformation->setObjectName(QStringLiteral("lbInformation"));
    // The text can contain a name from the other side; as plain text, something like <b> in it is
    // shown and not read as markup. The same goes for the state line with its paths.
    lbInformation->setTextFormat(Qt::PlainText);
    top->addWidget(Image1);
    top->addWidget(lbInformation, 1);
    box->addLayout(top);
    tvFiles = new QTreeWidget(pnlClient);
    tvFiles->setObjectName(QStringLiteral("tvFiles"));
    tvFiles->setHeaderHidden(true);
    tvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    box->addWidget(tvFiles, 1);
    gbProgress = new QGroupBox(QStringLiteral("进度"), pnlClient);
    gbProgress->setObjectName(QStringLiteral("gbProgress"));
    auto* progress = new QGridLayout(gbProgress);
    lbOverall = new QLabel(QStringLiteral("总体:"), gbProgress);
    lbOverall->setObjectName(QStringLiteral("lbOverall"));
    lbCurrent = new QLabel(QStringLiteral("当前:"), gbProgress);
    lbCurrent->setObjectName(QStringLiteral("lbCurrent"));
    Gauge1 = FolderGauge("Gauge1", gbProgress);
    Gauge2 = FolderGauge("Gauge2", gbProgress);
    lblState = new QLabel(QStringLiteral("未接受"), gbProgress);
    lblState->setObjectName(QStringLiteral("lblState"));
    lblState->setTextFormat(Qt::PlainText);
    // With its width ignored by the layout, a long path in the state line cannot force the window
    // wider.
    lblState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblSpeed = new QLabel(gbProgress);
    lblSpeed->setObjectName(QStringLiteral("lblSpeed"));
    lblSpeed->setTextFormat(Qt::PlainText);
    lblFreeSpace = new QLabel(gbProgress);
    lblFreeSpace->setObjectName(QStringLiteral("lblFreeSpace"));
    lblFreeSpace->setTextFormat(Qt::PlainText);
    progress->addWidget(lbOverall, 0, 0);
    progress->addWidget(Gauge1, 0, 1);
    progress->addWidget(lbCurrent, 1, 0);
    progress->addWidget(Gauge2, 1, 1);
    progress->addWidget(lblState, 2, 0, 1, 2);
    progress->addWidget(lblSpeed, 3, 0, 1, 2);
    progress->addWidget(lblFreeSpace, 4, 0, 1, 2);
    box->addWidget(gbProgress);
    auto* buttons = new QHBoxLayout();
    btOK = new ui::TTalvaneButton(QStringLiteral("接受"), pnlClient);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setFixedSize(75, 23);
    btCancel = new ui::TTalvaneButton(QStringLiteral("拒绝"), pnlClient);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFixedSize(75, 23);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);
    connect(btOK, &QAbstractButton::clicked, this, &TReceiveFolderRequestForm::btOKClick);
    connect(btCancel, &QAbstractButton::clicked, this, &TReceiveFolderRequestForm::btCancelClick);

    // The design size is that of the inside, so the frame is added: margins of 4 on each side
    // would make it 770 x 540.
    resize(762 + contentsMargins().left() + contentsMargins().right(), 532 + contentsMargins().top() + contentsMargins().bottom());
    // In the middle of the work area; the opener moves a second window beside the newest.
    const TFolderRect r = CascadeFolderWindow(std::nullopt, width(), height(), FolderWorkArea());
    move(r.Left, r.Top);
    TakeMainFormLook(*this);
}

// Moves the transfer out of the member before freeing it and clears OnAsk, so that no question
// reaches a window being destroyed. The report at the end releases the offer's place in the book,
// whichever way the window was closed.
TReceiveFolderRequestForm::~TReceiveFolderRequestForm()
{
    if (transfer_) {
        TFolderPtr t = std::move(transfer_);
        t->OnAsk = nullptr;
        t->Free();
    }
    ReceiveFolderFormClosed(this);
}

std::vector<ui::TTalvaneButton*> TReceiveFolderRequestForm::SkinnedButtons() const { return { btOK, btCancel }; }

void TReceiveFolderRequestForm::showEvent(QShowEvent* event)
{
    ui::TTalvaneSkinForm::showEvent(event);
    // Only the first showing fills the window. Loading again after a hide would drop the marks on
    // the files, and after the end it would leave the tree empty, since Ended clears the listing.
    if (shown_)
        return;
    shown_ = true;
    // Stays empty when the sender is not among the client's users; the announcement then has only
    // the login to go by.
    std::optional<std::string> shownName;
    if (TTalvaneUser* u = client_.Users().FindUser(offer_.Sender))
        shownName = u->GetShowName();
    const TOfferAnnouncement a = OfferAnnouncement(offer_.Sender, shownName);
    lbInformation->setText(QString::fromStdString(FillPercentS(Text(a.Key), a.Args)));
    LoadTree();
}

// ---- the tree ----

void TReceiveFolderRequestForm::LoadTree()
{
    tree_.LoadListing(offer_.Listing);
    tvFiles->clear();
    // Clearing the widget has deleted its items, so the map's pointers to them must go as well.
    items_.clear();
    // Only the roots get items here; a deeper node gets one when Show or a new suffix reaches it.
    for (const auto& n : tree_.Roots())
        EnsureItem(n.get());
}

QTreeWidgetItem* TReceiveFolderRequestForm::ItemOf(const TReceiveNode* node) const
{
    const auto it = items_.find(node);
    return it == items_.end() ? nullptr : it->second;
}

// Returns the node's item, with its text brought up to date, or creates it. Missing parents are
// created first by recursion: for a file c in b in a, the items appear in the order a, b, c.
// Calling it after changing a Suffix is what makes the change visible.
QTreeWidgetItem* TReceiveFolderRequestForm::EnsureItem(TReceiveNode* node)
{
    if (QTreeWidgetItem* item = ItemOf(node)) {
        item->setText(0, QString::fromStdString(node->Text()));
        return item;
    }
    QTreeWidgetItem* parent = node->Parent ? EnsureItem(node->Parent) : nullptr;
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFiles);
    static const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    static const QIcon file = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    item->setIcon(0, node->Kind == TReceiveKind::File ? file : folder);
    item->setText(0, QString::fromStdString(node->Text()));
    items_[node] = item;
    return item;
}

// Accepts null, so the result of a tree lookup can be passed in unchecked.
void TReceiveFolderRequestForm::Show(TReceiveNode* node)
{
    if (!node)
        return;
    QTreeWidgetItem* item = EnsureItem(node);
    tvFiles->setCurrentItem(item);
    tvFiles->scrollToItem(item);
}

// ---- accepting and refusing ----

void TReceiveFolderRequestForm::btOKClick()
{
    if (phase_ != TReceivePhase::Offered)
        return;
    QPointer<TReceiveFolderRequestForm> self(this);
    // The answer comes after this method has returned. An empty folder means nothing was chosen
    // and leaves the offer as it is.
    auto answer = [self](const QString& folder) {
        if (self && !folder.isEmpty())
            self->AcceptInto(folder.toStdString());
    };
    const QString caption = QString::fromStdString(Text("StrPleaseSelFolder"));
    if (FolderWindowsHost().ChooseFolder) {
        FolderWindowsHost().ChooseFolder(this, caption, answer);
        return;
    }
    auto* dialog = new QFileDialog(this, caption);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    connect(dialog, &QFileDialog::fileSelected, this, answer);
    dialog->open();
}

// Checks the phase again because the chooser may answer late, when the sender has already
// withdrawn the offer. A path that is not an existing folder is ignored and the offer stays open.
void TReceiveFolderRequestForm::AcceptInto(const std::string& root)
{
    if (phase_ != TReceivePhase::Offered || !QFileInfo(QString::fromStdString(root)).isDir())
        return;
    if (transfer_) {
        TFolderPtr old = std::move(transfer_);
        // No question from the old transfer may open a prompt here while it is being freed.
        old->OnAsk = nullptr;
        old->Free();
    }
    try {
        transfer_ = client_.Files().Folders().Create(offer_.ItemCount, offer_.FolderId, false, { offer_.Sender }, std::string());
    } catch (const std::exception& e) {
        // Too many transfers at once: the offer stays open to try again.
        ui::ShowMessageBox(this, Text("StrHit"), e.what(), ui::TBoxIcon::Information);
        return;
    }
    // The root folder, the event handlers and the Accepted phase are all in place before Accept.
    // With Accept ahead of EnterAccepted, the begin text set by OnConnected could be overwritten
    // by the connecting text.
    transfer_->RootFolder = root;
    HookTransfer();
    EnterAccepted(root);
    transfer_->Accept();
}

// From here btCancel means stop, and closing goes by the rules of the Accepted phase.
void TReceiveFolderRequestForm::EnterAccepted(const std::string& root)
{
    root_ = root;
    phase_ = TReceivePhase::Accepted;
    lblState->setText(QString::fromStdString(Text("StrConnecting")));
    btOK->hide();
    btCancel->setText(QString::fromStdString(Text("StrStop")));
    // Measured once, on acceptance; the label does not follow the space used up during the
    // transfer. A negative result leaves it blank.
    const int64_t free = FreeSpaceOf() ? FreeSpaceOf()(root) : ReceiveStatvfs(root);
    lblFreeSpace->setText(free < 0 ? QString() : QString::fromStdString(Text("StrFreeSpace") + FolderSizeText(free)));
}

void TReceiveFolderRequestForm::DirectoryCreated(const std::string& path)
{
    OverallGauge();
    lblState->setText(QString::fromStdString(Text("StrCreateFolder") + path));
    Show(tree_.Folder(path));
}

// Empties the gauge of the current file before the first progress event, so that the full bar of
// the previous file does not linger.
void TReceiveFolderRequestForm::FileStarted(const std::string& path)
{
    OverallGauge();
    SetFolderGauge(Gauge2, {});
    lblState->setText(QString::fromStdString(Text("StrReceiveFile") + path));
    Show(tree_.File(path));
}

// Connects the transfer's events to the window. The handlers hold no ownership of the window and
// test self first, because the transfer is shared and can outlive it.
void TReceiveFolderRequestForm::HookTransfer()
{
    QPointer<TReceiveFolderRequestForm> self(this);
    auto& t = *transfer_;
    t.OnConnected = [self](TTalvaneFolderTransmitter&, const std::string&) {
        if (self)
            self->lblState->setText(QString::fromStdString(self->Text("StrBeginReceive")));
    };
    t.OnDirectoryCreated = [self](TTalvaneFolderTransmitter&, const std::string& path) {
        if (self)
            self->DirectoryCreated(path);
    };
    t.OnFileStarted = [self](TTalvaneFolderTransmitter&, const std::string&, const std::string& path) {
        if (self)
            self->FileStarted(path);
    };
    t.OnFileProgress = [self](TTalvaneFolderTransmitter&, const std::string&, const std::string&, int64_t done, int64_t size,
                           int speed) {
        if (!self)
            return;
        SetFolderGauge(self->Gauge2, ScaleGauge(done, size));
        self->lblSpeed->setText(QString::fromStdString(FolderProgressLine(done, size, speed)));
    };
    t.OnFileFinished = [self](TTalvaneFolderTransmitter&, const std::string&, const std::string&, int64_t size) {
        if (self)
            self->FileFinished(size);
    };
    t.OnItemRefused = [self](TTalvaneFolderTransmitter&, const std::string& path, const std::string& why) {
        platform::Log(platform::LogLevel::Warning, "folder", "an item of a received folder was not placed: " + why);
        if (!self)
            return;
        // Bounded, so a folder with a huge number of refused items cannot make the list grow
        // without end; later ones still appear in the state line and the log.
        if (self->refusedItems_.size() < 1000)
            self->refusedItems_.push_back(path);
        self->lblState->setText(QString::fromStdString(self->Text("StrRefusedItem") + path));
    };
    t.OnAsk = [self](TTalvaneFolderTransmitter& f, const std::string& login, TFolderQuestion q, const std::string& path,
                  uint8_t onEntry) {
        // With no window left to ask, the transfer still gets an answer: stop.
        if (!self) {
            f.Answer(login, faStop);
            return;
        }
        self->Ask(q, path, onEntry);
    };
    t.OnFinished = [self](TTalvaneFolderTransmitter&, const std::string&, int) {
        if (!self)
            return;
        // Both gauges are set to full directly, whatever the last counts left on them.
        SetFolderGauge(self->Gauge1, { 100, 100 });
        SetFolderGauge(self->Gauge2, { 100, 100 });
        // The transfer layer frees the transfer after this event.
        self->transfer_.reset();
        self->Ended("StrReceiveComplete");
    };
}

// Does nothing until the transfer has a transmitter. Create was given the sender as its only
// login, so the first transmitter is the one that counts: 3 items done of 12 offered is scaled as
// 3 out of 12.
void TReceiveFolderRequestForm::OverallGauge()
{
    if (!transfer_ || transfer_->FileTransmitters.empty())
        return;
    SetFolderGauge(Gauge1, ScaleGauge(transfer_->FileTransmitters.front().second->ItemsDone, offer_.ItemCount));
}

void TReceiveFolderRequestForm::FileFinished(int64_t size)
{
    OverallGauge();
    SetFolderGauge(Gauge2, { 100, 100 });
    lblSpeed->clear();
    if (TReceiveNode* node = tree_.CurrentFile()) {
        // Appended, so a mark already standing on the file stays in front of its size.
        node->Suffix += " (" + FolderByteText(size) + ")";
        EnsureItem(node);
    }
}

// Puts a question of the transfer to the user and returns at once; the prompt's callback later
// turns the button into an outcome for ApplyOutcome. Questions that need no prompt are answered on
// the spot.
void TReceiveFolderRequestForm::Ask(TFolderQuestion question, const std::string& path, uint8_t onEntry)
{
    QPointer<TReceiveFolderRequestForm> self(this);
    // Weak, so that an open prompt does not keep an ended transfer alive. On delivery it must also
    // still be this window's current transfer, otherwise a late click could answer for one already
    // stopped or replaced.
    std::weak_ptr<TTalvaneFolderTransmitter> weak = transfer_;
    auto deliver = [self, weak](const TPromptOutcome& outcome) {
        auto f = weak.lock();
        if (!self || !f || f != self->transfer_)
            return;
        self->ApplyOutcome(outcome);
    };
    const std::string name = ReceiveBaseName(path);
    switch (question) {
    case TFolderQuestion::FileExists:
        // An earlier answer that covers this file is applied without asking again.
        if (auto before = AnsweredBefore(onEntry, true)) {
            ApplyOutcome(*before);
            return;
        }
        (new TConfirmReplaceFileForm(this, name, [deliver](TReplaceAnswer a) { deliver(ReplaceOutcome(a)); }))->Ask();
        return;
    case TFolderQuestion::DiskFull:
        (new TFolderRetryBox(this, FillPercentS(Text("StrNotEnoughDiskSpace"), { name }),
             [deliver](TAbortRetryIgnore a) { deliver(DiskFullOutcome(a)); }))
            ->Ask();
        return;
    case TFolderQuestion::DeleteFileFailed:
        (new TFolderRetryBox(this, FillPercentS(Text("StrCannotDeleteFile"), { path }),
             [deliver](TAbortRetryIgnore a) { deliver(CannotDeleteOutcome(a)); }))
            ->Ask();
        return;
    case TFolderQuestion::OpenFileFailed:
        // A receiving side reads nothing of its own.
        transfer_->Answer(offer_.Sender, faSkip);
        return;
    }
}

// Marks the current file, then answers the transfer. The order matters: once answered, the
// transfer may move on and the current file could be another one.
void TReceiveFolderRequestForm::ApplyOutcome(const TPromptOutcome& outcome)
{
    if (TReceiveNode* node = tree_.CurrentFile()) {
        switch (outcome.Mark) {
        case TNodeMark::None:
            break;
        case TNodeMark::AppendIgnoreFileExists:
            // This mark is added to the existing suffix, while the two below replace it.
            node->Suffix += Text("StrIgnoreFileExists");
            break;
        case TNodeMark::IgnoreNotEnoughDiskSpace:
            node->Suffix = Text("StrIgnoreNotEnoughDiskSpace");
            break;
        case TNodeMark::IgnoreCannotDeleteFile:
            node->Suffix = Text("StrIgnoreCannotDeleteFile");
            break;
        }
        EnsureItem(node);
    }
    if (!transfer_)
        return;
    // Has to come before Ended, which clears the sender's login used here.
    transfer_->Answer(offer_.Sender, outcome.Action);
    if (outcome.Stop) {
        Ended("StrCanceled");
        FreeTransferLater();
    }
}

// Takes the transfer away from the window at once but frees it only from the event loop. The
// lambda's copy keeps it alive until then, and qApp as context lets the call run even if the
// window is closed first.
void TReceiveFolderRequestForm::FreeTransferLater()
{
    TFolderPtr t = std::move(transfer_);
    if (!t)
        return;
    t->OnAsk = nullptr;
    // Freed once the answer has gone back into the transfer (which tells the sender).
    QTimer::singleShot(0, qApp, [t] { t->Free(); });
}

// Common end of a transfer or offer: shows the given state text, turns btCancel into a close
// button and leaves the tree readable. It does not touch transfer_, which its callers release
// themselves.
void TReceiveFolderRequestForm::Ended(const char* stateKey)
{
    lblState->setText(QString::fromStdString(Text(stateKey)));
    lblSpeed->clear();
    btOK->hide();
    btCancel->setText(QString::fromStdString(Text("StrClose")));
    phase_ = TReceivePhase::Finished;
    // The forgotten offer no longer matches in FolderOfferWithdrawn. The list in FolderWindows
    // keeps its own id and sender until the window is destroyed.
    offer_.FolderId = 0;
    offer_.Sender.clear();
    offer_.Listing.clear();
}

// Works before and after acceptance: with no transfer yet, only the display changes. The window
// stays open so the user can read what happened.
void TReceiveFolderRequestForm::SendFolderCanceled()
{
    if (transfer_) {
        TFolderPtr t = std::move(transfer_);
        t->OnAsk = nullptr;
        t->Free();
    }
    Ended("StrBeCanceled");
}

// One button with three meanings, chosen by the phase: refuse an offer, stop a running transfer
// but keep the window, or close a finished one.
void TReceiveFolderRequestForm::btCancelClick()
{
    switch (ReceiveCancelAction(phase_)) {
    case TReceiveCancel::Close:
        close();
        return;
    case TReceiveCancel::StopAndStay:
        if (transfer_) {
            TFolderPtr t = std::move(transfer_);
            t->OnAsk = nullptr;
            t->Free();
        }
        Ended("StrCanceled");
        return;
    case TReceiveCancel::RefuseAndClose:
        // A failed refusal is logged and does not keep the window from closing.
        try {
            client_.Files().Folders().Refuse(offer_.FolderId, offer_.Sender);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "folder", std::string("refusing a folder offer: ") + e.what());
        }
        refused_ = true;
        // Set before close(), whose closeEvent would otherwise be free to ask for confirmation.
        closeConfirmed_ = true;
        close();
        return;
    }
}

// Closes without a question, for logout and after a confirmed close. An offer not yet answered is
// refused first, so the sender is not left without a reply; a running transfer is freed by the
// destructor.
void TReceiveFolderRequestForm::CloseQuietly()
{
    if (phase_ == TReceivePhase::Offered) {
        try {
            client_.Files().Folders().Refuse(offer_.FolderId, offer_.Sender);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "folder", std::string("refusing a folder offer: ") + e.what());
        }
        refused_ = true;
    }
    closeConfirmed_ = true;
    close();
}

// Where the phase calls for a question, the close is turned down and the message box decides
// later. OK comes back through CloseQuietly, which sets closeConfirmed_, so the second closeEvent
// passes; any other answer leaves the window as it was.
void TReceiveFolderRequestForm::closeEvent(QCloseEvent* event)
{
    if (ReceiveCloseAsks(phase_) && !closeConfirmed_) {
        event->ignore();
        // A repeated click on close must not stack a second question on the first. The flag is
        // reset when the box answers, so a later attempt asks again.
        if (asking_)
            return;
        asking_ = true;
        QPointer<TReceiveFolderRequestForm> self(this);
        ui::ShowMessageBox(this, Text("StrHit"), Text("StrConfirmClose"), ui::TBoxIcon::Question, ui::TBoxButtons::OkCancel,
            [self](ui::TBoxResult r) {
                if (!self)
                    return;
                self->asking_ = false;
                if (r != ui::TBoxResult::Ok)
                    return;
                self->CloseQuietly();
            });
        return;
    }
    ui::TTalvaneSkinForm::closeEvent(event);
}

} // namespace talvane::windows
