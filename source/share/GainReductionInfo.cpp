/*
 * Answers the host's interface queries for the gain reduction meter and the context handler, and
 * turns the host channel's identity into a number that can be read atomically. Setting the
 * component handler fetches the host's context provider and starts a one-second timer. That timer
 * and the host's change notice both end in refreshChannel, which rereads the identity and stores
 * its hash.
 */
#include "share/GainReductionInfo.h"
#include "share/OutsideText.h"

namespace Presonus
{
DEF_CLASS_IID (IGainReductionInfo)
DEF_CLASS_IID (IContextInfoHandler)
DEF_CLASS_IID (IContextInfoProvider)
} // namespace Presonus

namespace kel
{
GainReductionInfo::GainReductionInfo (std::function<float()> reduction) : source (std::move (reduction)) {}

GainReductionInfo::~GainReductionInfo()
{
    // The timer stops first, so that no later tick reads the context after its release.
    stopTimer();
    if (context != nullptr)
        context->release();
    source = nullptr;
}

int32_t GainReductionInfo::queryIEditController (const Steinberg::TUID iid, void** obj)
{
    if (Steinberg::FUnknownPrivate::iidEqual (iid, Presonus::IGainReductionInfo::iid))
    {
        *obj = static_cast<Presonus::IGainReductionInfo*> (this);
        return Steinberg::kResultOk;
    }
    if (Steinberg::FUnknownPrivate::iidEqual (iid, Presonus::IContextInfoHandler::iid))
    {
        *obj = static_cast<Presonus::IContextInfoHandler*> (this);
        return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::tresult PLUGIN_API GainReductionInfo::queryInterface (const Steinberg::TUID iid, void** obj)
{
    // Both interfaces derive from FUnknown, so one is picked for good: asking for FUnknown must
    // give the same pointer each time.
    if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
    {
        *obj = static_cast<Presonus::IGainReductionInfo*> (this);
        return Steinberg::kResultOk;
    }
    return queryIEditController (iid, obj);
}

void GainReductionInfo::setIComponentHandler (Steinberg::FUnknown* handler)
{
    if (context != nullptr)
    {
        context->release();
        // Without the null, the destructor would release the same reference again if the new
        // handler offers no provider.
        context = nullptr;
    }

    void* provider = nullptr;
    if (handler != nullptr && handler->queryInterface (Presonus::IContextInfoProvider::iid, &provider) == Steinberg::kResultOk
        && provider != nullptr)
        context = static_cast<Presonus::IContextInfoProvider*> (provider);

    // The first tick is a second away, so the identity is read now.
    refreshChannel();
    if (context != nullptr)
        startTimer (1000);
    else
        stopTimer();
}

void PLUGIN_API GainReductionInfo::notifyContextInfoChange()
{
    refreshChannel();
}

void GainReductionInfo::refreshChannel()
{
    if (context == nullptr)
        return;

    // The host's text may come without a terminating zero or with broken surrogates: it is read
    // within the buffer and up to its first fault.
    Steinberg::Vst::TChar text[160] = {};
    juce::String identity;
    if (context->getContextInfoString (text, 159, "id") == Steinberg::kResultOk)
        identity = stringFromUtf16Prefix (reinterpret_cast<const char16_t*> (text), 160);

    // Without a usable "id" the channel's index stands in: index 3 becomes "#3".
    if (identity.isEmpty())
    {
        Steinberg::int32 index = -1;
        if (context->getContextInfoValue (index, "index") == Steinberg::kResultOk && index >= 0)
            identity = "#" + juce::String (index);
    }

    // 0 is kept for "unknown", so a text that happens to hash to 0 is stored as 1.
    const int hash = identity.isEmpty() ? 0 : (identity.hashCode() == 0 ? 1 : identity.hashCode());
    channelHash.exchange (hash);
}

double PLUGIN_API GainReductionInfo::getGainReductionValueInDb()
{
    // Reductions of 0.05 dB or less read as none.
    const float v = source != nullptr ? source() : 0.0f;
    // The sign turns for the host: 6.0 from the source is reported as -6.0.
    return v > 0.05f ? -(double) v : 0.0;
}
} // namespace kel
