/*
 * Pins the processor's parameters as hosts, saved sessions and the audio path meet them: order,
 * ids, names, units, choices, defaults and normalised positions. All but the last test build their
 * own VelmoraProcessor and change nothing in it, so they compare the values of a new instance.
 * Parameters are looked up by id through `param` or by position through `idAt`. The last test
 * needs no processor, since it checks only how a band's id is put together.
 */
#include "Processor/VelmoraProcessor.h"
#include "eq/FreeEq.h"

#include <gtest/gtest.h>

namespace
{
// Throws on an unknown id, which GoogleTest reports as a failure of the running test, with the id
// in the message.
juce::RangedAudioParameter& param (VelmoraProcessor& p, const char* id)
{
    auto* found = p.apvts.getParameter (id);
    if (found == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *found;
}

juce::String idAt (VelmoraProcessor& p, int index)
{
    return dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index])->getParameterID();
}
} // namespace

TEST (Parameters, OrderAndCount)
{
    VelmoraProcessor p;
    const auto& all = p.getParameters();
    // A wrong count ends the test here, because the checks below index up to 137.
    ASSERT_EQ (all.size(), 138);
    EXPECT_EQ (idAt (p, 0), "bypass");
    EXPECT_EQ (idAt (p, 24), "out");
    // Band 1 takes 26 to 31, six places, so band 2 starts at 32. Eight bands fill 48 places and
    // the dynamic parameters start at 26 + 48 = 74.
    EXPECT_EQ (idAt (p, 25), "fqbyp");
    EXPECT_EQ (idAt (p, 26), "fq1on");
    EXPECT_EQ (idAt (p, 31), "fq1t");
    EXPECT_EQ (idAt (p, 32), "fq2on");
    EXPECT_EQ (idAt (p, 74), "fq1dyn");
    EXPECT_EQ (idAt (p, 137), "fq8aatt");
    EXPECT_EQ (p.apvts.getParameter ("fq1st"), nullptr);
    EXPECT_EQ (p.apvts.state.getType().toString(), "KELVelmora");

    for (auto* ap : all)
        EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (ap)->getVersionHint(), 1);
}

TEST (Parameters, NamesLabelsAndChoices)
{
    VelmoraProcessor p;
    struct Row { const char* id; const char* name; const char* label; };
    const Row rows[] = { { "gain", "Input", "dB" }, { "harsh", "Tame", "" }, { "clarf", "Clarity Freq", "Hz" },
                         { "enh", "Zestor", "%" }, { "fq1f", "EQ 1 Freq", "Hz" }, { "fq3q", "EQ 3 Q", "" },
                         { "fq8aatt", "EQ 8 Auto Attack", "" }, { "fqbyp", "EQ Bypass", "" },
                         { "fq5att", "EQ 5 Attack", "ms" }, { "harshbyp", "Tame (off)", "" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        // The 100 is a length limit, wide enough that no name here is cut.
        EXPECT_EQ (param (p, r.id).getName (100), r.name);
        EXPECT_EQ (param (p, r.id).getLabel(), r.label);
    }

    // A choice's value is its index, so the order counts: the default 0 of "enhs" means "On".
    // Casting to a reference throws if the parameter is of another kind.
    auto& enhs = dynamic_cast<juce::AudioParameterChoice&> (param (p, "enhs"));
    EXPECT_EQ (enhs.choices, juce::StringArray ({ "On", "Off", "High" }));
    auto& type = dynamic_cast<juce::AudioParameterChoice&> (param (p, "fq2t"));
    EXPECT_EQ (type.choices, juce::StringArray ({ "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Air" }));
}

TEST (Parameters, DefaultsInRealUnits)
{
    VelmoraProcessor p;
    struct Row { const char* id; float value; };
    // The switches read by the audio path: a new instance has gate, noise reduction and tamer off.
    const Row rows[] = { { "bypass", 0 }, { "gain", 0 }, { "hpf", 20 }, { "harshbyp", 1 }, { "gatebyp", 1 },
                         { "nrbyp", 1 }, { "amx", 1 }, { "link", 1 }, { "gate", -55 }, { "clarf", 5800 },
                         { "enhs", 0 }, { "enhad", 0 }, { "out", 0 }, { "fq4on", 0 }, { "fq4f", 1000 },
                         { "fq4q", 1 }, { "fq4rng", -6 }, { "fq4thr", -30 }, { "fq4athr", 1 }, { "fq4att", 10 },
                         { "fq4rel", 150 }, { "fq4arel", 1 }, { "fq4aatt", 1 } };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (r.id)->load(), r.value) << r.id;
}

TEST (Parameters, SkewedDefaultsSitAtTheirNormalisedPositions)
{
    VelmoraProcessor p;
    struct Row { const char* id; double normalised; };
    const Row rows[] = { { "clarf", 0.689 }, { "fq1f", 0.471 }, { "fq1q", 0.223 }, { "fq1att", 0.349 }, { "fq1rel", 0.346 } };
    // The tolerance is half a unit of the third decimal, the precision the table is written in.
    for (const auto& r : rows)
        EXPECT_NEAR (param (p, r.id).getValue(), r.normalised, 0.0005) << r.id;

    auto& clarf = param (p, "clarf");
    // The two inputs lie either side of 5805, the midpoint between neighbouring 10 Hz steps.
    EXPECT_FLOAT_EQ (clarf.getNormalisableRange().snapToLegalValue (5804.0f), 5800.0f);
    EXPECT_FLOAT_EQ (clarf.getNormalisableRange().snapToLegalValue (5806.0f), 5810.0f);
    EXPECT_FLOAT_EQ (param (p, "harsh").getNormalisableRange().end, 42.0f);
}

TEST (Parameters, BandIdsFromIndexSuffixAndPrefix)
{
    // The index counts bands from zero and the id from one, so 0 gives "fq1on".
    EXPECT_EQ (kel::FreeEq::pid (0, "on", "fq"), "fq1on");
    EXPECT_EQ (kel::FreeEq::pid (7, "byp", "fq"), "fq8byp");
    EXPECT_EQ (kel::FreeEq::pid (2, "g", "fq"), "fq3g");
    EXPECT_EQ (kel::FreeEq::pid (7, "aatt", "fq"), "fq8aatt");
}
