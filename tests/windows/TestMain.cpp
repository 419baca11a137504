#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <windows.h>

namespace
{
// Each run gets a temporary folder of its own, and with it its own shared store, so that the
// tables it makes are its own.
struct PrivateTemporaryFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("test", {}, false);

    PrivateTemporaryFolder()
    {
        folder.createDirectory();
        for (const auto* name : { L"TMP", L"TEMP" })
            SetEnvironmentVariableW (name, folder.getFullPathName().toWideCharPointer());
    }

    ~PrivateTemporaryFolder() { folder.deleteRecursively(); }
};
} // namespace

int main (int argc, char** argv)
{
    const PrivateTemporaryFolder temporary;
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
