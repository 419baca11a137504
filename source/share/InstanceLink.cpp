/*
 * Links instances by polling: each tick compares the parameters with the values last exchanged
 * (shadow), and the store's generation with the last one seen. A local difference is published and
 * raises the generation, which makes the other linked members adopt the values on a later tick.
 */
#include "share/InstanceLink.h"

namespace kel
{
InstanceLink::InstanceLink (juce::AudioProcessorValueTreeState& params, LinkStore& linkStore, const juce::StringArray& ids)
    : store (linkStore), linkValue (params.getRawParameterValue ("link"))
{
    jassert (linkValue != nullptr && ids.size() <= (int) store.values.size());
    for (const auto& id : ids)
    {
        parameters.push_back (params.getParameter (id));
        jassert (parameters.back() != nullptr);
    }
    shadow.assign (parameters.size(), 0.0f);
}

InstanceLink::~InstanceLink()
{
    if (joined)
        --store.members;
}

void InstanceLink::publish()
{
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        shadow[i] = parameters[i]->convertFrom0to1 (parameters[i]->getValue());
        store.values[i].exchange (shadow[i]);
    }
    // Taking its own new generation as seen keeps this instance from adopting what it just
    // published.
    seenGeneration = ++store.generation;
}

void InstanceLink::adopt()
{
    // Read before the values: a publish during the copying then leaves a newer generation, and the
    // next tick adopts again.
    const int generation = store.generation.load();
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        const float wanted = store.values[i].load();
        if (wanted != p->convertFrom0to1 (p->getValue()))
            p->setValueNotifyingHost (p->convertTo0to1 (wanted));
        shadow[i] = p->convertFrom0to1 (p->getValue()); // what it took, so that it is not a local change
    }
    seenGeneration = generation;
}

void InstanceLink::tick()
{
    if (onTick)
        onTick();

    const bool linked = linkValue->load() < 0.5f;
    if (linked && ! joined)
    {
        joined = true;
        // The count before joining decides: the first member finds 0 and publishes its values, a
        // second finds 1 and adopts them.
        if (store.members++ > 0)
            adopt();
        else
            publish();
    }
    else if (linked)
    {
        bool changedHere = false;
        for (size_t i = 0; i < parameters.size() && ! changedHere; ++i)
            changedHere = parameters[i]->convertFrom0to1 (parameters[i]->getValue()) != shadow[i];

        // A local change wins over a newer generation waiting in the store.
        if (changedHere)
            publish();
        else if (store.generation.load() != seenGeneration)
            adopt();
    }
    else if (joined)
    {
        --store.members;
        joined = false;
    }
}
} // namespace kel
