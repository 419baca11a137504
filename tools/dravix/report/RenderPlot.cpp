#include "report/RenderPlot.h"
#include "report/PngFile.h"

#include <cmath>
#include <functional>

namespace RenderPlot
{
namespace
{
constexpr int width = 1200, height = 640;
const juce::Rectangle<int> levels { 70, 56, 1100, 340 }, reductions { 70, 430, 1100, 150 };
constexpr float floorDb = -90.0f, deepestReductionDb = 30.0f;

const juce::Colour background (0xff15181d), grid (0xff2c323b), label (0xff9aa4b1), inputColour (0xff8c939c),
    outputColour (0xff4fb3ff), gateColour (0xff5fd38a), compressorColour (0xffffa24a);

// The lowest and highest value of the windows that fall in each pixel column.
std::vector<juce::Range<float>> columns (const std::vector<float>& values, int count)
{
    std::vector<juce::Range<float>> out;
    if (values.empty())
        return out;
    for (int x = 0; x < count; ++x)
    {
        const auto first = (size_t) ((double) x * (double) values.size() / count);
        const auto last = std::max (first + 1, (size_t) ((double) (x + 1) * (double) values.size() / count));
        auto range = juce::Range<float>::withStartAndLength (values[first], 0.0f);
        for (size_t i = first; i < std::min (last, values.size()); ++i)
            range = range.getUnionWith (values[i]);
        out.push_back (range);
    }
    return out;
}

float levelY (float db)
{
    const float clamped = juce::jlimit (floorDb, 0.0f, db);
    return (float) levels.getY() + (float) levels.getHeight() * clamped / floorDb;
}

float reductionY (float db)
{
    return (float) reductions.getY() + (float) reductions.getHeight() * juce::jlimit (0.0f, deepestReductionDb, db) / deepestReductionDb;
}

// The largest value of each column as an area between the curve and a base line: for levels the
// floor, so that the pauses between phrases show as valleys down to the noise floor; for gain
// reduction the 0 dB line at the top, so that it hangs down from there.
void area (juce::Graphics& g, const std::vector<float>& values, juce::Rectangle<int> panel, float baseY,
           const std::function<float (float)>& y, juce::Colour colour)
{
    const auto ranges = columns (values, panel.getWidth());
    if (ranges.empty())
        return;
    juce::Path path;
    path.startNewSubPath ((float) panel.getX(), baseY);
    for (size_t x = 0; x < ranges.size(); ++x)
        path.lineTo ((float) panel.getX() + (float) x + 0.5f, y (ranges[x].getEnd()));
    path.lineTo ((float) panel.getX() + (float) ranges.size(), baseY);
    path.closeSubPath();
    g.setColour (colour.withAlpha (0.4f));
    g.fillPath (path);
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

juce::String clock (double seconds)
{
    const int s = (int) std::lround (seconds);
    return s >= 3600 ? juce::String::formatted ("%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60)
                     : juce::String::formatted ("%d:%02d", s / 60, s % 60);
}

juce::String figure (double value, int decimals = 1)
{
    if (! std::isfinite (value))
        return "-inf";
    return decimals == 0 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals);
}

void timeAxis (juce::Graphics& g, double seconds)
{
    const double steps[] = { 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 28800, 86400 };
    double step = steps[std::size (steps) - 1];
    for (double s : steps)
        if (seconds / s <= 12.0)
        {
            step = s;
            break;
        }
    g.setFont (13.0f);
    for (double t = 0.0; t <= seconds + 1.0e-9 && seconds > 0.0; t += step)
    {
        const int x = levels.getX() + (int) std::lround (t / seconds * levels.getWidth());
        g.setColour (grid);
        g.drawVerticalLine (x, (float) levels.getY(), (float) levels.getBottom());
        g.drawVerticalLine (x, (float) reductions.getY(), (float) reductions.getBottom());
        g.setColour (label);
        g.drawText (clock (t), x - 40, reductions.getBottom() + 6, 80, 18, juce::Justification::centred);
    }
}

void figures (juce::Graphics& g, const RenderResult& r)
{
    juce::StringArray lines;
    if (r.before && r.after)
    {
        lines.add ("loudness   " + figure (r.before->integratedLufs) + "  ->  " + figure (r.after->integratedLufs) + " LUFS");
        lines.add ("true peak  " + figure (r.before->truePeakDbtp) + "  ->  " + figure (r.after->truePeakDbtp) + " dBTP");
        lines.add ("noise floor " + figure (r.before->noiseFloorDbfs, 0) + "  ->  " + figure (r.after->noiseFloorDbfs, 0) + " dBFS");
    }
    lines.add ("gain " + juce::String (r.gainDb >= 0.0 ? "+" : "") + juce::String (r.gainDb, 1) + " dB, max compression "
               + juce::String (r.stats.maxReductionDb, 1) + " dB");
    const juce::Rectangle<int> box (levels.getRight() - 330, levels.getY() + 8, 322, 18 * lines.size() + 12);
    g.setColour (background.withAlpha (0.85f));
    g.fillRect (box);
    g.setColour (grid);
    g.drawRect (box);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain));
    for (int i = 0; i < lines.size(); ++i)
        g.drawText (lines[i], box.getX() + 10, box.getY() + 6 + 18 * i, box.getWidth() - 20, 18, juce::Justification::centredLeft);
}

void legend (juce::Graphics& g, int x, int y, juce::Colour colour, const juce::String& text)
{
    g.setColour (colour);
    g.fillRect (x, y + 5, 14, 8);
    g.setColour (label);
    g.drawText (text, x + 20, y, 160, 18, juce::Justification::centredLeft);
}
} // namespace

