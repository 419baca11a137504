/*
 * Checks how kel::GainReductionInfo gives a host the compressor's reduction and learns from it
 * which channel the plug-in sits on. FakeHost stands in for the host's component handler:
 * setIComponentHandler() asks it for the context interface, keeps a reference, and reads "id" or
 * else "index". The hash of that text lands in channelHash, where 0 means no identity. A change on
 * the host's side is picked up through notifyContextInfoChange().
 */
#include "ProcessorHarness.h"
#include "share/GainReductionInfo.h"

#include <gtest/gtest.h>

namespace
{
// The part of a host's component handler that offers the channel context.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor") // the interface is COM-style: no virtual destructor
struct FakeHost : public Presonus::IContextInfoProvider
{
    juce::String id;
    std::vector<char16_t> raw; // when set, written as it is, whatever the limit or terminator
    int index = -1;
    // Starts at 0, so 1 means that the info holds the context and 0 that it has let go. Reaching 0
    // deletes nothing, as the tests keep the host on the stack.
    int references = 0;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Presonus::IContextInfoProvider::iid))
        {
            ++references;
            *obj = static_cast<Presonus::IContextInfoProvider*> (this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; }

    Steinberg::tresult PLUGIN_API getContextInfoValue (Steinberg::int32& value, Steinberg::FIDString key) override
    {
        // A negative index stands for a host that does not supply one.
        if (std::string (key) != "index" || index < 0)
            return Steinberg::kResultFalse;
        value = index;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getContextInfoString (Steinberg::Vst::TChar* text, Steinberg::int32 maxChars, Steinberg::FIDString key) override
    {
        if (std::string (key) != "id")
            return Steinberg::kResultFalse;
        if (! raw.empty())
        {
            std::copy (raw.begin(), raw.end(), text);
            return Steinberg::kResultOk;
        }
        const auto utf16 = id.toUTF16();
        // Writes no terminator, so the text ends only where the caller's buffer already holds a
        // zero.
        for (int i = 0; i < maxChars && utf16[i] != 0; ++i)
            text[i] = (Steinberg::Vst::TChar) utf16[i];
        return Steinberg::kResultOk;
    }
};
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

int hashOf (const juce::String& s)
{
    // 0 is kept for "no identity", so a text that happens to hash to 0 counts as 1.
    return s.hashCode() == 0 ? 1 : s.hashCode();
}
} // namespace

TEST (GainReductionInfo, ReportsTheReductionAsTheHostExpects)
{
    float reduction = 0.0f;
    kel::GainReductionInfo info ([&reduction] { return reduction; });
    struct Row { float reduction; double reported; };
    // The host gets the reduction as a negative gain, and up to 0.05 dB is reported as none.
    for (const Row r : { Row { 0.0f, 0.0 }, Row { 0.04f, 0.0 }, Row { 0.05f, 0.0 }, Row { 3.5f, -3.5 } })
    {
        reduction = r.reduction;
        EXPECT_DOUBLE_EQ (info.getGainReductionValueInDb(), r.reported) << r.reduction;
    }

    // Through the processor: the global bypass reports none.
    ProcessorHarness h;
    h.processor.compReductionDb = 6.0f;
    auto* ext = dynamic_cast<juce::VST3ClientExtensions*> (&h.processor); // as the VST3 wrapper finds it
    ASSERT_NE (ext, nullptr);
    void* obj = nullptr;
    ASSERT_EQ (ext->queryIEditController (Presonus::IGainReductionInfo::iid, &obj), Steinberg::kResultOk);
    auto* gr = static_cast<Presonus::IGainReductionInfo*> (obj);
    EXPECT_DOUBLE_EQ (gr->getGainReductionValueInDb(), -6.0);
    // compReductionDb still stands at 6, so the 0 can only come from the bypass.
    h.set ("bypass", 1.0f);
    EXPECT_DOUBLE_EQ (gr->getGainReductionValueInDb(), 0.0);
}

TEST (GainReductionInfo, AnswersOnlyForItsInterfaces)
{
    kel::GainReductionInfo info ([] { return 0.0f; });
    // Starts as a valid pointer, so that the refusal has to set it to null itself.
    void* obj = &info;
    EXPECT_EQ (info.queryInterface (Presonus::IContextInfoProvider::iid, &obj), Steinberg::kNoInterface);
    EXPECT_EQ (obj, nullptr);
    EXPECT_EQ (info.queryInterface (Steinberg::FUnknown::iid, &obj), Steinberg::kResultOk);
    // Both interfaces derive from FUnknown, so one of them has to answer for it; here it is always
    // IGainReductionInfo.
    EXPECT_EQ (obj, static_cast<Presonus::IGainReductionInfo*> (&info));
    EXPECT_EQ (info.queryIEditController (Presonus::IContextInfoHandler::iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ (obj, static_cast<Presonus::IContextInfoHandler*> (&info));
    // The same number both ways: references are not counted, and the object lives as long as its
    // owner keeps it.
    EXPECT_EQ (info.addRef(), 1000u);
    EXPECT_EQ (info.release(), 1000u);
}

TEST (GainReductionInfo, LearnsTheChannelIdentityFromTheHost)
{
    kel::GainReductionInfo info ([] { return 0.0f; });
    EXPECT_EQ (info.channelHash.load(), 0);

    FakeHost host;
    host.index = 3;
    info.setIComponentHandler (&host);
    // The id is still empty, so the index stands in for it, written as "#3".
    EXPECT_EQ (info.channelHash.load(), hashOf ("#3"));
    EXPECT_TRUE (info.isRefreshing());
    EXPECT_EQ (host.references, 1);

    host.id = "Lead Vocal";
    info.notifyContextInfoChange();
    // The id now wins, although the index is still 3.
    EXPECT_EQ (info.channelHash.load(), hashOf ("Lead Vocal"));

    // Clearing the handler releases the context, stops the refresh and keeps the identity.
    info.setIComponentHandler (nullptr);
    EXPECT_FALSE (info.isRefreshing());
    EXPECT_EQ (host.references, 0);
    EXPECT_EQ (info.channelHash.load(), hashOf ("Lead Vocal"));

    // A host that fills the whole buffer with no terminator, or ends on half a surrogate pair:
    // the identity is what stands before the fault, read within the buffer.
    FakeHost careless;
    careless.raw.assign (160, u'A');
    info.setIComponentHandler (&careless);
    // All 160 characters count; none is given up for a terminator.
    EXPECT_EQ (info.channelHash.load(), hashOf (juce::String::repeatedString ("A", 160)));
    careless.raw = { u'M', u'i', u'c', 0xd83c, u'x', 0 };
    info.notifyContextInfoChange();
    EXPECT_EQ (info.channelHash.load(), hashOf ("Mic"));
    info.setIComponentHandler (nullptr);

    FakeHost anonymous;
    // Declared after its host and so destroyed before it, as this info still has the handler when
    // the test ends.
    kel::GainReductionInfo other ([] { return 0.0f; });
    other.setIComponentHandler (&anonymous);
    EXPECT_EQ (other.channelHash.load(), 0);
}
