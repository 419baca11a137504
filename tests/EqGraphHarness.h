/*
 * Drives an equaliser graph through its own mouse handlers and reads the outcome back from the
 * processor's parameters. The mouse helpers turn a point on the graph into an event for those
 * handlers, while whole bands are set up through the graph and single values are read on the
 * processor's side.
 */
#pragma once

#include "EditorHarness.h"
#include "eq/FreeEq.h"
#include "eqeditor/FreeEqGraph.h"

// A graph of 1000 x 250 px over a processor's parameters: plot x 46...976, y 16...202.
struct GraphFixture
{
    VelmoraProcessor p;
    // Declared after the processor because it is built from that object's parameters and scope;
    // members are destroyed in reverse order, so the graph goes first.
    kel::FreeEqGraph graph { p.apvts, p.scope, [] { return 48000.0; }, "fq" };

    GraphFixture()
    {
        graph.setSize (1000, 250);
        graph.soloBand = &p.soloBand;
    }

    float get (int band, const char* suffix)
    {
        auto* param = p.apvts.getParameter (kel::FreeEq::pid (band, suffix, "fq"));
        // getValue is normalised to 0...1, so it is converted back to the parameter's own units.
        return param->convertFrom0to1 (param->getValue());
    }

    void band (int index, int type, float hz, float gainDb, float q = 1.0f)
    {
        graph.set (index, "t", (float) type);
        graph.set (index, "f", hz);
        graph.set (index, "g", gainDb);
        graph.set (index, "q", q);
        graph.set (index, "on", 1.0f);
    }

    juce::Point<float> onMainLine (double hz) { return { graph.xForFrequency (hz), graph.yForGain (graph.curveDb (hz, false, -1)) }; }

    void press (juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        graph.mouseDown (pressAt (graph, at, mods));
    }
    void drag (juce::Point<float> to) { graph.mouseDrag (pressAt (graph, to)); }
    void release (juce::Point<float> at) { graph.mouseUp (pressAt (graph, at, {})); }
    void click (juce::Point<float> at)
    {
        press (at);
        release (at);
    }
    void wheel (juce::Point<float> at, float deltaY)
    {
        juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
        graph.mouseWheelMove (pressAt (graph, at, {}), details);
    }
};
