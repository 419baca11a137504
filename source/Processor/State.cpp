#include "Processor/StateXml.h"
#include "Processor/VelmoraProcessor.h"

#include <cmath>

namespace
{
const juce::Identifier eqOpenId { "eqOpen" };

// A hand-edited or damaged state may carry values that are not numbers; those parameters take
// their defaults instead, since the framework would pass a NaN straight to the audio path.
void dropNonFiniteValues (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.hasType ("PARAM") && child.hasProperty ("value")
            && ! std::isfinite ((float) child.getProperty ("value")))
            child.removeProperty ("value", nullptr);
}
} // namespace

void VelmoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty (eqOpenId, eqOpen.load() ? 1 : 0, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // Rebuilt under the tree's own type, so that a later save writes the proper root tag even
    // when the stored one differed in case.
    juce::ValueTree tree (apvts.state.getType());
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);
    dropNonFiniteValues (tree);

    eqOpen = (int) tree.getProperty (eqOpenId, 1) != 0;
    apvts.replaceState (tree);
    amxSyncRestored = true; // the automix-sync switch starts again from here, without pushing
}
