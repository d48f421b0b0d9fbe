/*
 * Links test parties in memory through a relay that stands in for the server. Each party owns a
 * real box list and stream registry, whose outgoing frames go to the relay. The relay splits
 * joined frames, records them, lets a filter drop them, swaps the receiver's login for the
 * sender's and queues the delivery, which hands the frame to the receiver's boxes or streams by
 * type. A party adds and removes itself, so the relay must outlive it.
 */
#include "tests/support/BlockStreamPair.h"

#include "platform/MainThread.h"
#include "core/contacts/TalvaneLists.h"

#include <algorithm>

namespace blockstreamtest {

using namespace talvane;

// The callbacks capture this and the relay keeps a pointer, so a party must stay at the same
// address.
TFakeParty::TFakeParty(TFakeRelay& Relay, std::string Login_)
    : Login(std::move(Login_))
    , relay_(Relay)
{
    TPtoPBoxHost host;
    host.OwnLoginName = [this] { return Login; };
    host.SendToServer = [this](uint8_t* Data, int Len) { relay_.Send(*this, std::vector<uint8_t>(Data, Data + Len)); };
    // A port to offer (nothing listens there) and no address: the peer tries no connection.
    host.ListenPorts = [] { return std::vector<uint16_t> { 1 }; };
    host.LocalAddresses = [] { return std::string(); };
    host.ServerLocalAddress = [] { return std::string(); };
    host.CopyProxy = [](TProxy& Into) { Into.SetProxyType(ptNone); };
    boxes_ = std::make_unique<TPtoPBoxList>(std::move(host));
    TFastStreamHost streamHost;
    streamHost.SendToServer = [this](std::vector<uint8_t> Frame) { relay_.Send(*this, Frame); };
    streamHost.LoggedIn = [] { return true; };
    TFastStreamOptions options;
    options.BoxWaitMs = 0;
    options.BoxSettleMs = 0;
    streams_ = std::make_unique<TFastStreamRegistry>(*boxes_, std::move(streamHost), nullptr, options);
    // Comes last because a frame can be delivered once the relay knows the party, and Deliver
    // needs both objects.
    relay_.Add(*this);
}

TFakeParty::~TFakeParty()
{
    // Leaving the relay first means frames still queued find no receiver. The streams go before
    // the boxes they refer to.
    relay_.Remove(*this);
    streams_.reset();
    boxes_->FreeAll();
}

void TFakeParty::Deliver(const std::vector<uint8_t>& Frame)
{
    TFrame f;
    f.Type = Frame[0];
    // The body starts after the type byte and two length bytes. An exception from a handler ends
    // in this function and does not reach the queue.
    f.Body.assign(Frame.begin() + 3, Frame.end());
    try {
        switch (f.Type) {
        case mtBoxTCPOffer: boxes_->HandleBoxTCPOffer(f); break;
        case mtBoxReset: boxes_->HandleBoxReset(f); break;
        case mtFastStreamData: streams_->HandleBlockData(f); break;
        case mtFastStreamAck: streams_->HandleBlockAck(f); break;
        case mtFastStreamStart: streams_->HandleStartRequest(f); break;
        case mtFastStreamFinished: streams_->HandleFinished(f); break;
        default: break;
        }
    } catch (...) {
    }
}

void TFakeRelay::Add(TFakeParty& Party)
{
    std::lock_guard lock(mutex_);
    parties_[Party.Login] = &Party;
}

void TFakeRelay::Remove(TFakeParty& Party)
{
    std::lock_guard lock(mutex_);
    parties_.erase(Party.Login);
}

void TFakeRelay::Send(TFakeParty& From, const std::vector<uint8_t>& Bytes)
{
    // Frames joined in one write are taken one by one, as a server reads its stream.
    size_t end = 0;
    while (end + kFrameHeaderSize <= Bytes.size()) {
        const int length = FrameLength(Bytes.data() + end);
        if (!IsValidFrameLength(length) || end + static_cast<size_t>(length) > Bytes.size())
            break;
        end += static_cast<size_t>(length);
    }
    // Splits only when the frames fill the buffer exactly. Frames of 10 and 12 bytes in 22 are
    // sent separately; with 5 bytes left over, all 27 go on as one.
    if (end != Bytes.size() || end == 0) {
        SendOne(From, Bytes);
        return;
    }
    for (size_t at = 0; at < Bytes.size();) {
        const auto length = static_cast<size_t>(FrameLength(Bytes.data() + at));
        SendOne(From, std::vector<uint8_t>(Bytes.begin() + static_cast<long>(at), Bytes.begin() + static_cast<long>(at + length)));
        at += length;
    }
}

void TFakeRelay::SendOne(TFakeParty& From, const std::vector<uint8_t>& Frame)
{
    if (Frame.size() < 4)
        return;
    TSentFrame sent { From.Login, Frame[0], Frame };
    {
        std::lock_guard lock(mutex_);
        sent_.push_back(sent);
    }
    // An offer from a party whose boxes go direct at once.
    if (Frame[0] == mtBoxTCPOffer && From.ForceDirect) {
        const size_t L = Frame[3];
        // The login of length L starts at byte 4 and the box id follows, low byte first. With L =
        // 5 the id is in bytes 9 to 12, so 13 bytes are needed.
        if (Frame.size() >= 8 + L) {
            const uint32_t boxId = Frame[4 + L] | (Frame[5 + L] << 8) | (Frame[6 + L] << 16) | (uint32_t(Frame[7 + L]) << 24);
            if (auto box = From.Boxes().ByID(boxId))
                box->SetMode(bmTCPOut);
        }
    }
    // Runs after recording, so Sent and Count include dropped frames, and without the lock, so a
    // filter may call them.
    if (Filter && !Filter(sent))
        return;
    const size_t L = Frame[3];
    if (Frame.size() < 4 + L)
        return;
    const std::string target(Frame.begin() + 4, Frame.begin() + 4 + static_cast<long>(L));
    // The relay writes the sender's login in place of the receiver's.
    std::vector<uint8_t> out;
    out.push_back(Frame[0]);
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(From.Login.size()));
    out.insert(out.end(), From.Login.begin(), From.Login.end());
    out.insert(out.end(), Frame.begin() + 4 + static_cast<long>(L), Frame.end());
    // The length counts the whole new frame, low byte first: 300 is stored as 44, 1.
    out[1] = static_cast<uint8_t>(out.size());
    out[2] = static_cast<uint8_t>(out.size() >> 8);
    // The receiver is looked up by login at delivery, so one destroyed meanwhile is simply not
    // found.
    platform::Queue([this, target, out] {
        TFakeParty* to = nullptr;
        {
            std::lock_guard lock(mutex_);
            for (auto& [login, party] : parties_)
                if (SameText(login, target))
                    to = party;
        }
        // The lock is released by now, because a handler may send a reply and SendOne takes the
        // same mutex.
        if (to)
            to->Deliver(out);
    });
}

std::vector<TSentFrame> TFakeRelay::Sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

size_t TFakeRelay::Count(uint8_t Type, const std::string& From) const
{
    std::lock_guard lock(mutex_);
    // An empty From counts frames of that type from all parties.
    return static_cast<size_t>(std::count_if(sent_.begin(), sent_.end(),
        [&](const TSentFrame& f) { return f.Type == Type && (From.empty() || f.From == From); }));
}

void TFakeRelay::Clear()
{
    std::lock_guard lock(mutex_);
    sent_.clear();
}

} // namespace blockstreamtest
