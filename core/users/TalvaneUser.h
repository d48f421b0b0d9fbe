// One known user of the session. Owned by exactly one of the client's user lists
// (friends, blacklist, strangers, temporary users); views and boxes only point at it.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include "core/common/RareText.h"
#include "core/common/TalvaneTypes.h"

namespace talvane {

class TTalvanePtoPBox;

class TTalvaneUser {
public:
    TTalvaneUser(std::string loginName, TTalvaneClient* client)
        : LoginName(std::move(loginName)), Client(client) { }
    TTalvaneUser(const TTalvaneUser&) = delete;
    TTalvaneUser& operator=(const TTalvaneUser&) = delete;

    uint8_t Sex = 2;                    // 0 male, 1 female, 2 undisclosed
    std::string LoginName;
    std::string DisplayName;
    TRareText Watchword;
    TRareText Remark;
    TRareText RemarkTel;
    TRareText RemarkMobile;
    uint8_t LoginState = stOffline;
    TRareText LeaveMessage;
    TRareText IPAddress;
    uint16_t MemberKind = 0;
    uint8_t HeadImageFileType = 255;    // 0 JPEG, 1 GIF, 2 BMP, 255 none
    TRareText HeadImageHashValue;
    bool HasCamera = false;
    bool HasMicrophone = false;
    int64_t OnlineTime = 0;
    bool AutoHint = false;
    bool AutoHide = false;
    std::string BranchID;
    int32_t Age = 0;
    // The extended information and the offline answer: most records never have them, so
    // each costs a pointer until set (an organisation holds tens of thousands of records).
    TRareText UserName;
    TRareText TrueName, Company, Branch, Duty, Calling, Country, Province, City, Tel, Mobile,
        Email, Post, Address, URL, Intro;
    bool OfflineAutoResponseEnabled = false;
    TRareText OfflineAutoResponse;
    uint8_t Secret = 0;
    int32_t Version = 0;
    bool ExInformationReceived = false;
    bool OfflineAutoResponseFetched = false;
    TTalvaneClient* Client = nullptr;   // owner
    TTalvanePtoPBox* PtoPBox = nullptr; // the user box, created on first use (box unit)

    // ---- operations (TalvaneUser.cpp). Main thread. ----
    // The user box, created (as initiator, which sends the offer) on first use. Null only
    // when the client's box bounds are reached. A box for the own login is inert.
    TTalvanePtoPBox* GetPtoPBox();
    // Remark when it is set and the client shows remarks, else DisplayName.
    std::string GetShowName() const;
    // MemberKind while online or away, else 0.
    uint16_t GetOnlineMemberKind() const;
    // The cached head-image file: the owning client's head-images folder + hash +
    // ".JPG"/".GIF"/".BMP" (empty for a record without an owner).
    // Empty for any other type, and empty when the hash is not 32 hexadecimal digits (the
    // hash comes from the server and must never name another file). An existing file whose
    // MD5 differs from the hash is deleted; the path is returned either way.
    std::string GetHeadImageFileName() const;
    // Stores both flags and saves the base cache file.
    void SetAlertOptions(bool autoHint, bool autoHide);
    // Stores the card values in the record only. Mind the order: branch and duty come before
    // the telephone, mobile and e-mail (not e-mail first).
    void SetCardInformation(const std::string& trueName, const std::string& company, const std::string& branch,
        const std::string& duty, const std::string& tel, const std::string& mobile, const std::string& email);
};

} // namespace talvane
