// dravix-peer: plays the outside programs of the shared files, for tests and for checking a
// setup by hand. As a viewer it stamps the store's heartbeat, lists the slots and prints a
// slot's spectrum or posts equaliser settings to it; as an automix program it keeps mic-table
// slots alive with a channel ID or fingerprint, a gain and a delay.
#include "share/OutsideText.h"
#include "share/SharedLayout.h"
#include "share/SharedTables.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace
{
const char* usage =
    "usage: dravix-peer list                       (every owned slot, live or stale)\n"
    "       dravix-peer spectrum SLOT\n"
    "       dravix-peer eq SLOT BAND SETTING VALUE [SETTING VALUE]...   (SETTING: on f g q byp t)\n"
    "       dravix-peer mixer SLOT GAIN DELAY SECONDS [--channel ID] [--fingerprint F]\n"
    "       dravix-peer amx on|off          (switch automix sync as another instance would)\n";

namespace spectra = kel::sharedLayout::spectra;
namespace mics = kel::sharedLayout::mics;

// Kept to whole seconds, because the message in main() divides it by 1000 as an integer.
constexpr int lockWaitMs = 2000;

// The offset must be a multiple of 4: the results are also used for atomic operations.
uint32_t* u32 (uint8_t* p) { return reinterpret_cast<uint32_t*> (p); }
uint8_t* slotOf (uint8_t* table, int i) { return table + spectra::firstSlotAt + (size_t) i * spectra::slotSize; }

// The stamp is the system's millisecond counter, which programs on one machine share, so that
// another process can work out its age.
void stampViewer (uint8_t* table)
{
    __atomic_exchange_n (u32 (table + spectra::viewerHeartbeatAt), juce::Time::getMillisecondCounter(), __ATOMIC_ACQ_REL);
}

// Returns the exit code so that a command can end with "return fail (...)"; the message goes to
// stderr and leaves stdout to the data.
int fail (const juce::String& why)
{
    std::cerr << "dravix-peer: " << why << std::endl;
    return 2;
}

int list (uint8_t* table)
{
    stampViewer (table);
    // Read once, so that the ages in one listing refer to the same moment.
    const uint32_t now = juce::Time::getMillisecondCounter();
    for (int i = 0; i < spectra::numSlots; ++i)
    {
        auto* s = slotOf (table, i);
        // An owner ID of 0 marks a free slot.
        if (*u32 (s + spectra::ownerIdAt) == 0)
            continue;
        // The name is another program's bytes: only its valid text goes to the terminal, with
        // control characters shown as '?'.
        char bytes[spectra::nameBytes];
        std::memcpy (bytes, s + spectra::nameAt, sizeof bytes);
        std::string name (bytes, kel::validUtf8Prefix (bytes, sizeof bytes));
        std::replace_if (name.begin(), name.end(), [] (char c) { return (unsigned char) c < 0x20 || c == 0x7f; }, '?');
        // Unsigned subtraction stays right when the counter wraps: a stamp of 4294967290 read at 5
        // gives an age of 11 ms.
        const uint32_t age = now - *u32 (s + spectra::heartbeatAt);
        // An age of exactly 5000 ms still counts as live, 5001 as stale.
        std::cout << i << "\t" << (age <= 5000 ? "live " : "stale") << "\towner " << *u32 (s + spectra::ownerIdAt) << "\tage "
                  << age << " ms\teq " << *u32 (s + spectra::eqGenerationAt) << "\t" << name << "\n";
    }
    return 0;
}

int spectrum (uint8_t* table, int slot)
{
    // Look for a moment, as a viewer would, so that the owner writes a fresh spectrum.
    for (int i = 0; i < 6; ++i)
    {
        // Stamped on each of the six rounds, about 300 ms in all, so that the heartbeat stays
        // fresh for the whole wait.
        stampViewer (table);
        juce::Thread::sleep (50);
    }
    const auto* values = reinterpret_cast<const float*> (slotOf (table, slot) + spectra::spectrumAt);
    for (int i = 0; i < spectra::spectrumPoints; ++i)
        std::cout << values[i] << (i % 10 == 9 ? "\n" : " ");
    return 0;
}

int eq (uint8_t* table, int slot, int band, const juce::StringArray& pairs)
{
    // A name's position is its offset within a band's values, so this order must match the shared
    // layout.
    const juce::StringArray settings { "on", "f", "g", "q", "byp", "t" };
    // Bands count from 1 here and from 0 in the table.
    if (band < 1 || band > spectra::eqBands || pairs.size() % 2 != 0)
        return fail ("eq takes a band from 1 to 16 and SETTING VALUE pairs");
    auto* s = slotOf (table, slot);
    float command[spectra::eqBytes / 4];
    std::memcpy (command, s + spectra::eqStateAt, sizeof command); // start from the owner's current settings
    for (int i = 0; i < pairs.size(); i += 2)
    {
        const int index = settings.indexOf (pairs[i]);
        // The edits so far are only in the local copy, so a wrong name in a later pair leaves the
        // slot untouched.
        if (index < 0)
            return fail ("no band setting '" + pairs[i] + "'");
        // For band 2 and "g" the index is 1 * eqValuesPerBand + 2. Text that is not a number is
        // read as 0.
        command[(band - 1) * spectra::eqValuesPerBand + index] = pairs[i + 1].getFloatValue();
    }
    std::memcpy (s + spectra::eqCommandAt, command, sizeof command);
    __atomic_fetch_add (u32 (s + spectra::commandGenerationAt), 1u, __ATOMIC_ACQ_REL); // only now is the command complete
    return 0;
}

// Writes the slot's values before the first heartbeat, so that the slot does not come alive with
// old ones. Nothing is cleared at the end: the values stay and the heartbeat simply ages.
int mixer (uint8_t* table, int slot, int gain, int delay, double seconds, uint32_t channel, uint32_t fingerprint)
{
    // The mic table keeps one array per field, unlike the spectra table's whole slots, so the slot
    // number selects an element within each array.
    const auto at = [table, slot] (size_t array) { return u32 (table + mics::at (array, slot)); };
    *at (mics::channelIdAt) = channel;
    *at (mics::gainAt) = (uint32_t) gain;
    *at (mics::delayAt) = (uint32_t) delay;
    *at (mics::fingerprintAt) = fingerprint;
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        __atomic_exchange_n (at (mics::heartbeatAt), juce::Time::getMillisecondCounter(), __ATOMIC_ACQ_REL);
        juce::Thread::sleep (20);
    }
    std::cout << "acknowledged " << (juce::Time::getMillisecondCounter() - *at (mics::ackAt)) << " ms ago\n";
    return 0;
}
int amx (uint8_t* table, bool on)
{
    // The switch is set before the generation is raised, so that whoever sees the new count also
    // finds the new state.
    __atomic_exchange_n (u32 (table + mics::amxOnAt), on ? 1u : 0u, __ATOMIC_ACQ_REL);
    __atomic_fetch_add (u32 (table + mics::amxGenerationAt), 1u, __ATOMIC_ACQ_REL);
    return 0;
}
} // namespace

