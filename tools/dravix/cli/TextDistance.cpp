/*
 * Ranks words by how alike they are: closest() gives each candidate one score from edits() and
 * commonStart() and sorts by it.
 */
#include "cli/TextDistance.h"

#include <algorithm>
#include <vector>

namespace TextDistance
{
int edits (const juce::String& a, const juce::String& b)
{
    std::vector<int> row ((size_t) b.length() + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = (int) j;

    for (int i = 1; i <= a.length(); ++i)
    {
        // Only one row of the distance table is kept; diagonal holds the value up and to the left,
        // which the row has already overwritten.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.length(); ++j)
        {
            const int above = row[(size_t) j];
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[(size_t) j] = std::min ({ above + 1, row[(size_t) j - 1] + 1, diagonal + cost });
            diagonal = above;
        }
    }
    return row.back();
}

int commonStart (const juce::String& a, const juce::String& b)
{
    int n = 0;
    while (n < a.length() && n < b.length() && a[n] == b[n])
        ++n;
    return n;
}

juce::StringArray closest (const juce::String& typed, const juce::StringArray& candidates, int howMany)
{
    std::vector<std::pair<int, juce::String>> scored;
    // Lower is nearer, and one edit weighs as much as sixteen shared characters: "--nam" against
    // "--name" scores 1 * 16 - 5 = 11.
    for (const auto& candidate : candidates)
        scored.emplace_back (edits (typed, candidate) * 16 - commonStart (typed, candidate), candidate);
    // A stable sort keeps candidates with equal scores in the order they were given.
    std::stable_sort (scored.begin(), scored.end(), [] (auto& x, auto& y) { return x.first < y.first; });
    juce::StringArray names;
    for (size_t i = 0; i < std::min<size_t> ((size_t) howMany, scored.size()); ++i)
        names.add (scored[i].second);
    return names;
}
} // namespace TextDistance
