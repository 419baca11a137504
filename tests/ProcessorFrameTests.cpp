/*
 * Checks what a host learns from a processor it has just created: its fixed answers, the channel
 * layouts it accepts, and how it copes with a block sent too early. Each test builds its own
 * VelmoraProcessor, so no setting carries over. None of them calls prepareToPlay, so the answers
 * are those of an unprepared processor.
 */
#include "Processor/VelmoraProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorFrame, AnswersTheHost)
{
    VelmoraProcessor p;
    EXPECT_EQ (p.getName(), "KEL Dravix");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_TRUE (p.eqOpen.load());
    EXPECT_EQ (p.soloBand.load(), -1);

    // getBus returns null for an index with no bus, so the counts must hold before the lines below
    // dereference bus 0.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());
}

TEST (ProcessorFrame, AcceptsMatchingMonoOrStereoOnly)
{
    using Set = juce::AudioChannelSet;
    struct Row { Set in, out; bool accepted; };
    const Row rows[] = { { Set::mono(), Set::mono(), true }, { Set::stereo(), Set::stereo(), true },
                         { Set::mono(), Set::stereo(), false }, { Set::stereo(), Set::mono(), false },
                         { Set::create5point1(), Set::create5point1(), false }, { Set::disabled(), Set::disabled(), false },
                         { Set::disabled(), Set::stereo(), false } };
    VelmoraProcessor p;
    for (const auto& r : rows)
    {
        // One set for each bus: a layout whose bus count differs from the processor's is refused
        // before its sets are looked at.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (r.in);
        layout.outputBuses.add (r.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), r.accepted) << r.in.getDescription() << " -> " << r.out.getDescription();
    }
}

TEST (ProcessorFrame, ABlockBeforePrepareIsHandledAtFortyEightKilohertz)
{
    VelmoraProcessor p;
    EXPECT_EQ (p.getSampleRate(), 0.0); // the host has not said anything yet
    p.apvts.getParameter ("nrbyp")->setValueNotifyingHost (0.0f);
    juce::AudioBuffer<float> buffer (2, 700);
    juce::Random r (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 700; ++i)
            buffer.setSample (c, i, r.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // The assertion ends the test at the first NaN or infinity, instead of reporting up to 1400
    // samples.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 700; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
}
