// One known user of the session. Owned by exactly one of the client's user lists
// (friends, blacklist, strangers, temporary users); views and boxes only point at it.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include "TalvaneTypes.h"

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
    std::string Watchword;
    std::string Remark;
    std::string RemarkTel;
    std::string RemarkMobile;
    uint8_t LoginState = stOffline;
    std::string LeaveMessage;
    std::string IPAddress;
    uint16_t MemberKind = 0;
    uint8_t HeadImageFileType = 255;    // 0 JPEG, 1 GIF, 2 BMP, 255 none
    std::string HeadImageHashValue;
    bool HasCamera = false;
    bool HasMicrophone = false;
    int64_t OnlineTime = 0;
    bool AutoHint = false;
    bool AutoHide = false;
    std::string BranchID;
    int32_t Age = 0;
    std::string UserName;
    std::string TrueName, Company, Branch, Duty, Calling, Country, Province, City, Tel, Mobile,
        Email, Post, Address, URL, Intro;
    bool OfflineAutoResponseEnabled = false;
    std::string OfflineAutoResponse;
    uint8_t Secret = 0;
    int32_t Version = 0;
    bool ExInformationReceived = false;
    bool OfflineAutoResponseFetched = false;
    TTalvaneClient* Client = nullptr;   // owner
    TTalvanePtoPBox* PtoPBox = nullptr; // the user box, created on first use (box unit)

    // ---- operations of the users area (TalvaneUser.cpp) ----
};

} // namespace talvane
