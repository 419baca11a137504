#pragma once

#include "Parameters.h"

namespace kel
{
// The eight-band dynamic equaliser at the head of the chain.
class DynEq
{
public:
    static constexpr int numBands = 8;

    // Appends the global switch, then six settings per band, then eight dynamics settings per
    // band, in the order hosts list them.
    static void addParams (ParameterLayout& layout,
                           const juce::String& idPrefix,
                           const juce::String& namePrefix);
};
} // namespace kel
