// Registering a new account on a connection of its own (the code image or the address of
// the registration page, the form, the result) and changing the password of a session.
#include "platform/Crypt3.h"
#include "platform/MainThread.h"
#include "platform/Log.h"
#include "platform/Encoding.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/net/TalvaneProtocol.h"
#include "core/net/Wmd5.h"

namespace talvane {

namespace {

// Cuts bytes up to the space character from both ends, control characters included: for " ab\t", b
// stops at 1 and e at 3, leaving "ab". A string of nothing but blanks ends with b == e and gives
// an empty result. The unsigned casts keep UTF-8 bytes above 127 from comparing as negative and
// being cut.
std::string Trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

} // namespace

void TSessionService::RegisterRegistrationHandlers()
{
    // The handlers capture this, so none of them may be dispatched once the service is gone.
    FClient.Dispatcher.Register(mtRegisterCodeImage, [this](const TFrame& f) { HandleRegisterCodeImage(f); });
    FClient.Dispatcher.Register(mtRegResult, [this](const TFrame& f) { HandleRegResult(f); });
    FClient.Dispatcher.Register(mtChangePasswordResult, [this](const TFrame& f) { HandleChangePasswordResult(f); });
}

// The digest is taken over GBK bytes, so the same non-ASCII password hashed as UTF-8 would not
// match. The result is raw bytes, GBK in plain mode, which is why callers write it with
// ShortStringRaw. The salt matters in crypt mode alone.
std::string TSessionService::PasswordDigest(uint8_t mode, const std::string& password, const std::string& salt)
{
    const std::string gbk = platform::Utf8ToGbk(password);
    switch (mode) {
    case pmPlain:
        return gbk;
    case pmMD5:
        return MD5Hex(gbk);
    case pmCrypt:
        return platform::Crypt3(gbk, platform::Utf8ToGbkLenient(salt));
    default:
        throw ETalvaneError("unknown password mode " + std::to_string(mode));
    }
}

// The two refusals throw to the caller before anything changes. After them a std::exception is
// caught here and reaches the windows through DoRegFailed.
void TSessionService::ConnectForRegistration()
{
    platform::AssertMainThread();
    if (FIsLogging) throw ETalvaneError(ClientTexts().StrIsLoging);
    if (FIsRegistering) throw ETalvaneError(ClientTexts().StrIsReging);
    FIsRegistering = true;
    DoLoginStateChanged();
    try {
        if (FClient.Connected()) {
            // The session ends without its disconnect event: the windows are told of the
            // registration instead.
            TNotifyEvent onDisconnected = std::move(OnDisconnected);
            // A moved-from std::function may still hold its target, so it is emptied explicitly.
            // Both ways out of the closing put the handler back, or later sessions would lose
            // their disconnect event.
            OnDisconnected = nullptr;
            FLogined = false;
            try {
                FClient.CloseServerLink("a registration starts on a fresh link");
            } catch (...) {
                OnDisconnected = std::move(onDisconnected);
                throw;      // to the catch below, which reports it
            }
            OnDisconnected = std::move(onDisconnected);
            // The clean-up ended the flags of the closed link; this connect has just begun.
            FIsRegistering = true;
        }
        // Set before the thread starts, because StartConnectThread works for the current mode.
        FConnectMode = 1;
        StartConnectThread();
    } catch (const std::exception& e) {
        DoRegFailed(e);     // logs it and tells the windows
    }
}

void TSessionService::CancelRegistration()
{
    platform::AssertMainThread();
    // Once the code image has arrived the flag is down, so a late cancel leaves the open link to
    // the form.
    if (FIsRegistering) AbortConnect();
}

void TSessionService::RegistrationHelloArrived()
{
    RequestRegisterCodeImage();
}

void TSessionService::RequestRegisterCodeImage()
{
    // The hello sets the server kind, so this can be decided only after connecting. The wait is
    // ended before the failure is reported, and it goes out as an event because a frame's arrival,
    // not a caller, usually leads here.
    if (FServerKind == 1) {
        FIsRegistering = false;
        EndConnectWait();
        DoRegFailed(ETalvaneError(ClientTexts().StrCannotRegInEnt));
        return;
    }
    FClient.SendServerFrame(TFrameWriter(mtGetRegisterCodeImage).Finish());
}

void TSessionService::Register(const std::string& UserName, const std::string& DisplayName,
    const std::string& APassword, const std::string& Email, const std::string& PasswordQuestion,
    const std::string& PasswordAnswer, const std::string& Province, const std::string& City,
    const std::string& RegisterCode, uint8_t Sex, int32_t Age)
{
    if (FServerKind == 1) {
        FIsRegistering = false;
        throw ETalvaneError(ClientTexts().StrCannotRegInEnt);
    }
    // A new account has no salt of its own yet, so crypt mode uses the fixed registration salt.
    const std::string digest = PasswordDigest(PasswordMode, APassword, kRegisterCryptSalt);
    const struct {
        const char* field;
        const std::string& text;
    } texts[] = {{"user name", UserName}, {"display name", DisplayName}, {"e-mail address", Email},
        {"registration code", RegisterCode}, {"machine code", FClient.MachineCode}, {"province", Province}, {"city", City},
        {"password question", PasswordQuestion}, {"password answer", PasswordAnswer}};
    // Each text goes out behind a one-byte length, so all are checked before the frame is built,
    // and a refusal sends nothing. The digest is already bytes and is measured by its size.
    for (const auto& t : texts) CheckShortString(t.field, t.text);
    CheckShortStringBytes("password", digest.size());

    TFrameWriter w(mtRegister);
    // The order of these writes is the frame's layout and differs from the parameter order; moving
    // one shifts every later field.
    w.U32(FClient.InternalVersion).ShortString(UserName).ShortStringRaw(digest).ShortString(DisplayName).ShortString(Email);
    w.ShortString(RegisterCode).Byte(Sex).ShortString(FClient.MachineCode).ShortString(Province).ShortString(City);
    w.ShortString(PasswordQuestion).ShortString(PasswordAnswer).I32(Age);
    FClient.SendServerFrame(w.Finish());
}

void TSessionService::HandleRegisterCodeImage(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const bool byURL = reader.Byte() == 1;
    RegisterCodeReceived = true;
    FIsRegistering = false;
    // The code image, not the registration result, answers the connect attempt, so filling in the
    // form is not bound by the connect wait.
    EndConnectWait();
    RegisterByURL = byURL;
    // Each branch writes its own fields and leaves the other's old values, so readers must look at
    // RegisterByURL first. Bytes 0, 1 and then data mean an image with RegisterNumberAssigned
    // true.
    if (byURL) {
        RegisterURL = reader.RestText();
    } else {
        RegisterNumberAssigned = reader.Byte() == 1;
        RegisterCodeImage = reader.RestRaw();
    }
    DoGettedRegisterCodeImage();
}

void TSessionService::HandleRegResult(const TFrame& frame)
{
    FIsRegistering = false;
    TFrameReader reader = frame.Reader();
    const std::string loginName = reader.ShortString();
    const auto type = static_cast<TTalvaneRegResultType>(reader.Byte());
    const std::string message = reader.ShortString();
    DoRegResult(loginName, type, message);
}

void TSessionService::ChangePassword(const std::string& OldPassword, const std::string& NewPassword)
{
    platform::AssertMainThread();
    RequireLogin();
    if (!CanModifyPassword()) throw ETalvaneError(ClientTexts().StrModifyPasswordDisabled);
    // The trimmed text is both digested and remembered, so the session later keeps exactly what
    // the server was sent.
    const std::string newPassword = Trim(NewPassword);
    // In mode 2 both digests use the account's salt, which the login digest carries.
    const std::string oldDigest = PasswordDigest(PasswordMode, Trim(OldPassword), PasswordOnServer);
    const std::string newDigest = PasswordDigest(PasswordMode, newPassword, PasswordOnServer);
    CheckShortStringBytes("old password", oldDigest.size());
    CheckShortStringBytes("new password", newDigest.size());
    FClient.SendServerFrame(TFrameWriter(mtChangePassword).ShortStringRaw(oldDigest).ShortStringRaw(newDigest).Finish());
    // Recorded after the send, so a send that throws leaves no change pending.
    FPendingNewPassword = newPassword;
    // In plain mode the digest is GBK bytes, so the UTF-8 text itself is kept.
    FPendingNewDigest = PasswordMode == pmPlain ? newPassword : platform::GbkToUtf8Lenient(newDigest);
    FPasswordChangePending = true;
}

void TSessionService::HandleChangePasswordResult(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const bool changed = reader.Byte() == 1;
    std::string answered;
    if (changed) answered = reader.ShortString();
    const bool asked = FPasswordChangePending;
    FPasswordChangePending = false;
    // A refusal, or an answer to no pending request, leaves the session's password and digest as
    // they were.
    if (!changed || !asked) {
        FPendingNewPassword.clear();
        DoChangePasswordResult(changed, answered);
        return;
    }
    // The answer carries what the server stored, which in modes 1 and 2 is a digest: kept as
    // the password it would be digested again and the next login would fail. The client
    // keeps the password it asked for.
    FPassword = FPendingNewPassword;
    // That saved text opens to the old password; left in place, it could be kept as the new one.
    FPasswordOpenedFrom.clear();
    // In crypt mode the next change takes its salt from here, so it must follow the new password.
    PasswordOnServer = FPendingNewDigest;
    FPendingNewPassword.clear();
    FPendingNewDigest.clear();
    FSavePassword = false;
    FClient.Settings().HasSavedPassword = false;
    try {
        FClient.Settings().SaveLoginHistory();
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "register", "saving the login history after a password change");
        // The change stands even when the settings file cannot be written.
    }
    DoChangePasswordResult(true, FPassword);
}

} // namespace talvane
