#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

namespace
{
// ctest runs each test in a process of its own, two at a time: each gets a temporary folder of
// its own below the suite's, and with it its own shared store, so that no test sees another's
// files, slots or tables.
struct PrivateTemporaryFolder
{
    juce::File folder;

    PrivateTemporaryFolder()
    {
        const char* base = std::getenv ("TMPDIR");
        auto pattern = std::string (base != nullptr && *base == '/' ? base : "/tmp") + "/test-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            return;
        folder = juce::File (pattern);
        setenv ("TMPDIR", pattern.c_str(), 1);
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
