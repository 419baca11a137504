/*
 * Draws one render's curves and figures into a single fixed-size picture and hands it to writePng
 * when a file is wanted. draw lays down legends, grid and time axis first and the curves after
 * them, so the curves lie over the grid. A curve goes through area, which thins its values to one
 * range per pixel column and places them with the same decibel-to-pixel function that scale uses
 * for the labels. The panel rectangles and decibel limits are shared by these steps, so grid,
 * curves and labels stay aligned when a panel moves.
 */
#include "report/RenderPlot.h"
#include "report/PngFile.h"

#include <cmath>
#include <functional>

namespace RenderPlot
{
namespace
{
constexpr int width = 1200, height = 780;
// Levels on top; under them what the chain took out, whose depths run to tens of decibels in the
// pauses; under that the compressor and the limiter, which act by a few decibels and get a scale
// of their own so that a 3 dB reduction shows plainly. The figures go under the time axis,
// where they cover nothing.
const juce::Rectangle<int> levels { 70, 56, 1100, 300 }, takenOut { 70, 390, 1100, 110 }, dynamics { 70, 534, 1100, 110 };
// Values beyond these limits are drawn at the panel's edge: a reduction of 55 dB in the middle
// panel sits on its 40 dB line.
constexpr float floorDb = -90.0f, deepestTakenOutDb = 40.0f, deepestDynamicsDb = 12.0f;
// Has to stay below the time labels, which end at 644 + 6 + 18 = 668. Four rows of 18 pixels from
// here end at 756, inside the picture's 780.
constexpr int figuresTop = 684;

const juce::Colour background (0xff15181d), grid (0xff2c323b), label (0xff9aa4b1), inputColour (0xff8c939c),
    outputColour (0xff4fb3ff), targetColour (0xfff2d04b), takenOutColour (0xffb58cff), gateColour (0xff5fd38a),
    compressorColour (0xffffa24a), limiterColour (0xffff4d5e);

// The lowest and highest value of the windows that fall in each pixel column.
std::vector<juce::Range<float>> columns (const std::vector<float>& values, int count)
{
    std::vector<juce::Range<float>> out;
    // No values give no columns, which area takes as nothing to draw; the loop below would read
    // values[0].
    if (values.empty())
        return out;
    for (int x = 0; x < count; ++x)
    {
        // Column x takes the values from its share of the list up to the next column's share: with
        // 2200 values over 1100 columns, column 3 takes values 6 and 7.
        const auto first = (size_t) ((double) x * (double) values.size() / count);
        // With fewer values than columns a share can come out empty, so a column takes at least
        // one value. 550 values over 1100 columns give columns 0 and 1 both first = 0 and last =
        // 1, and value 0 is drawn twice.
        const auto last = std::max (first + 1, (size_t) ((double) (x + 1) * (double) values.size() / count));
        // Starts at a real value, because a default range holds 0 and would lift the top of a
        // column of negative levels to 0 dB.
        auto range = juce::Range<float>::withStartAndLength (values[first], 0.0f);
        for (size_t i = first; i < std::min (last, values.size()); ++i)
            range = range.getUnionWith (values[i]);
        out.push_back (range);
    }
    return out;
}

float levelY (float db)
{
    // 0 dB lands on the panel's top at 56, -30 dB at 56 + 300 / 3 = 156, and -90 dB or less, minus
    // infinity included, on the bottom at 356.
    const float clamped = juce::jlimit (floorDb, 0.0f, db);
    return (float) levels.getY() + (float) levels.getHeight() * clamped / floorDb;
}

// Reductions hang down from the panel's top, clamped at its bottom.
std::function<float (float)> reductionY (juce::Rectangle<int> panel, float deepestDb)
{
    // Captures by value, so the function stays valid after this call returns. In the bottom panel,
    // with 12 dB as the deepest, 3 dB lands at 534 + 110 * 3 / 12 = 561.5; deepestDb divides and
    // must be above zero.
    return [panel, deepestDb] (float db) {
        return (float) panel.getY() + (float) panel.getHeight() * juce::jlimit (0.0f, deepestDb, db) / deepestDb;
    };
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
    // getEnd is the highest value of the column, so a short peak or a short deep reduction
    // survives the thinning. The half pixel puts the point in the middle of its column.
    for (size_t x = 0; x < ranges.size(); ++x)
        path.lineTo ((float) panel.getX() + (float) x + 0.5f, y (ranges[x].getEnd()));
    path.lineTo ((float) panel.getX() + (float) ranges.size(), baseY);
    path.closeSubPath();
    // The fill is translucent so that the grid and the curves drawn earlier show through; the
    // outline is opaque.
    g.setColour (colour.withAlpha (0.4f));
    g.fillPath (path);
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

juce::String clock (double seconds)
{
    // Rounds to whole seconds before splitting them, so no part can show 60: 59.6 gives 1:00, 3661
    // gives 1:01:01.
    const int s = (int) std::lround (seconds);
    return s >= 3600 ? juce::String::formatted ("%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60)
                     : juce::String::formatted ("%d:%02d", s / 60, s % 60);
}

juce::String figure (double value, int decimals = 1)
{
    // A value that is not finite, such as the loudness of silence, has no digits to print.
    if (! std::isfinite (value))
        return "-inf";
    return decimals == 0 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals);
}

void timeAxis (juce::Graphics& g, double seconds)
{
    const double steps[] = { 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 28800, 86400 };
    // The smallest step that cuts the length into at most 12 parts wins: for 600 seconds, 30 would
    // give 20 parts and 60 gives 10, so the lines are a minute apart. The last step stands when
    // none is coarse enough.
    double step = steps[std::size (steps) - 1];
    for (double s : steps)
        if (seconds / s <= 12.0)
        {
            step = s;
            break;
        }
    g.setFont (13.0f);
    // The small allowance keeps the line at the very end when the length is a multiple of the
    // step. A length of zero draws no lines, which also keeps the division by seconds below from
    // running.
    for (double t = 0.0; t <= seconds + 1.0e-9 && seconds > 0.0; t += step)
    {
        const int x = levels.getX() + (int) std::lround (t / seconds * levels.getWidth());
        g.setColour (grid);
        for (const auto& panel : { levels, takenOut, dynamics })
            g.drawVerticalLine (x, (float) panel.getY(), (float) panel.getBottom());
        g.setColour (label);
        g.drawText (clock (t), x - 40, dynamics.getBottom() + 6, 80, 18, juce::Justification::centred);
    }
}

// Horizontal grid lines every step decibels with their labels in the left margin.
void scale (juce::Graphics& g, juce::Rectangle<int> panel, float fromDb, float toDb, float stepDb, const std::function<float (float)>& y,
            float shownSign)
{
    // The sign of stepDb decides the direction: levels count down from 0 to -90, reductions up
    // from 0. The step must not be zero and must lead from fromDb towards toDb, or the loop does
    // not end properly.
    for (float db = fromDb; stepDb > 0.0f ? db <= toDb : db >= toDb; db += stepDb)
    {
        const int row = (int) std::lround (y (db));
        g.setColour (grid);
        g.drawHorizontalLine (row, (float) panel.getX(), (float) panel.getRight());
        g.setColour (label);
        // Reductions are held as positive numbers and shown with a minus through shownSign = -1.
        // The cast to int drops fractions and the sign of a negative zero, so the top line reads 0
        // dB.
        g.drawText (juce::String ((int) (shownSign * db)) + " dB", 4, row - 9, panel.getX() - 10, 18, juce::Justification::centredRight);
    }
}

// The target as a dashed line across the levels, where a signal at that level is drawn.
void targetLine (juce::Graphics& g, double lufs)
{
    // Snapped to the middle of a pixel row: -16 LUFS gives 109.33, which becomes 109.5. Targets
    // outside the panel's range are held at its edge by levelY.
    const float y = std::round (levelY ((float) lufs)) + 0.5f;
    const float dashes[] = { 8.0f, 5.0f };
    g.setColour (targetColour);
    g.drawDashedLine ({ (float) levels.getX(), y, (float) levels.getRight(), y }, dashes, 2, 1.5f);
}

void figures (juce::Graphics& g, const RenderResult& r, const RenderSettings& settings)
{
    juce::StringArray left, right;
    // Both measurements are needed for a comparison; without them the left column stays empty and
    // the right one keeps its place.
    if (r.before && r.after)
    {
        left.add ("loudness    " + figure (r.before->integratedLufs) + "  ->  " + figure (r.after->integratedLufs) + " LUFS");
        left.add ("true peak   " + figure (r.before->truePeakDbtp) + "  ->  " + figure (r.after->truePeakDbtp) + " dBTP");
        left.add ("noise floor " + figure (r.before->noiseFloorDbfs, 0) + "  ->  " + figure (r.after->noiseFloorDbfs, 0) + " dBFS");
    }
    // Only the plus sign has to be added, since a negative gain brings its own minus.
    right.add ("gain " + juce::String (r.gainDb >= 0.0 ? "+" : "") + juce::String (r.gainDb, 1) + " dB, max compression "
               + juce::String (r.stats.maxReductionDb, 1) + " dB");
    if (settings.loudness)
    {
        // An empty note is what marks the target as reached; otherwise the note itself is printed
        // on the row below the columns.
        right.add ("target " + figure (*settings.loudness) + " LUFS" + (r.note.isEmpty() ? ", reached" : ""));
        right.add (r.limited ? "limiter down to " + juce::String (r.limiterDeepestDb, 1) + " dB, active "
                                   + juce::String (100.0 * r.limiterShare, 1) + " % of the time"
                             : juce::String (settings.limit ? "limiter not needed" : "no limiter"));
    }
    // The labels on the left are padded with spaces to one length, which lines the numbers up only
    // in a fixed-width font.
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain));
    g.setColour (juce::Colours::white);
    const auto column = [&] (const juce::StringArray& lines, int x, int w) {
        for (int i = 0; i < lines.size(); ++i)
            g.drawText (lines[i], x, figuresTop + 18 * i, w, 18, juce::Justification::centredLeft);
    };
    column (left, levels.getX(), 520);
    column (right, levels.getX() + 540, levels.getWidth() - 540);
    // Takes the fourth row across the full width, as neither column has more than three lines.
    if (r.note.isNotEmpty())
        g.drawText (r.note, levels.getX(), figuresTop + 18 * 3, levels.getWidth(), 18, juce::Justification::centredLeft);
}

void legend (juce::Graphics& g, int x, int y, juce::Colour colour, const juce::String& text, int textWidth = 160)
{
    g.setColour (colour);
    g.fillRect (x, y + 5, 14, 8);
    g.setColour (label);
    g.drawText (text, x + 20, y, textWidth, 18, juce::Justification::centredLeft);
}
} // namespace