juce::Image draw (const RenderResult& r)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);

    g.setColour (juce::Colours::white);
    g.setFont (17.0f);
    g.drawText (r.input.getFileName() + "  ->  " + r.output.getFileName(), levels.getX(), 14, 800, 24, juce::Justification::centredLeft);
    g.setFont (13.0f);
    legend (g, 880, 17, inputColour, "input level");
    legend (g, 1010, 17, outputColour, "output level");
    legend (g, reductions.getX(), reductions.getY() - 24, gateColour, "gate reduction");
    legend (g, reductions.getX() + 160, reductions.getY() - 24, compressorColour, "compression");

    for (float db = 0.0f; db >= floorDb; db -= 10.0f)
    {
        const int y = (int) std::lround (levelY (db));
        g.setColour (grid);
        g.drawHorizontalLine (y, (float) levels.getX(), (float) levels.getRight());
        g.setColour (label);
        g.drawText (juce::String ((int) db) + " dB", 4, y - 9, levels.getX() - 10, 18, juce::Justification::centredRight);
    }
    for (float db = 0.0f; db <= deepestReductionDb; db += 10.0f)
    {
        const int y = (int) std::lround (reductionY (db));
        g.setColour (grid);
        g.drawHorizontalLine (y, (float) reductions.getX(), (float) reductions.getRight());
        g.setColour (label);
        g.drawText (juce::String ((int) -db) + " dB", 4, y - 9, reductions.getX() - 10, 18, juce::Justification::centredRight);
    }
    timeAxis (g, r.stats.seconds);

    const auto bottom = (float) levels.getBottom(), top = (float) reductions.getY();
    area (g, r.inputLevels, levels, bottom, levelY, inputColour);
    area (g, r.outputLevels, levels, bottom, levelY, outputColour);
    area (g, r.gateDb, reductions, top, reductionY, gateColour);
    area (g, r.compressorDb, reductions, top, reductionY, compressorColour);
    figures (g, r);
    return image;
}

juce::File placeFor (const juce::File& plot, const juce::File& plotFolder, const juce::File& outputFolder,
                     const juce::File& output)
{
    if (plot != juce::File())
        return plot;
    if (plotFolder == juce::File())
        return {};
    // A batch's plots take the outputs' subfolders, so that two inputs of one name in different
    // folders get a plot each.
    const auto relative = outputFolder != juce::File() ? output.getRelativePathFrom (outputFolder) : output.getFileName();
    const auto png = plotFolder.getChildFile (relative).withFileExtension ("png");
    png.getParentDirectory().createDirectory();
    return png;
}

void write (const RenderResult& result, const juce::File& png)
{
    writePng (draw (result), png);
}
} // namespace RenderPlot
