/*
 * Keeps a bounded stack of parameter snapshots whose values are matched to ids by position, so ids
 * must not change while the stack holds any.
 */
#include "eqeditor/ParamUndo.h"
#include "Parameters.h"

namespace kel
{
std::vector<float> ParamUndo::now (juce::AudioProcessorValueTreeState& state) const
{
    std::vector<float> values;
    values.reserve ((size_t) ids.size());
    for (const auto& id : ids)
    {
        auto* param = state.getParameter (id);
        // An unknown id still adds a 0, which keeps later positions aligned.
        values.push_back (param != nullptr ? param->getValue() : 0.0f);
    }
    return values;
}

void ParamUndo::push (juce::AudioProcessorValueTreeState& state)
{
    auto snapshot = now (state);
    if (! stack.empty() && stack.back() == snapshot)
        return;
    stack.push_back (std::move (snapshot));
    if (stack.size() > depth)
        stack.erase (stack.begin());
}

bool ParamUndo::undo (juce::AudioProcessorValueTreeState& state)
{
    const auto present = now (state);
    while (! stack.empty() && stack.back() == present)
        stack.pop_back();
    if (stack.empty())
        return false;

    const auto snapshot = std::move (stack.back());
    stack.pop_back();
    for (int i = 0; i < ids.size(); ++i)
        if (auto* param = state.getParameter (ids[i]))
        {
            const auto value = snapshot[(size_t) i];
            if (std::abs (param->getValue() - value) > 1.0e-7f)
                setAsGesture (*param, value);
        }
    return true;
}

bool ParamUndo::canUndo (juce::AudioProcessorValueTreeState& state) const
{
    // push() refuses a copy of the newest entry, so neighbours differ and of two or more snapshots
    // at least one differs from the present.
    return ! stack.empty() && ! (stack.size() == 1 && stack.back() == now (state));
}
} // namespace kel
