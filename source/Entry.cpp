/*
 * Creates the plug-in's processor for the framework and, through two exported factories, for
 * component hosts. Both factories return a new record whose processor does not exist until its
 * open routine runs, and whose close routine frees everything. A host therefore calls factory,
 * open, then close once.
 */
#include "Entry.h"
#include "Processor/VelmoraProcessor.h"

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraProcessor();
}

namespace
{
struct ComponentRecord
{
    KelComponentInterface interface; // first, so that the record's address is the interface's
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::unique_ptr<juce::AudioProcessor> processor;
};

int openComponent (void* self, void*)
{
    auto* record = static_cast<ComponentRecord*> (self);
    // A second open is refused with -1 and leaves the first processor in place.
    if (record->processor != nullptr)
        return -1;

    record->framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    record->processor.reset (createPluginFilter());
    record->interface.processor = record->processor.get();
    return 0;
}

int closeComponent (void* self)
{
    auto* record = static_cast<ComponentRecord*> (self);
    // The processor goes before the framework it runs on. After the delete, self is no longer
    // valid.
    record->processor.reset();
    record->framework.reset();
    delete record;
    return 0;
}

void* lookupComponentMethod (short)
{
    return nullptr;
}

KelComponentInterface* makeComponent()
{
    auto* record = new ComponentRecord();
    record->interface = { openComponent, closeComponent, lookupComponentMethod, nullptr, nullptr };
    return &record->interface;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) KelComponentInterface* JuceAUFactory (const void*)
{
    return makeComponent();
}

extern "C" __attribute__ ((visibility ("default"))) KelComponentInterface* KEL_DravixAUFactory (const void*)
{
    return makeComponent();
}
