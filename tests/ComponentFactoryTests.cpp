/*
 * Loads the built plug-in binary at run time, looks up two exported factories by name and takes
 * instances from each through open, lookup and close.
 */
#include "Entry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

TEST (ComponentFactory, BothExportedFactoriesOpenAndCloseAnInstance)
{
    void* library = dlopen (DRAVIX_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror(); // stays loaded: the hosting tests share it

    for (const char* symbol : { "JuceAUFactory", "KEL_DravixAUFactory" })
    {
        SCOPED_TRACE (symbol);
        auto factory = reinterpret_cast<KelComponentFactory> (dlsym (library, symbol));
        ASSERT_NE (factory, nullptr);

        // The second round shows that closing an instance leaves its factory able to make a fresh
        // one, again without a processor until open runs.
        for (int round = 0; round < 2; ++round)
        {
            KelComponentInterface* component = factory (nullptr);
            ASSERT_NE (component, nullptr);
            EXPECT_EQ (component->processor, nullptr);
            EXPECT_EQ (component->open (component, nullptr), 0);
            EXPECT_NE (component->processor, nullptr);
            EXPECT_EQ (component->lookup (0), nullptr);
            EXPECT_EQ (component->close (component), 0);
        }
    }
}