// Both tables are mapped before the command is looked at, so even an unknown command needs a
// usable folder. Commands return 0, failures 2.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    if (args.isEmpty())
        return fail (juce::String ("no command\n") + usage);

    const auto dir = kel::sharedDir();
    // Declared outside the block so that the mappings outlive the folder's lock.
    std::unique_ptr<kel::SharedMapping> store, micTable;
    {
        // The folder stays locked only while the tables are checked and mapped: a mixer that runs
        // for seconds must not keep instances from mapping them.
        const kel::SharedFolder folder (dir, lockWaitMs);
        // Only a busy folder is reported here; one that cannot be used shows below as a table
        // without data.
        if (folder.state() == kel::SharedFolder::State::busy)
            return fail ("the shared folder " + dir.getFullPathName() + " stayed locked by another program for "
                         + juce::String (lockWaitMs / 1000) + " s");
        store = std::make_unique<kel::SharedMapping> (folder, "spectra_v2.bin", kel::spectraTableSize);
        micTable = std::make_unique<kel::SharedMapping> (folder, "mics_v4.bin", kel::micTableSize);
    }
    auto* table = store->data();
    auto* micBytes = micTable->data();
    if (table == nullptr || micBytes == nullptr)
        return fail ("the shared folder " + dir.getFullPathName() + " is not usable (missing, not ours, or open to others)");

    // Takes one or two digits below count: "7" and "07" pass, "-1" and "100" do not. The length
    // limit also keeps the number from overflowing. A slot that fails ends in the usage message.
    const auto slotArg = [&args] (int i, int count) {
        return args.size() > i && args[i].isNotEmpty() && args[i].length() <= 2 && args[i].containsOnly ("0123456789")
               && args[i].getIntValue() < count;
    };
    if (args[0] == "list")
        return list (table);
    if (args[0] == "spectrum" && slotArg (1, spectra::numSlots))
        return spectrum (table, args[1].getIntValue());
    // "eq 3 2 g -2" has the five arguments needed at least, and gives slot 3, band 2 and the pair
    // g, -2. A band that is not a number becomes 0, which eq() rejects.
    if (args[0] == "eq" && args.size() >= 5 && slotArg (1, spectra::numSlots))
        return eq (table, args[1].getIntValue(), args[2].getIntValue(), juce::StringArray (args.strings.begin() + 3, args.size() - 3));
    if (args[0] == "mixer" && args.size() >= 5 && slotArg (1, mics::numSlots))
    {
        uint32_t channel = 0, fingerprint = 0;
        // Options come in pairs after the four fixed values; a name without a value after it is
        // not read.
        for (int i = 5; i + 1 < args.size(); i += 2)
        {
            // Parsed as 64 bits because an ID such as 4000000000 is too large for an int but fits
            // in uint32_t.
            if (args[i] == "--channel")
                channel = (uint32_t) args[i + 1].getLargeIntValue();
            else if (args[i] == "--fingerprint")
                fingerprint = (uint32_t) args[i + 1].getLargeIntValue();
        }
        return mixer (micBytes, args[1].getIntValue(), args[2].getIntValue(), args[3].getIntValue(), args[4].getDoubleValue(),
                      channel, fingerprint);
    }
    // JUCE gives an empty string for an index past the end, so "amx" alone falls through to the
    // usage message.
    if (args[0] == "amx" && (args[1] == "on" || args[1] == "off"))
        return amx (micBytes, args[1] == "on");
    return fail (juce::String ("unknown command\n") + usage);
}
