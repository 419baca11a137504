#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <vector>

// The links a user asked for between our ports and other clients', kept for the client's life.
// A port is named in full, by one of its aliases (PipeWire gives each port its node's name as
// one: "dravix-mic:input_FL" for "Dravix Microphone:input_FL") or by a pattern that matches a
// whole name or alias ("system:capture_.*"). A link that goes because the other client went away
// (a USB microphone unplugged, an application restarted) is made again when a port it names
// appears. Main thread only.
class JackConnections
{
public:
    JackConnections (jack_client_t* client, std::vector<jack_port_t*> inputs, std::vector<jack_port_t*> outputs);

    // Each name feeds the next of our inputs, or is fed by the next of our outputs; a pattern
    // takes as many as it matches. Throws CommandError (usage) when one matches no port of the
    // right direction or a link cannot be made.
    void connectInputs (const juce::StringArray& names);
    void connectOutputs (const juce::StringArray& names);
    // Our inputs from the first physical capture ports; when there are fewer than our inputs,
    // the last one feeds the rest (a mono microphone into both channels).
    void connectPhysicalCapture();

    // After the server told of new ports: links those among them that a wanted link names.
    void portsAppeared (const juce::StringArray& newPorts);

    int inputsConnected() const;

private:
    struct Wanted
    {
        juce::String name;
        bool toInput;
        int first, count;
    };

    void connect (const juce::StringArray& names, bool toInputs);
    // The ports a name stands for among those that can feed our inputs (or be fed by our outputs),
    // in the server's order.
    juce::StringArray matching (const juce::String& name, bool toInputs) const;
    bool link (const juce::String& other, bool toInput, int ours) const;
    juce::String ourName (bool input, int index) const;

    jack_client_t* client;
    std::vector<jack_port_t*> inputs, outputs;
    std::vector<Wanted> wanted;
};