juce::Image draw (const RenderResult& r, const RenderSettings& settings)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);

    g.setColour (juce::Colours::white);
    g.setFont (17.0f);
    // The title ends at 70 + 660 = 730, just before the first legend at 740; a longer legend row
    // needs a narrower title.
    g.drawText (r.input.getFileName() + "  ->  " + r.output.getFileName(), levels.getX(), 14, 660, 24, juce::Justification::centredLeft);
    g.setFont (13.0f);
    if (settings.loudness)
        legend (g, 740, 17, targetColour, "target " + figure (*settings.loudness) + " LUFS", 120);
    legend (g, 880, 17, inputColour, "input level");
    legend (g, 1010, 17, outputColour, "output level");
    legend (g, takenOut.getX(), takenOut.getY() - 24, takenOutColour, "level taken out by the chain (input level - output level, before the loudness gain)", 560);
    legend (g, takenOut.getX() + 600, takenOut.getY() - 24, gateColour, "gate reduction");
    legend (g, dynamics.getX(), dynamics.getY() - 24, compressorColour, "compression");
    if (settings.loudness && settings.limit)
        legend (g, dynamics.getX() + 160, dynamics.getY() - 24, limiterColour, "limiter reduction");

    scale (g, levels, 0.0f, floorDb, -10.0f, levelY, 1.0f);
    // One function per panel serves both its labels and its curves, so a curve can be read against
    // the grid.
    const auto takenOutY = reductionY (takenOut, deepestTakenOutDb), dynamicsY = reductionY (dynamics, deepestDynamicsDb);
    scale (g, takenOut, 0.0f, deepestTakenOutDb, 10.0f, takenOutY, -1.0f);
    scale (g, dynamics, 0.0f, deepestDynamicsDb, 3.0f, dynamicsY, -1.0f);
    timeAxis (g, r.stats.seconds);

    const auto bottom = (float) levels.getBottom();
    // Later areas cover earlier ones, so the output lies over the input and the target line over
    // both. An empty list draws nothing, so a curve without values needs no check here.
    area (g, r.inputLevels, levels, bottom, levelY, inputColour);
    area (g, r.outputLevels, levels, bottom, levelY, outputColour);
    if (settings.loudness)
        targetLine (g, *settings.loudness);
    area (g, r.takenOutDb, takenOut, (float) takenOut.getY(), takenOutY, takenOutColour);
    area (g, r.gateDb, takenOut, (float) takenOut.getY(), takenOutY, gateColour);
    area (g, r.compressorDb, dynamics, (float) dynamics.getY(), dynamicsY, compressorColour);
    area (g, r.limiterDb, dynamics, (float) dynamics.getY(), dynamicsY, limiterColour);
    figures (g, r, settings);
    return image;
}

juce::File placeFor (const juce::File& plot, const juce::File& plotFolder, const juce::File& outputFolder,
                     const juce::File& output)
{
    // A named plot wins over the folder, and its own folder is not created here.
    if (plot != juce::File())
        return plot;
    if (plotFolder == juce::File())
        return {};
    // A batch's plots take the outputs' subfolders, so that two inputs of one name in different
    // folders get a plot each.
    const auto relative = outputFolder != juce::File() ? output.getRelativePathFrom (outputFolder) : output.getFileName();
    // With outputFolder /out, output /out/a/x.wav and plotFolder /plots this gives /plots/a/x.png;
    // without an outputFolder it gives /plots/x.png.
    const auto png = plotFolder.getChildFile (relative).withFileExtension ("png");
    png.getParentDirectory().createDirectory();
    return png;
}

void write (const RenderResult& result, const RenderSettings& settings, const juce::File& png)
{
    writePng (draw (result, settings), png);
}
} // namespace RenderPlot
