// Peer-to-peer file offers and the move of a finished file into place.
#include "core/files/PtoPFileTransmitter.h"
#include "core/files/TalvaneFolderPaths.h"

#include "platform/Encoding.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/common/MyUtils.h"
#include "core/contacts/TalvaneLists.h"
#include "core/net/Wmd5.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace talvane {

namespace {

// Cuts at the last separator of either style: "C:\x\a.txt" gives "a.txt", a path without a
// separator comes back whole, and one ending in a separator gives an empty name.
std::string BaseName(const std::string& Path)
{
    const auto slash = Path.find_last_of("/\\");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

bool IsDir(const std::string& Path)
{
    // stat follows links, so a link to a folder counts as a folder.
    struct stat st {};
    return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Received data never carries the executable bit, also when a leftover file had it.
void DropExecBits(const std::string& Path)
{
    // With mode 0755 the test finds execute bits and the mask leaves 0644. The mask also strips
    // the file-type bits of st_mode, which chmod does not take.
    struct stat st {};
    if (::stat(Path.c_str(), &st) == 0 && (st.st_mode & 0111))
        ::chmod(Path.c_str(), st.st_mode & 07666);
}

std::string ErrnoText(const std::string& What, int Error)
{
    return What + ": " + std::strerror(Error);
}

// Copies From onto a fresh file next to To, then renames it over To. Empty or an error text.
std::string CopyIntoPlace(const std::string& From, const std::string& To)
{
    // The copy sits in the target's own folder, so the final rename stays within one file system
    // and can replace the target in a single step.
    const std::string part = To + ".part";
    const int in = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return ErrnoText(From, errno);
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(in);
        return ErrnoText(part, e);
    }
    std::vector<char> buf(1 << 20);
    std::string error;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            error = ErrnoText(From, errno);
            break;
        }
        if (n == 0)
            break;
        // write may take less than it was given: of 1048576 bytes it may accept 600000, and the
        // next round then offers the remaining 448576 from that offset.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                error = ErrnoText(part, errno);
                break;
            }
            done += w;
        }
        // The break after a failed write leaves only the inner loop; this one ends the copying.
        if (!error.empty())
            break;
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (error.empty() && ::fsync(out) != 0)
        error = ErrnoText(part, errno);
    ::close(in);
    // close can still report a failed write, so its result counts too, but an earlier error keeps
    // its text.
    if (::close(out) != 0 && error.empty())
        error = ErrnoText(part, errno);
    if (error.empty() && ::rename(part.c_str(), To.c_str()) != 0)
        error = ErrnoText(To, errno);
    // After a failure only the partial copy goes and From stays for another attempt; From is
    // removed only once the target is in place.
    if (!error.empty())
        ::unlink(part.c_str());
    else
        ::unlink(From.c_str());
    return error;
}

// The target is replaced only now, in one step, by the complete data.
std::string MoveIntoPlace(const std::string& Data, const std::string& Resume, const std::string& Target)
{
    // On one file system the rename does the whole job without copying. The resume file goes only
    // after success, so that after a failure it still matches the data file.
    if (::rename(Data.c_str(), Target.c_str()) == 0) {
        ::unlink(Resume.c_str());
        return {};
    }
    const int e = errno;
    // EXDEV means that the two paths lie on different file systems, as with a temp folder on
    // another disk. Only then does copying help; any other error would remain.
    if (e != EXDEV)
        return ErrnoText(Target, e);
    std::string error = CopyIntoPlace(Data, Target);
    if (error.empty())
        ::unlink(Resume.c_str());
    return error;
}

} // namespace

// ---- names ----

std::string CheckOfferedFileName(const std::string& Name)
{
    // An empty result means the name is acceptable; otherwise the text is the reason, which
    // HandleRequest logs and passes to OnBadRequest.
    if (Name.empty())
        return "empty file name";
    // Counted in bytes of UTF-8, after the conversion from GBK: 100 Chinese characters of 3 bytes
    // each make 300 and are refused, though they took only 200 bytes on the wire.
    if (Name.size() > 255)
        return "file name longer than 255 bytes";
    if (Name == "." || Name == "..")
        return "file name \"" + Name + "\" names a folder";
    // The bytes are taken as unsigned because those of UTF-8 characters above 0x7f would be
    // negative as signed char, and so pass for control characters.
    for (unsigned char c : Name) {
        if (c < 0x20 || c == 0x7f)
            return "file name holds a control character";
        if (c == '/' || c == '\\')
            return "file name holds a folder separator";
        if (c == ':')
            return "file name holds a drive separator";
    }
    return {};
}

