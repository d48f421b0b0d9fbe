// Operations of one user record.
#include "core/users/TalvaneUser.h"

#include <filesystem>
#include <system_error>

#include "core/session/TalvaneClientLink.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/users/TalvaneUsersText.h"
#include "core/net/Wmd5.h"

namespace talvane {

std::string TTalvaneUser::GetShowName() const
{
    if (!Remark.empty() && Client && LinkOf(*Client).Settings().ShowRemark()) return Remark;
    return DisplayName;
}

TTalvanePtoPBox* TTalvaneUser::GetPtoPBox()
{
    if (!PtoPBox && Client) {
        TTalvanePtoPBox* box = LinkOf(*Client).NewUserBox(LoginName);
        // The list adopts a user box through the user lists; the own login's box is not
        // adopted, and a record outside the lists is not found.
        if (box && !PtoPBox) PtoPBox = box;
    }
    return PtoPBox;
}

uint16_t TTalvaneUser::GetOnlineMemberKind() const
{
    return (LoginState == stOnline || LoginState == stLeave) ? MemberKind : 0;
}

std::string TTalvaneUser::GetHeadImageFileName() const
{
    const char* ext = HeadImageExtension(HeadImageFileType);
    // The file lies in the owning client's folder: no owner, no file.
    if (!ext || !IsHeadImageHash(HeadImageHashValue) || !Client) return {};
    std::string fileName = LinkOf(*Client).Settings().GetHeadImagesFolder() + HeadImageHashValue + ext;
    std::error_code ec;
    if (std::filesystem::exists(fileName, ec)) {
        MD5Digest digest;
        bool read = MD5OfFile(fileName, digest);
        if (!read || !SameText(MD5DigestToHex(digest), HeadImageHashValue))
            std::filesystem::remove(fileName, ec);   // a failed delete is ignored
    }
    return fileName;
}

void TTalvaneUser::SetAlertOptions(bool autoHint, bool autoHide)
{
    AutoHint = autoHint;
    AutoHide = autoHide;
    if (Client) LinkOf(*Client).Settings().SaveUserInformation(*this);
}

void TTalvaneUser::SetCardInformation(const std::string& trueName, const std::string& company,
    const std::string& branch, const std::string& duty, const std::string& tel, const std::string& mobile,
    const std::string& email)
{
    TrueName = trueName;
    Company = company;
    Branch = branch;
    Duty = duty;
    Tel = tel;
    Mobile = mobile;
    Email = email;
}

} // namespace talvane
