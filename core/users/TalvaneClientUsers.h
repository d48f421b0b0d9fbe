// The client's users and presence: the lookup that finds or makes a user's record, the
// requests that ask for or change user information (the own too), the remarks kept on
// others, head images (fetched over HTTP or as streams, and the own one uploaded), and the
// server's messages that keep every record and its presence current.
//
// Threads: main thread, except the Do... methods: any thread, handed to the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/session/TalvaneClientLink.h"
#include "core/users/TalvaneUser.h"

namespace talvane {

class TTalvaneClient;
class TStreamService;
class TDownFile;
struct TFrame;

// The first argument is the client that fires the event; the user stays owned by its list.
using TTalvaneUserInformationReadyEvent = std::function<void(TTalvaneClient& Sender, TTalvaneUser& TalvaneUser)>;
using TTalvaneHeadImageReadyEvent = std::function<void(TTalvaneClient& Sender, TTalvaneUser& TalvaneUser)>;

class TUserService {
public:
    // Registers the users' frames, its upkeep step and its piece of the session clean-up.
    TUserService(TClientLink& link, TStreamService& streams);
    ~TUserService();
    TUserService(const TUserService&) = delete;
    TUserService& operator=(const TUserService&) = delete;

    // Events. Assign on the main thread.
    TTalvaneUserInformationReadyEvent OnUserInformationReady;
    TTalvaneUserInformationReadyEvent OnChangedBaseInformation;
    TTalvaneUserInformationReadyEvent OnUserExInformationReady;
    TTalvaneUserInformationReadyEvent OnUserExInformationChanged;
    TTalvaneHeadImageReadyEvent OnHeadImageReady;
    // The own upload ended: Succeeded once the server acknowledged the last byte; otherwise
    // ErrorText carries the server's refusal, or says that the stream was dropped idle (the
    // pending-messages step of the upkeep notices it) or went with the session.
    std::function<void(TTalvaneClient& Sender, const std::string& FileName, bool Succeeded,
        const std::string& ErrorText)> OnHeadImageUploaded;
    // A head-image download failed (HTTP error, or content that does not match its hash);
    // no file is left under the head image's name.
    std::function<void(TTalvaneClient& Sender, const std::string& LoginName, const std::string& ErrorText)>
        OnHeadImageDownloadFailed;

    // Firing methods (any thread).
    void DoUserInformationReady(TTalvaneUser& TalvaneUser);
    void DoChangedBaseInformation(TTalvaneUser& TalvaneUser);
    void DoUserExInformationReady(TTalvaneUser& TalvaneUser);
    void DoUserExInformationChanged(TTalvaneUser& TalvaneUser);
    void DoHeadImageReady(TTalvaneUser& TalvaneUser);

    // Finds the user in Friends, Blacklists, Strangers; else creates it (as a stranger or a
    // temporary user) and keeps the four lists disjoint. Never null with asStranger false.
    TTalvaneUser* GetUser(const std::string& loginName, bool asStranger);
    // GetUser(loginName, false) while logged in and connected, else null.
    TTalvaneUser* FindUser(const std::string& loginName);
    // Asks for a user's information (type 6); does nothing unless logged in and connected.
    void GetUserInformation(const std::string& loginName, bool explicitRequest);

    // The operations below throw ETalvaneError with the MustLogin text unless logged in and
    // connected, and ETalvaneError (before anything is sent) when a text does not fit its
    // length byte or the frame. None changes a record: the server's answers do.
    // Asks for the extended information once a session (type 41).
    void GetUserExInformation(const std::string& loginName);
    // Type 43, only when a value differs from the own record; StrModifyInformationDisabled
    // without the right.
    void ModifyMyInformation(int32_t age, const std::string& trueName, const std::string& company,
        const std::string& branch, const std::string& duty, const std::string& calling, const std::string& country,
        const std::string& province, const std::string& city, const std::string& tel, const std::string& mobile,
        const std::string& email, const std::string& post, const std::string& address, const std::string& url,
        const std::string& intro, uint8_t sex, uint8_t secret);
    // Type 23 with both texts trimmed and without line feeds.
    void SetDisplayNameAndWatchword(const std::string& displayName, const std::string& watchword);
    void ClearHeadImage();
    // Type 148 with the new value in its place and the record's two others.
    void ModifyRemark(const std::string& loginName, const std::string& remark);
    void ModifyRemarkTel(const std::string& loginName, const std::string& tel);
    void ModifyRemarkMobile(const std::string& loginName, const std::string& mobile);
    // Sends a picture file as the own head image (request 17 on the server connection, then
    // the acknowledged stream). Refused with ETalvaneError before anything is sent or
    // registered: not logged in (MustLogin), a missing or unreadable file, an extension other
    // than BMP, GIF, JPG or JPEG, more than 51,200 bytes. The own record changes only when
    // the server announces the new image (type 22).
    void UploadHeadImage(const std::string& fileName);
    // Fetches a missing head-image file over HTTP (HeadImageDownloader). One download per
    // file: a request while that file is being fetched starts nothing.
    void DownloadHeadImage(const std::string& loginName);
    // Head-image files being fetched now.
    size_t HeadImageDownloadsRunning() const { return FHeadImageDownloads.size(); }
    // Largest head-image file taken from the web server.
    static constexpr uint64_t kMaxHeadImageDownload = 1024 * 1024;
    // HTTP downloader of head images.
    std::unique_ptr<TDownFile> HeadImageDownloader;

private:
    TTalvaneClient& Client();
    // Completion of HeadImageDownloader. A fetched file whose MD5 is not the hash its name
    // carries is deleted and counts as failed.
    void HeadImageDownloaded(const std::string& fileName, const std::string& errorText, bool succeeded);
    // Reports (failed, with reason) every own upload whose stream is gone unfinished.
    void ReportLostHeadImageUploads(const std::string& reason);
    // Completion of a head-image stream: for a received image, OnHeadImageReady for every
    // friend, stranger and blacklisted user with the owner's hash.
    void HeadImageStreamDone(const std::string& owner, bool receiving);
    // A missing cached head image is fetched; true when nothing needs fetching.
    bool CheckHeadImage(TTalvaneUser& user);
    void SendRemark(const std::string& loginName, const std::string& value, int field);
    // Handlers of the server's users messages (bodies without the header).
    void HandleUserInformation(const TFrame& frame);        // 7
    void HandleUserStateChanged(const TFrame& frame);       // 8
    void HandleHeadImageChanged(const TFrame& frame);       // 22
    void HandleBaseInformationChanged(const TFrame& frame); // 24
    void HandleUserInformationChanged(const TFrame& frame); // 29
    void HandleUserExInformation(const TFrame& frame);      // 42
    void HandleModifyInformationResult(const TFrame& frame);// 44
    void HandleModifyRemark(const TFrame& frame);           // 148

    TClientLink& FLink;
    TStreamService& FStreams;
    // Head-image files being downloaded -> the login that asked (bounded by the downloader,
    // which fails requests beyond its queue).
    std::map<std::string, std::string> FHeadImageDownloads;
    // Own uploads under way: stream Id -> file (one entry per running upload stream).
    std::map<uint32_t, std::string> FHeadImageUploads;
};

} // namespace talvane