// The key becomes part of the .DATA and .RSUM file names, so only 32 lower-case hex digits pass:
// no separators, no dots. Upper-case digits are refused as well.
bool IsFileKey(const std::string& Key)
{
    if (Key.size() != 32)
        return false;
    for (char c : Key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// For "/a/b.txt" of 120 bytes the digest covers "/a/b.txt120" followed by the file's time text.
// The receiver names its data files by this key, so an offer with the same key leads to the same
// files.
std::string MakeFileKey(const std::string& Path, int64_t Size)
{
    return MD5Hex(Path + std::to_string(Size) + GetFileTimeText(Path, 2));
}

// ---- wire formats ----

std::vector<uint8_t> BuildPtoPFileRequest(const TPtoPFileRequest& R)
{
    const std::string name = platform::Utf8ToGbkLenient(R.FileName);
    // The length travels in 16 bits; a longer name would be cut to a wrong count and shift every
    // field after it.
    if (name.size() > 0xffff)
        throw TProtocolError("file name too long");
    // Two hex digits become one raw byte, so "a3" is sent as 0xa3. A key shorter than 32 digits
    // leaves all 16 bytes zero.
    std::string digest(16, '\0');
    for (size_t i = 0; i < 16 && R.FileKey.size() >= 32; ++i)
        digest[i] = static_cast<char>(std::stoi(R.FileKey.substr(i * 2, 2), nullptr, 16));
    TFrameWriter w(mtPtoPFileRequest);
    w.ShortString(R.Login).Byte(R.Kind).U32(R.TransmitterId).I64(R.FileSize).Bytes(digest);
    w.U16(static_cast<uint16_t>(name.size())).Bytes(name).Byte(R.HasPreview ? 1 : 0);
    if (R.HasPreview)
        w.Bytes(R.Preview);
    return w.Finish();
}

// Reads the fields in exactly the order BuildPtoPFileRequest writes them. HandleRequest catches
// the TProtocolError of a malformed body.
TPtoPFileRequest ParsePtoPFileRequest(const TFrame& Frame)
{
    auto r = Frame.Reader();
    TPtoPFileRequest q;
    q.Login = r.ShortString();
    q.Kind = r.Byte();
    q.TransmitterId = r.U32();
    q.FileSize = r.I64();
    MD5Digest d {};
    const std::string digest = r.Bytes(16);
    std::memcpy(d.data(), digest.data(), 16);
    q.FileKey = MD5DigestToHex(d);
    const uint16_t nl = r.U16();
    q.FileName = platform::GbkToUtf8Lenient(r.Bytes(nl));
    q.HasPreview = r.Byte() == 1;
    // The preview has no length of its own: it is whatever follows the flag, so it has to stay the
    // last field.
    if (q.HasPreview)
        q.Preview = r.RestRaw();
    return q;
}

// A refusal ends after SenderId, as no receiving transmitter exists. HandleResponse therefore
// reads the second ID only when the accepted byte is 1.
std::vector<uint8_t> BuildPtoPFileResponse(const std::string& Login, bool Accepted, uint32_t SenderId, uint32_t ReceiverId)
{
    TFrameWriter w(mtPtoPFileResponse);
    w.ShortString(Login).Byte(Accepted ? 1 : 0).U32(SenderId);
    if (Accepted)
        w.U32(ReceiverId);
    return w.Finish();
}

// Type decides whose ID is meant. mtPtoPFileCancel carries the sender's own, the one quoted in the
// offer; mtPtoPFileReceiverCancel carries the ID of the transmitter at the far end.
std::vector<uint8_t> BuildPtoPFileCancel(uint8_t Type, const std::string& Login, uint32_t Id)
{
    return TFrameWriter(Type).ShortString(Login).U32(Id).Finish();
}

// ---- the transmitter ----

std::string TPtoPFileTransmitter::DataFolderFor(bool UseTempFolder, const std::string& TempFolder, const std::string& FileName)
{
    // A temp folder that is set but does not exist falls back to the target's folder. The
    // constructor repeats this test for dataBesideTarget_, and the two must agree.
    if (UseTempFolder && IsDir(TempFolder))
        return TempFolder;
    return FolderOf(FileName);
}

namespace {

// Runs while the base class is being constructed, before the members exist, and so works from the
// constructor's parameters alone. The path built here must match DataFile.
std::shared_ptr<TStreamFile> OpenData(TTransmitDirection Direction, bool UseTemp, const std::string& Temp,
    const std::string& FileName, const std::string& Key)
{
    if (Direction == tdSend)
        return TStreamFile::OpenRead(FileName);
    const std::string data = TPtoPFileTransmitter::DataFolderFor(UseTemp, Temp, FileName) + "/" + Key + ".DATA";
    auto f = TStreamFile::OpenWrite(data);
    DropExecBits(data);
    return f;
}

std::shared_ptr<TStreamFile> OpenResume(TTransmitDirection Direction, bool UseTemp, const std::string& Temp,
    const std::string& FileName, const std::string& Key)
{
    // Only the receiver keeps a resume file.
    if (Direction == tdSend)
        return nullptr;
    return TStreamFile::OpenWrite(TPtoPFileTransmitter::DataFolderFor(UseTemp, Temp, FileName) + "/" + Key + ".RSUM");
}

} // namespace

// OpenData and OpenResume take the name and key by reference, so these are still intact when the
// member initialisers below move them.
TPtoPFileTransmitter::TPtoPFileTransmitter(TFastStreamRegistry& Registry_, TPtoPFileService& Service_, bool UseTempFolder_,
    std::string TempFolder_, uint8_t Kind_, std::string PeerLogin_, TTransmitDirection Direction_, std::string FileName_,
    int64_t Size_, uint32_t PeerId_, std::string FileKey_)
    : TFastStreamTransmitter(Registry_, std::move(PeerLogin_), Direction_,
          OpenData(Direction_, UseTempFolder_, TempFolder_, FileName_, FileKey_), Size_, PeerId_,
          OpenResume(Direction_, UseTempFolder_, TempFolder_, FileName_, FileKey_))
    , Service(Service_)
    , FileName(std::move(FileName_))
    , FileKey(std::move(FileKey_))
    , Kind(Kind_)
    , UseTempFolder(UseTempFolder_)
    , TempFolder(std::move(TempFolder_))
{
    if (Direction == tdSend) {
        // Uses Size() and not Size_, because SendFileRequest passes 0 and leaves the size to the
        // opened file.
        FileKey = MakeFileKey(FileName, Size());
    } else {
        const std::string folder = DataFolderFor(UseTempFolder, TempFolder, FileName);
        DataFile = folder + "/" + FileKey + ".DATA";
        ResumeFile = folder + "/" + FileKey + ".RSUM";
        dataBesideTarget_ = !(UseTempFolder && IsDir(TempFolder));
    }
}

TPtoPFileTransmitter::~TPtoPFileTransmitter()
{
    // The constructor sets dataBesideTarget_ only for a receiver without a usable temp folder, so
    // the sender's own file is never deleted here, and data in a temp folder stays.
    moveThread_.StopLater();
    // A stopped, cancelled or failed transfer leaves no part of the file in the user's folder;
    // a failed move keeps its data for another attempt.
    if (dataBesideTarget_ && !Completed && !Moving && MoveError.empty()) {
        ::unlink(DataFile.c_str());
        ::unlink(ResumeFile.c_str());
    }
}

// Withdraws an offer that has not been answered. The far end has no transmitter for it yet, so the
// message names our own ID.
void TPtoPFileTransmitter::CancelSending()
{
    platform::AssertMainThread();
    Service.Send(BuildPtoPFileCancel(mtPtoPFileCancel, PeerLogin, Id));
}

// Despite its name this also stops an accepted sending transfer, through Free. The message carries
// PeerId, under which the far end finds its transmitter in HandleReceiverCanceled.
void TPtoPFileTransmitter::CancelReceiving()
{
    platform::AssertMainThread();
    // Set first, so that a completion arriving later does not start a move in DoCompleted.
    Canceled = true;
    Service.Send(BuildPtoPFileCancel(mtPtoPFileReceiverCancel, PeerLogin, PeerId));
    StopSendThread();
    // Ends the stream (thread, files, box) without reporting an error: the user stopped it.
    auto onError = std::move(OnError);
    // A moved-from std::function has no defined content, so it is emptied explicitly; otherwise
    // Abort might still call the handler.
    OnError = nullptr;
    Abort("canceled");
    OnError = std::move(onError);
}

void TPtoPFileTransmitter::Free()
{
    platform::AssertMainThread();
    // Holds a reference so that the object outlives the calls below, even when the registry drops
    // its own.
    auto self = Self();
    const auto& host = Registry.Host();
    if (host.LoggedIn && host.LoggedIn()) {
        // An answered transfer still running is cancelled by the peer's ID, an unanswered offer by
        // ours. Once the data is complete or being moved, the peer is told nothing.
        if ((Accepted || Refused) && !Canceled && !Completed && !Moving)
            CancelReceiving();
        else if (Direction == tdSend && !Accepted && !Refused && !Canceled)
            CancelSending();
    }
    Registry.Free(self);
}

// The two sides finish differently. A sender is done when the stream ends; a receiver first has to
// move its data to the target, and only MoveFinished sets Completed.
void TPtoPFileTransmitter::DoCompleted()
{
    TFastStreamTransmitter::DoCompleted();
    if (Direction == tdSend) {
        if (!Completed) {
            Completed = true;
            if (OnCompleted)
                OnCompleted(*this);
        }
        return;
    }
    // The flags let the move start only once, and not at all after a cancel.
    if (!Moving && !Completed && !Canceled) {
        Moving = true;
        if (OnMovingFile)
            OnMovingFile(*this);
        StartMove();
    }
}

void TPtoPFileTransmitter::StartMove()
{
    moveRunning_ = true;
    // The move may outlast the transmitter. The thread gets copies of the paths and a weak
    // pointer, so it touches no member, and the result is dropped if the transmitter has gone.
    std::weak_ptr<TPtoPFileTransmitter> weak = Self();
    moveThread_.Start([weak, data = DataFile, resume = ResumeFile, target = FileName](const platform::HandOffChannel& channel) {
        std::string error = MoveIntoPlace(data, resume, target);
        channel.Queue([weak, error] {
            if (auto t = weak.lock())
                t->MoveFinished(error);
        });
    });
}

void TPtoPFileTransmitter::MoveFinished(const std::string& Error)
{
    moveRunning_ = false;
    Moving = false;
    if (!Error.empty()) {
        // A non-empty MoveError makes the destructor keep the data files. Completed stays false.
        MoveError = Error;
        if (OnError)
            OnError(*this, Error);
        return;
    }
    Completed = true;
    if (OnCompleted)
        OnCompleted(*this);
}

// ---- the service ----

TPtoPFileService::TPtoPFileService(TFastStreamRegistry& Streams_)
    : Streams(Streams_)
{
}

// Without a SendToServer handler the frame is dropped silently.
void TPtoPFileService::Send(std::vector<uint8_t> Frame)
{
    if (Streams.Host().SendToServer)
        Streams.Host().SendToServer(std::move(Frame));
}

// Looks for a running send of this file to this login. The same file may go to another person
// meanwhile, and to this one again once the first transfer has ended.
bool TPtoPFileService::IsSending(const std::string& LoginName, const std::string& FileName) const
{
    for (const auto& t : Streams.GetTransmitters()) {
        auto p = std::dynamic_pointer_cast<TPtoPFileTransmitter>(t);
        if (p && p->Direction == tdSend && !p->Ended() && SameText(p->FileName, FileName) && SameText(p->PeerLogin, LoginName))
            return true;
    }
    return false;
}

std::string TPtoPFileService::PreviewFolderNow() const
{
    std::string folder = PreviewFolder;
    if (GetPreviewFolder) {
        try {
            folder = GetPreviewFolder();
        } catch (...) {
            // A failing callback costs only the preview: both callers take an empty folder to mean
            // that no picture is saved.
            platform::LogCaught(platform::LogLevel::Warning, "file", "finding the preview folder");
            return {};
        }
    }
    // "/a/b//" becomes "/a/b", while "/" alone is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The cast passes over other kinds of stream in the registry. Using Free of the transmitter, not
// of the registry, tells the peers about open transfers.
void TPtoPFileService::FreeAll()
{
    platform::AssertMainThread();
    for (const auto& t : Streams.GetTransmitters())
        if (auto p = std::dynamic_pointer_cast<TPtoPFileTransmitter>(t))
            p->Free();
}

// Raises when sending is disabled or the same file is already on its way to this login, and
// returns null for a blacklisted one. Otherwise the offer is sent and the transmitter waits for
// HandleResponse.
TPtoPFilePtr TPtoPFileService::SendFileRequest(bool UseTempFolder, const std::string& TempFolder, const std::string& LoginName,
    const std::string& FileName, uint8_t Kind)
{
    platform::AssertMainThread();
    if (CanSendFile && !CanSendFile())
        throw std::runtime_error(TextSendFileDisabled);
    if (IsBlacklisted && IsBlacklisted(LoginName))
        return nullptr;
    if (IsSending(LoginName, FileName)) {
        std::string text = TextCannotSendFile;
        const auto at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, BaseName(FileName));
        throw std::runtime_error(text);
    }
    // Size, peer ID and key are placeholders: the opened file supplies the size, the constructor
    // the key, and the acceptance the peer ID.
    auto t = Streams.Create<TPtoPFileTransmitter>(*this, UseTempFolder, TempFolder, Kind, LoginName, tdSend, FileName,
        int64_t(0), uint32_t(0), std::string());
    TPtoPFileRequest r;
    r.Login = LoginName;
    r.Kind = Kind;
    r.TransmitterId = t->Id;
    r.FileSize = t->Size();
    r.FileKey = t->FileKey;
    r.FileName = BaseName(FileName);
    if (Kind == 0 && MakePreview) {
        std::string jpeg;
        try {
            if (MakePreview(FileName, jpeg) && !jpeg.empty()) {
                r.HasPreview = true;
                r.Preview = std::move(jpeg);
            }
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "file", "making a preview; the offer goes without one");
            r.HasPreview = false;
        }
    }
    t->HasPreview = r.HasPreview;
    if (r.HasPreview) {
        const std::string previews = PreviewFolderNow();
        if (!previews.empty()) {
            // Hashed with 0 in place of the size, so for a file that is not empty this name
            // differs from its FileKey.
            const std::string path = previews + "/" + MakeFileKey(FileName, 0) + ".JPG";
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f.write(r.Preview.data(), static_cast<std::streamsize>(r.Preview.size()));
            // Closed before the test, so that an error in writing the last buffered bytes also
            // leaves PreviewFile unset.
            f.close();
            if (f)
                t->PreviewFile = path;
        }
    }
    std::vector<uint8_t> frame;
    try {
        frame = BuildPtoPFileRequest(r);
    } catch (const TProtocolError&) {
        // A preview too large for one message goes without it.
        r.HasPreview = false;
        r.Preview.clear();
        t->HasPreview = false;
        frame = BuildPtoPFileRequest(r);
    }
    Send(std::move(frame));
    if (OnSendedSendFileRequest)
        OnSendedSendFileRequest(*t);
    return t;
}

TPtoPFilePtr TPtoPFileService::SendResponse(bool UseTempFolder, const std::string& TempFolder, uint8_t Kind,
    const std::string& LoginName, const std::string& FileName, const std::string& FileKey, int64_t Size, uint32_t PeerId,
    bool Accept)
{
    platform::AssertMainThread();
    // A malformed key or a size out of range is answered as a refusal even when the user accepted,
    // so the sender is not left waiting.
    if (!Accept || !IsFileKey(FileKey) || Size < 0 || Size > TFastStreamTransmitter::kMaxStreamSize) {
        Send(BuildPtoPFileResponse(LoginName, false, PeerId, 0));
        return nullptr;
    }
    // Created before the answer goes out, because the answer carries its ID; if creation raises,
    // no acceptance has been sent.
    auto t = Streams.Create<TPtoPFileTransmitter>(*this, UseTempFolder, TempFolder, Kind, LoginName, tdReceive, FileName, Size,
        PeerId, FileKey);
    t->Accepted = true;
    Send(BuildPtoPFileResponse(LoginName, true, PeerId, t->Id));
    return t;
}

// IDs arrive from the network, so the login has to match as well: an ID quoted by anyone but the
// transfer's peer finds nothing.
TPtoPFilePtr TPtoPFileService::FindOwn(uint32_t Id, const std::string& Login) const
{
    auto p = std::dynamic_pointer_cast<TPtoPFileTransmitter>(Streams.Find(Id));
    if (!p || !SameText(p->PeerLogin, Login))
        return nullptr;
    return p;
}

// Checks an offer and passes it on as plain data. No transmitter is created here; that happens in
// SendResponse when the offer is accepted.
void TPtoPFileService::HandleRequest(const TFrame& Frame)
{
    TPtoPFileRequest q;
    try {
        q = ParsePtoPFileRequest(Frame);
    } catch (const TProtocolError& e) {
        // No answer is sent, since the login and ID it would need may not have been read.
        ++Refused;
        LogRefusedFrame("file", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    // Dropped without an answer, so the sender's offer simply stays open.
    if (IsBlacklisted && IsBlacklisted(q.Login))
        return;
    // The offered name only ever becomes a plain name inside the folder the user picks.
    std::string why = CheckOfferedFileName(q.FileName);
    if (why.empty() && q.FileSize < 0)
        why = "negative file size";
    if (!why.empty()) {
        ++Refused;
        LogRefusedFrame("file", Frame.Type, "offer of " + q.FileName + " from " + q.Login + ": " + why);
        Send(BuildPtoPFileResponse(q.Login, false, q.TransmitterId, 0));
        if (OnBadRequest)
            OnBadRequest(q.Login, q.FileName, why);
        return;
    }
    TSendFileRequestInfo info;
    info.LoginName = q.Login;
    info.Kind = q.Kind;
    info.TransmitterId = q.TransmitterId;
    info.FileSize = q.FileSize;
    info.FileName = q.FileName;
    info.FileKey = q.FileKey;
    const std::string previews = PreviewFolderNow();
    if (q.HasPreview && !previews.empty()) {
        const std::string path = previews + "/" + q.FileKey + ".JPG";
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(q.Preview.data(), static_cast<std::streamsize>(q.Preview.size()));
        if (f)
            info.PreviewFile = path;
    }
    if (OnGettedSendFileRequest)
        OnGettedSendFileRequest(info);
}

void TPtoPFileService::HandleResponse(const TFrame& Frame)
{
    std::string login;
    bool accepted = false;
    uint32_t senderId = 0, receiverId = 0;
    try {
        auto r = Frame.Reader();
        login = r.ShortString();
        accepted = r.Byte() == 1;
        senderId = r.U32();
        if (accepted)
            receiverId = r.U32();
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("file", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    auto t = FindOwn(senderId, login);
    // Only an unanswered offer of ours can be answered. A second answer is counted and logged, and
    // leaves the transfer as it is.
    if (!t || t->Direction != tdSend || t->Accepted || t->Refused) {
        ++Refused;
        LogRefusedFrame("file", Frame.Type, "answer from " + login + " for no open offer " + std::to_string(senderId));
        return;
    }
    t->Accepted = accepted;
    t->Refused = !accepted;
    if (accepted) {
        t->SetPeerId(receiverId);
        // An empty file has no data to stream, so acceptance already completes it, and OnCompleted
        // is called in place of OnAccepted.
        if (t->Size() == 0) {
            t->Completed = true;
            if (t->OnCompleted)
                t->OnCompleted(*t);
        } else if (t->OnAccepted) {
            t->OnAccepted(*t);
        }
        return;
    }
    if (t->OnRefused)
        t->OnRefused(*t);
    // Freed through the registry and not through the transmitter's Free, which would send a cancel
    // back for an offer the peer has just refused.
    Streams.Free(t);
}

// The withdrawn offer may not have a transmitter here, so nothing is looked up; the handler gets
// the login and the sender's ID to find the offer by.
void TPtoPFileService::HandleSenderCanceled(const TFrame& Frame)
{
    try {
        auto r = Frame.Reader();
        const std::string login = r.ShortString();
        const uint32_t id = r.U32();
        if (OnCancelSendFile)
            OnCancelSendFile(login, id);
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("file", Frame.Type, std::string("malformed body: ") + e.what());
    }
}

void TPtoPFileService::HandleReceiverCanceled(const TFrame& Frame)
{
    std::string login;
    uint32_t id = 0;
    try {
        auto r = Frame.Reader();
        login = r.ShortString();
        id = r.U32();
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("file", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    auto t = FindOwn(id, login);
    if (!t) {
        ++Refused;
        LogRefusedFrame("file", Frame.Type, "cancel from " + login + " for no offer " + std::to_string(id));
        return;
    }
    t->StopSendThread();
    // Set before the event, so that a handler calling Free sends no cancel back to the peer who
    // has just cancelled.
    t->Canceled = true;
    if (t->OnCanceled)
        t->OnCanceled(*t);
    Streams.Free(t);
}

// The handlers hold a plain pointer to this service, so it must exist for as long as the
// dispatcher may call them.
void TPtoPFileService::RegisterHandlers(TServerDispatcher& Dispatcher)
{
    Dispatcher.Register(mtPtoPFileRequest, [this](const TFrame& f) { HandleRequest(f); });
    Dispatcher.Register(mtPtoPFileResponse, [this](const TFrame& f) { HandleResponse(f); });
    Dispatcher.Register(mtPtoPFileCancel, [this](const TFrame& f) { HandleSenderCanceled(f); });
    Dispatcher.Register(mtPtoPFileReceiverCancel, [this](const TFrame& f) { HandleReceiverCanceled(f); });
}

} // namespace talvane
