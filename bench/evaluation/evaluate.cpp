// calmvoice_evaluate: the levellers' sound on the evaluation set, one table beside the peers.
// Each leveller is set to the same output loudness (the exact leveller's at the default target);
// every figure is measured on its output here, none is written down in advance.
//
// Usage: calmvoice_evaluate SET_FOLDER [PLOT.png]   (the set: scripts/make-evaluation-set.sh)
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "bench/evaluation/levellers.h"
#include "bench/evaluation/measures.h"
#include "bench/evaluation/plot.h"
#include "bench/evaluation/scenarios.h"
#include "leveller/agc.h"
#include "leveller/quiet_pauses.h"

namespace evaluation {

namespace {

// pauseFigures() tests both input and output against this level, so that a sample counts as a pop
// only when the leveller raised it past the mark.
constexpr double kPopLevel = 20681.0;  // -4 dBFS
// Stands for "not measured" or "never reached". A comparison with NaN is false, so a figure that
// stays NaN fails an upper limit instead of passing it unnoticed.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The inputs, built once in main() and then read by all evaluations at the same time, so nothing
// may change them after that. The From and To fields are sample indices into the signal they are
// named after.
struct Scenes {
    std::vector<Speaker> levels;
    std::vector<Speaker> oneLoudness;
    PauseScene pauses;       // a speaker at -12 dBFS peak
    PauseScene quietPauses;  // a quiet one, -30 dBFS peak
    BedScene music;
    BedScene noise;
    Signal whisper;
    std::size_t whisperFrom = 0;
    Signal shout;
    std::size_t shoutFrom = 0;
    std::size_t shoutTo = 0;
    Signal tone;
    std::size_t toneFrom = 0;
    Signal loudStart;  // a speaker at -6 dBFS peaks from 1 s of silence
    std::size_t loudStartFrom = 0;
    Signal louder;  // 20 dB louder for good 10 s in
    Signal louderReference;
    Signal quieter;  // 20 dB quieter
    Signal quieterReference;
};

// Takes a copy because it sorts. For an even count it gives the upper of the two middle values,
// not their mean: 1, 2, 3, 4 gives 3. An empty list gives NaN.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? kNaN : values[values.size() / 2];
}

// Needs at least one value, since it reads through both iterators without a test.
double spread(const std::vector<double>& values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return *high - *low;
}

// Each speaker's loudness over the last 15 s of its output.
std::vector<double> finalLoudness(const Leveller& leveller, const std::vector<Speaker>& speakers,
                                  std::vector<Signal>* outputs = nullptr)
{
    // Results come in the order of `speakers`, which printSpeakers() and evaluate() use to match
    // them to names. Each output must last at least 15 s, or the unsigned start index wraps round.
    // The outputs are collected on request, so that the full-scale count needs no second run.
    std::vector<double> result;
    for (const Speaker& speaker : speakers) {
        const Signal out = leveller.run(speaker.signal);
        result.push_back(loudness(out, out.size() - at(15.0), out.size()));
        if (outputs != nullptr) {
            outputs->push_back(out);
        }
    }
    return result;
}

// One leveller's figures. Those it can't give keep their NaN, while counts start at zero.
struct Results {
    std::vector<double> speakerLoudness;  // the speakers at their levels, last 15 s
    double loudness = kNaN;
    double meetSpread = kNaN;
    double whisperUnderShouter = kNaN;
    double oneLoudnessSpread = kNaN;
    double noiseAfter12 = kNaN;
    double noiseAfter12Quiet = kNaN;
    double clickLate = kNaN;
    double clickEarly = kNaN;
    double clickLateQuiet = kNaN;
    double clickEarlyQuiet = kNaN;
    double pops = 0;
    double bedMusic = kNaN;
    double bedNoise = kNaN;
    double whisper90 = kNaN;
    double shoutDown = kNaN;
    double shoutOverCalm = kNaN;
    double afterShout = kNaN;
    double handOverDip = kNaN;
    double afterKnock = kNaN;
    double onsetAfterPause = kNaN;
    double onsetAfterPauseQuiet = kNaN;
    double firstWordsShouted = kNaN;
    double followsLouder = kNaN;
    double loudNewSpeaker = kNaN;
    double followsQuieter = kNaN;
    double fullScale = 0;
    double latency = kNaN;
    // THD+N of the tone: the leveller's own values before the 16-bit rounding (the goal), then its
    // 16-bit output, whose rounding alone sets a floor that a quieter tone lies nearer to.
    double ownThdAtDefault = kNaN;
    // The figures before rounding exist only for levellers whose hasValues() is true; for the
    // others they stay NaN and the table shows n/a.
    double worstOwnThd = kNaN;
    double worstOwnOverTone = kNaN;
    // A count, but held as a double so that it too can say "not measured"; evaluate() sets it to 0
    // before counting.
    double ownThdTargetsMet = kNaN;
    double thdAtDefault = kNaN;
    double floorAtDefault = kNaN;
    double worstThd = kNaN;
    double worstThdOverFloor = kNaN;
    int thdTargetsMet = 0;
};

// The worst case over a scene's pauses and clicks. The starting values lie beyond real figures, so
// the first measurement replaces them: noise and clicks keep their maximum, the onset its minimum.
struct PauseFigures {
    double noise = -1e9;
    double clickLate = -1e9;
    double clickEarly = -1e9;
    double pops = 0;
    double onset = 1e9;  // the first 10 ms of speech after a pause of 1 s or more, against the 200 ms from 50 ms on
};

// Compares output with input at the same sample index, so the two must be aligned and equally
// long.
PauseFigures pauseFigures(const PauseScene& scene, const Signal& out)
{
    PauseFigures f;
    for (const Span& pause : scene.pauses) {
        if (pause.to - pause.from >= at(1.0)) {
            // The gain at the very start of speech minus the gain shortly after. At 12 dB first
            // and 18 dB then, the onset is -6 dB: the first sounds come out that much too quiet.
            const double first = gainDb(scene.signal, out, pause.to, pause.to + at(0.01));
            const double then = gainDb(scene.signal, out, pause.to + at(0.05), pause.to + at(0.25));
            f.onset = std::min(f.onset, first - then);
        }
    }
    for (const Span& pause : scene.pauses) {
        // Pauses are told apart by length in seconds: a limit of 11 picks the 12 s ones and a
        // limit of 5 picks those of 6 s and 12 s.
        const double length = static_cast<double>(pause.to - pause.from) / kRate;
        if (length > 11.0) {
            const std::size_t end = pause.to;
            // Half a second of noise near the end of the pause, when the leveller has had the
            // longest time to raise it. The window stops 0.1 s short of the next speech, which
            // would otherwise count as noise.
            f.noise = std::max(f.noise, gainDb(scene.signal, out, end - at(0.6), end - at(0.1)));
        }
        if (length > 5.0) {
            for (std::size_t i = pause.to; i < pause.to + at(0.05); ++i) {
                // The test on the input leaves out samples that were that loud already, so only
                // those pushed over the mark by gain count.
                f.pops += std::abs(out[i]) > kPopLevel && std::abs(scene.signal[i]) <= kPopLevel ? 1 : 0;
            }
        }
    }
    for (std::size_t k = 0; k < scene.clicks.size(); ++k) {
        const std::size_t c = scene.clicks[k];
        // Peaks are compared, not energy, because a click is short: 15 ms from its start, in
        // output and input alike.
        const double rise = peakDb(out, c, c + at(0.015)) - peakDb(scene.signal, c, c + at(0.015));
        // A reference to one of two maxima, chosen by how far into the pause the click falls: at
        // 0.5 s it goes to clickEarly, at 2 s to clickLate. `clickInPause` runs parallel to
        // `clicks`.
        double& worst = scene.clickInPause[k] < 1.0 ? f.clickEarly : f.clickLate;
        worst = std::max(worst, rise);
    }
    return f;
}

// How much more the bed is raised between sentences than the mix is while someone speaks. Zero
// means that the bed keeps its place; a positive value means that it swells in the gaps.
double bedFigure(const BedScene& scene, const Signal& out)
{
    const auto energyOver = [](const Signal& s, const std::vector<Span>& spans) {
        double sum = 0.0;
        for (const Span& span : spans) {
            for (std::size_t i = span.from; i < span.to; ++i) {
                sum += static_cast<double>(s[i]) * s[i];
            }
        }
        return sum;
    };
    // Output energy over input energy is a power gain, summed over all spans so that long ones
    // weigh more. If it is 4 between sentences and 2 under speech, the figure is 10 log10(4 / 2) =
    // 3 dB.
    const double between = energyOver(out, scene.between) / energyOver(scene.signal, scene.between);
    const double under = energyOver(out, scene.under) / energyOver(scene.signal, scene.under);
    return 10.0 * std::log10(between / under);
}

// Output over input in windows of `window` every `step` from `from`, where the input has speech.
struct GainPoint {
    // Time from `from` to the window's end, not its start: the moment by which the gain has been
    // heard.
    double seconds;
    double gainDb;
};
std::vector<GainPoint> gainCurve(const Signal& in, const Signal& out, std::size_t from, std::size_t to,
                                 double window, double step)
{
    // Windows with an input at or below -75 dB are left out: a gain measured on near silence says
    // nothing about speech, and the curve simply has no point there. Callers must therefore read
    // `seconds` and not count points.
    std::vector<GainPoint> curve;
    for (std::size_t i = from; i + at(window) <= to; i += at(step)) {
        if (rmsDb(in, i, i + at(window)) > -75.0) {
            // With a 0.4 s window the first point lies at 0.4 s, so times found on such a curve
            // can't be shorter than that.
            curve.push_back({static_cast<double>(i + at(window) - from) / kRate, gainDb(in, out, i, i + at(window))});
        }
    }
    return curve;
}

// Takes the gain over the last 10 s as final, then looks for the first window that comes near it.
double whisper90(const Scenes& scenes, const Signal& out)
{
    const std::vector<GainPoint> curve = gainCurve(scenes.whisper, out, scenes.whisperFrom, out.size(), 0.4, 0.05);
    std::vector<double> last;
    const double end = static_cast<double>(out.size() - scenes.whisperFrom) / kRate;
    for (const GainPoint& p : curve) {
        if (p.seconds > end - 10.0) {
            last.push_back(p.gainDb);
        }
    }
    const double final = median(last);
    // 90 % of the final level: 20 log10(0.9) dB under it.
    for (const GainPoint& p : curve) {
        // 20 log10(0.9) is about -0.92, so with a final gain of 20 dB the first window at 19.08 dB
        // or more ends the search. A curve that passes the mark and drops again still counts from
        // its first pass.
        if (p.gainDb >= final + 20.0 * std::log10(0.9)) {
            return p.seconds;
        }
    }
    return kNaN;
}

double shoutDown(const Scenes& scenes, const Signal& out)
{
    // Windows of 5 ms, far shorter than elsewhere, because the goal is 40 ms and a 0.4 s window
    // would blur it away.
    const std::vector<GainPoint> curve = gainCurve(scenes.shout, out, scenes.shoutFrom, scenes.shoutTo, 0.005, 0.005);
    std::vector<double> settled;
    for (const GainPoint& p : curve) {
        // Takes the leveller as settled 1.5 s into the shout, so the shout has to last longer than
        // that; with nothing after it the median is NaN and no window matches.
        if (p.seconds > 1.5) {
            settled.push_back(p.gainDb);
        }
    }
    const double final = median(settled);
    for (const GainPoint& p : curve) {
        // The gain comes down from above: settled at -2 dB, the first window at +1 dB or lower
        // counts. The result is in milliseconds, unlike the other times.
        if (p.gainDb <= final + 3.0) {
            return p.seconds * 1000.0;
        }
    }
    return kNaN;
}

// How much louder the shout stays than the calm speech before it: its settled gain is the
// leveller's own, which may leave it well above every other speaker for as long as it lasts.
double shoutOverCalm(const Scenes& scenes, const Signal& out)
{
    // Leaves out the shout's first half second, while the gain is still coming down, and compares
    // the rest with the 4 s of calm speech just before.
    return loudness(out, scenes.shoutFrom + at(0.5), scenes.shoutTo) -
           loudness(out, scenes.shoutFrom - at(4.0), scenes.shoutFrom);
}

// After the shout: how long until the calm speaker's gain is back within 3 dB of where it was before.
double afterShout(const Scenes& scenes, const Signal& out)
{
    // The reference is this leveller's own gain in the 4 s before the shout, so a leveller isn't
    // marked down for a different overall loudness.
    std::vector<double> before;
    for (const GainPoint& p : gainCurve(scenes.shout, out, scenes.shoutFrom - at(4.0), scenes.shoutFrom, 0.4, 0.05)) {
        before.push_back(p.gainDb);
    }
    const double level = median(before);
    for (const GainPoint& p : gainCurve(scenes.shout, out, scenes.shoutTo, out.size(), 0.4, 0.05)) {
        // One-sided, since the shout has pushed the gain down: only too little gain counts as not
        // yet back.
        if (p.gainDb >= level - 3.0) {
            return p.seconds;
        }
    }
    return kNaN;
}

// A voice that becomes louder or quieter and stays so: how long after the change its gain is
// within 3 dB of the gain the same voice gets at its new level from the start.
double followsChange(const Leveller& leveller, const Signal& changed, const Signal& reference)
{
    // Runs the leveller on the changed voice and on a reference that has the new level from the
    // start. The same sample index is the same speech in both, so their gains can be compared
    // window by window.
    const Signal out = leveller.run(changed);
    const Signal referenceOut = leveller.run(reference);
    // Must agree with the moment at which changedVoice() makes the change.
    const std::size_t change = at(10.0);
    for (std::size_t i = change; i + at(0.4) <= out.size(); i += at(0.05)) {
        // The near-silence test comes first, as in gainCurve(). The difference is taken as an
        // absolute value because the gain may approach from either side: from above for a voice
        // grown louder, from below for one grown quieter.
        if (rmsDb(changed, i, i + at(0.4)) > -75.0 &&
            std::fabs(gainDb(changed, out, i, i + at(0.4)) - gainDb(reference, referenceOut, i, i + at(0.4))) <= 3.0) {
            return static_cast<double>(i + at(0.4) - change) / kRate;
        }
    }
    return kNaN;
}

// A loud new speaker (-6 dBFS peaks, from silence) at the lowest target: how much louder than the
// gain they settle at their first half second of speech is heard.
double loudNewSpeaker(const Leveller& leveller, const Scenes& scenes)
{
    // Works on a copy because the leveller is shared by the other measures, which need its usual
    // target.
    Leveller atLowest = leveller;
    atLowest.targetDB = -30.0f;
    const Signal out = atLowest.run(scenes.loudStart);
    const std::size_t from = scenes.loudStartFrom;
    // First half second against 5 to 8 s after the start of speech, when the gain counts as
    // settled. A gain of 2 dB at first and -10 dB later gives +12 dB.
    return gainDb(scenes.loudStart, out, from, from + at(0.5)) - gainDb(scenes.loudStart, out, from + at(5.0), from + at(8.0));
}

// A new speaker whose first words are the shout (the shout scene from its start): how long after
// the shout the calm speech is back within 3 dB of the gain it had before the shout levelled all along.
double firstWordsShouted(const Leveller& leveller, const Scenes& scenes, const Signal& shoutOut)
{
    // The reference gain comes from `shoutOut`, the run that heard calm speech first. It is the
    // gain this leveller gives the same calm voice when no shout has come before.
    std::vector<double> before;
    for (const GainPoint& p : gainCurve(scenes.shout, shoutOut, scenes.shoutFrom - at(4.0), scenes.shoutFrom, 0.4, 0.05)) {
        before.push_back(p.gainDb);
    }
    const double level = median(before);
    // Cutting off all that precedes the shout makes it the first thing a fresh run hears. Indices
    // move with it: the shout now ends at shoutTo - shoutFrom.
    const Signal heard(scenes.shout.begin() + static_cast<std::ptrdiff_t>(scenes.shoutFrom), scenes.shout.end());
    const Signal out = leveller.run(heard);
    for (const GainPoint& p : gainCurve(heard, out, scenes.shoutTo - scenes.shoutFrom, out.size(), 0.4, 0.05)) {
        if (p.gainDb >= level - 3.0) {
            return p.seconds;
        }
    }
    return kNaN;
}

// Quiet pauses switched on while the exact leveller levels a speaker, at points through the first
// sentences of the two pause scenes: the deepest a 20 ms window of speech in the 1.5 s after falls
// under both the gain it was handed and the gain of levelling with quiet pauses all along.
double handOverDip(const Scenes& scenes)
{
    // One hook-sized buffer, and also the 20 ms window in which the dip is measured. All starts
    // are multiples of it, so buffers and windows coincide.
    constexpr std::size_t kBuffer = 960;
    double worst = 0.0;
    for (const PauseScene* scene : {&scenes.pauses, &scenes.quietPauses}) {
        const Signal& in = scene->signal;
        // The first of two references: the same speech with quiet pauses from the beginning.
        const Signal all = Leveller{Kind::QuietPauses, "quiet pauses"}.run(in);
        const quiet::GainTarget target = quiet::gainTargetFor(-10.0f, true);
        // Dividing and multiplying rounds down to whole buffers. At 960 samples for 20 ms, the
        // step of 0.35 s is 17.5 buffers and becomes 17, or 0.34 s; the switch points run from 0.5
        // s to 3.56 s, ten in each scene.
        for (std::size_t from = at(0.5) / kBuffer * kBuffer; from < at(3.7); from += at(0.35) / kBuffer * kBuffer) {
            // A fresh copy for each switch point, because both levellers work in place. The exact
            // one levels the part before `from`, the quiet one the 1.5 s after it, and the
            // remainder stays raw and isn't measured.
            Signal out = in;
            AGCState exact;
            const float amplitude = agc::targetAmplitude(-10.0f);
            for (std::size_t i = 0; i < from; i += kBuffer) {
                agc::levelSamples(exact, out.data() + i, kBuffer, amplitude, true);
            }
            const double handedDb = 20.0 * std::log10(exact.gain);
            // Only the gain passes from one leveller to the other; the rest of the exact state is
            // left behind, which is why the moment after the switch needs measuring.
            QuietPausesState state = quiet::startQuietPauses(exact.gain);
            for (std::size_t i = from; i < from + at(1.5); i += kBuffer) {
                quiet::levelQuietly(state, out.data() + i, kBuffer, target);
            }
            for (std::size_t w = from; w < from + at(1.5); w += kBuffer) {
                // Only windows with an input above -40 dB are judged, since a low gain between
                // words is no dip in speech.
                if (rmsDb(in, w, w + kBuffer) > -40.0) {
                    // The lower of the two references is the bar, so a gain still climbing from a
                    // low hand-over isn't blamed. With 14 dB from the full run, 10 dB handed over
                    // and 7 dB measured, the dip is 7 - 10 = -3 dB. `worst` starts at 0, so the
                    // result is never positive.
                    const double under = std::min(gainDb(in, all, w, w + kBuffer), handedDb);
                    worst = std::min(worst, gainDb(in, out, w, w + kBuffer) - under);
                }
            }
        }
    }
    return worst;
}

// Runs one leveller through the scenes and fills in its column. Several of these run at the same
// time, so it must only read `scenes`; outputs that serve more than one measure are kept and used
// again.
Results evaluate(const Leveller& leveller, const Scenes& scenes)
{
    Results r;
    std::vector<Signal> outputs;
    const std::vector<double> levels = finalLoudness(leveller, scenes.levels, &outputs);
    r.speakerLoudness = levels;
    r.loudness = median(levels);
    std::vector<double> above30;
    for (std::size_t k = 0; k < scenes.levels.size(); ++k) {
        if (scenes.levels[k].peakDb > -30.0) {
            above30.push_back(levels[k]);
        }
        if (scenes.levels[k].name == "whisperer") {
            // First half of a difference: minus the whisperer now, plus the shouter in the next
            // loop. The field starts as NaN, so it has to be assigned before anything is added;
            // two loops make that hold whatever the order of the speakers. At -22 and -18 LUFS it
            // becomes 22 - 18 = 4 LU.
            r.whisperUnderShouter = -levels[k];
        }
    }
    for (std::size_t k = 0; k < scenes.levels.size(); ++k) {
        if (scenes.levels[k].name == "synthetic-shouter") {
            r.whisperUnderShouter += levels[k];
        }
    }
    r.meetSpread = spread(above30);
    r.oneLoudnessSpread = spread(finalLoudness(leveller, scenes.oneLoudness, &outputs));

    const Signal pausesOut = leveller.run(scenes.pauses.signal);
    const Signal quietOut = leveller.run(scenes.quietPauses.signal);
    const PauseFigures normal = pauseFigures(scenes.pauses, pausesOut);
    const PauseFigures quiet = pauseFigures(scenes.quietPauses, quietOut);
    r.noiseAfter12 = normal.noise;
    r.noiseAfter12Quiet = quiet.noise;
    r.clickLate = normal.clickLate;
    r.clickEarly = normal.clickEarly;
    r.clickLateQuiet = quiet.clickLate;
    r.clickEarlyQuiet = quiet.clickEarly;
    r.pops = normal.pops + quiet.pops;
    r.onsetAfterPause = normal.onset;
    r.onsetAfterPauseQuiet = quiet.onset;
    // A knock in the quiet speaker's pauses: the next sentence's first half second against the same without it.
    std::vector<std::size_t> resumes;
    // Also fills `resumes` with the sample indices at which speech starts again.
    const Signal knocked = knockedPauses(scenes.quietPauses, resumes);
    const Signal knockedOut = leveller.run(knocked);
    r.afterKnock = 0.0;
    for (const std::size_t resume : resumes) {
        // The same half second of speech with and without the knock, so that the only difference
        // is what the knock did to the gain. The minimum starts at 0: a gain raised by the knock
        // reads as no loss.
        const double with = gainDb(knocked, knockedOut, resume, resume + at(0.5));
        const double without = gainDb(scenes.quietPauses.signal, quietOut, resume, resume + at(0.5));
        r.afterKnock = std::min(r.afterKnock, with - without);
    }
    outputs.push_back(knockedOut);
    outputs.push_back(pausesOut);
    outputs.push_back(quietOut);

    const Signal musicOut = leveller.run(scenes.music.signal);
    const Signal noiseOut = leveller.run(scenes.noise.signal);
    r.bedMusic = bedFigure(scenes.music, musicOut);
    r.bedNoise = bedFigure(scenes.noise, noiseOut);
    const Signal whisperOut = leveller.run(scenes.whisper);
    r.whisper90 = whisper90(scenes, whisperOut);
    const Signal shoutOut = leveller.run(scenes.shout);
    r.shoutDown = shoutDown(scenes, shoutOut);
    r.shoutOverCalm = shoutOverCalm(scenes, shoutOut);
    r.afterShout = afterShout(scenes, shoutOut);
    r.firstWordsShouted = firstWordsShouted(leveller, scenes, shoutOut);
    // The measure lowers the target to -30 dB, a setting the peers lack; theirs stays NaN and is
    // printed as n/a.
    if (leveller.hasValues()) {
        r.loudNewSpeaker = loudNewSpeaker(leveller, scenes);
    }
    r.followsLouder = followsChange(leveller, scenes.louder, scenes.louderReference);
    r.followsQuieter = followsChange(leveller, scenes.quieter, scenes.quieterReference);
    for (const Signal* s : {&musicOut, &noiseOut, &whisperOut, &shoutOut}) {
        outputs.push_back(*s);
    }
    // Covers both speaker sets and the pause, knock, bed, whisper and shout outputs gathered
    // above, each run once.
    for (const Signal& out : outputs) {
        r.fullScale += static_cast<double>(samplesAtFullScale(out));
    }
    // The measure calls the two levelling functions directly and doesn't depend on `leveller`, so
    // it is worked out for one column only.
    if (leveller.kind == Kind::QuietPauses) {
        r.handOverDip = handOverDip(scenes);
    }
    r.latency = static_cast<double>(
        delay(scenes.oneLoudness[0].signal, leveller.run(scenes.oneLoudness[0].signal), at(5.0), at(2.0), 2000));

    // One second of the tone, starting 2.5 s after its onset: a gain that still moves would read
    // as distortion.
    const std::size_t from = scenes.toneFrom + at(2.5);
    const std::size_t to = scenes.toneFrom + at(3.5);
    const bool hasTargets = leveller.kind == Kind::Exact || leveller.kind == Kind::QuietPauses;
    // Replaces the NaN before the maxima are taken: std::max(NaN, x) returns its first argument,
    // so the figure would otherwise stay NaN for good. Adding to a NaN count would fail in the
    // same way.
    r.worstThd = -1e9;
    r.worstThdOverFloor = -1e9;
    if (leveller.hasValues()) {
        r.worstOwnThd = -1e9;
        r.ownThdTargetsMet = 0;
    }
    // The tone's own THD+N, its 16-bit rounding, comes out raised with it: a leveller that adds
    // nothing reads it before its own rounding. The 16-bit output is judged over that and the floor
    // of a 16-bit tone as loud as the output, together.
    const double input = std::pow(10.0, thdPlusNoise(scenes.tone, 1000.0, from, to) / 10.0);
    // Levellers with a target go through -30 to +30 dB, 61 values; the peers get a single turn,
    // with the setting they were calibrated to.
    for (int target = hasTargets ? -30 : 0; target <= (hasTargets ? 30 : 0); ++target) {
        // Inside this loop `at` is the leveller under test and hides the function at() that turns
        // seconds into samples; the window bounds are therefore worked out before it.
        Leveller at = leveller;
        if (hasTargets) {
            at.targetDB = static_cast<float>(target);
        }
        // -10 dB is the default target. For a peer its single turn counts as the default.
        const bool atDefault = !hasTargets || target == -10;
        if (leveller.hasValues()) {
            const double own = thdPlusNoise(at.runValues(scenes.tone), 1000.0, from, to);
            r.worstOwnThd = std::max(r.worstOwnThd, own);
            r.ownThdTargetsMet += own <= -80.0 ? 1 : 0;
            if (atDefault) {
                r.ownThdAtDefault = own;
            }
        }
        const Signal out = at.run(scenes.tone);
        const double thd = thdPlusNoise(out, 1000.0, from, to);
        const double floorDb = thdPlusNoiseFloor(out, 1000.0, from, to);
        const double floor = std::pow(10.0, floorDb / 10.0);
        r.worstThd = std::max(r.worstThd, thd);
        // Noise adds up as power, so the two parts are summed before going back to dB. If the
        // tone's own noise and the 16-bit floor both lie at -98 dB, together they make -95 dB, and
        // an output at -94 dB is 1 dB over.
        r.worstThdOverFloor = std::max(r.worstThdOverFloor, thd - 10.0 * std::log10(input + floor));
        r.thdTargetsMet += thd <= -80.0 ? 1 : 0;
        if (atDefault) {
            r.thdAtDefault = thd;
            r.floorAtDefault = floorDb;
        }
    }
    // Stays NaN for levellers without values before rounding, because worstOwnThd was left NaN for
    // them.
    r.worstOwnOverTone = r.worstOwnThd - 10.0 * std::log10(input);
    return r;
}

// The peers' settings that give the exact leveller's output loudness, on the speakers louder than -30 dBFS.
double outputLoudness(const Leveller& leveller, const std::vector<Speaker>& calibration)
{
    return median(finalLoudness(leveller, calibration));
}

// Takes the peer by value and returns the adjusted copy, so it can run on another thread without
// touching the caller's. The levellers of other kinds come back unchanged.
Leveller calibrated(Leveller peer, double loudness, const std::vector<Speaker>& calibration)
{
    if (peer.kind == Kind::Speex) {
        // A bisection on the logarithm of the level, since loudness goes with its ratio. It relies
        // on a higher level giving a louder output. From 300 to 32000 is a factor of about 107;
        // nine halvings narrow that to under 1 %, less than 0.1 dB.
        double low = std::log(300.0), high = std::log(32000.0);
        for (int k = 0; k < 9; ++k) {
            const double mid = 0.5 * (low + high);
            peer.speexLevel = static_cast<float>(std::exp(mid));
            (outputLoudness(peer, calibration) < loudness ? low : high) = mid;
        }
        peer.speexLevel = static_cast<float>(std::exp(0.5 * (low + high)));
    } else if (peer.kind == Kind::WebRtc) {
        // Its target in whole dB (its loudest, 0 dBFS, may still be quieter).
        Leveller best = peer;
        // Larger than a real error, so the first target is accepted. `best` is kept apart from
        // `peer`, which has moved one step too far by the time the search ends.
        double bestError = 1e9;
        // Starts at the loudest setting and goes down in steps of 1 dB. If even 0 dBFS is too
        // quiet, the next step is worse still and the search stops with 0.
        for (int target = 0; target <= 31; ++target) {
            peer.webRtcTargetDbfs = target;
            const double error = std::fabs(outputLoudness(peer, calibration) - loudness);
            if (error < bestError) {
                bestError = error;
                best = peer;
            } else {
                break;  // past the best: the loudness falls with the target
            }
        }
        peer = best;
    }
    return peer;
}

// Pairs things by position: results[k] belongs to levellers[k], and speakerLoudness follows the
// order of scenes.levels.
void printSpeakers(const Scenes& scenes, const std::vector<Leveller>& levellers, const std::vector<Results>& results)
{
    std::printf("\nEach speaker's loudness over its last 15 s (LUFS)\n%-20s %8s", "speaker", "peak");
    for (const Leveller& l : levellers) {
        std::printf(" %13s", l.name.c_str());
    }
    std::printf("\n");
    for (std::size_t s = 0; s < scenes.levels.size(); ++s) {
        std::printf("%-20s %+8.0f", scenes.levels[s].name.c_str(), scenes.levels[s].peakDb);
        for (const Results& r : results) {
            std::printf(" %13.1f", r.speakerLoudness[s]);
        }
        std::printf("\n");
    }
}

// Prints all columns but judges only quiet pauses; the others are there for comparison.
void printTable(const std::vector<Leveller>& levellers, const std::vector<Results>& results)
{
    // `goal` is more than a label: the texts "<= exact" and "61" are also compared below to pick a
    // special rule, so rewording them switches that rule off. An empty `met` means that no fixed
    // limit applies.
    struct Row {
        const char* measure;
        const char* goal;
        std::function<double(const Results&)> value;
        std::function<bool(double)> met;
        const char* format;
        bool beforeRounding = false;  // a measure of the values before the 16-bit rounding, which the peers lack
        bool quietPausesOnly = false;  // a measure of quiet pauses taking over from the exact leveller
    };
    // The limit is captured by value because the returned function outlives this call. A NaN fails
    // the comparison and so counts as a miss.
    const auto atMost = [](double limit) { return [limit](double v) { return v <= limit; }; };
    const std::vector<Row> rows = {
        {"output loudness, median of 17 speakers (LUFS)", "same", [](const Results& r) { return r.loudness; }, nullptr, "%.1f"},
        {"noise at the end of a 12 s pause, dB over input's", "<= 3", [](const Results& r) { return r.noiseAfter12; }, atMost(3), "%+.1f"},
        {"  the same, quiet speaker (-30 dBFS)", "<= 3", [](const Results& r) { return r.noiseAfter12Quiet; }, atMost(3), "%+.1f"},
        {"click 2 s or more into a pause, dB over input's", "<= 6", [](const Results& r) { return r.clickLate; }, atMost(6), "%+.1f"},
        {"  the same, quiet speaker", "<= 6", [](const Results& r) { return r.clickLateQuiet; }, atMost(6), "%+.1f"},
        {"click 0.5 s into a pause, dB over input's", "<= 6", [](const Results& r) { return r.clickEarly; }, atMost(6), "%+.1f"},
        {"  the same, quiet speaker", "<= 6", [](const Results& r) { return r.clickEarlyQuiet; }, atMost(6), "%+.1f"},
        {"samples > -4 dBFS the input lacked, 50 ms after 6/12 s pauses", "0", [](const Results& r) { return r.pops; }, atMost(0), "%.0f"},
        {"first 10 ms of speech after a 1 s+ pause, under its gain (dB)", "", [](const Results& r) { return r.onsetAfterPause; }, nullptr, "%+.1f"},
        {"  the same, quiet speaker", "", [](const Results& r) { return r.onsetAfterPauseQuiet; }, nullptr, "%+.1f"},
        {"knock (-6 dBFS) 1 s into a pause: next 0.5 s of speech, dB", "", [](const Results& r) { return r.afterKnock; }, nullptr, "%+.1f"},
        {"music bed 10 LU under: between sentences vs under, dB", "<= 1", [](const Results& r) { return r.bedMusic; }, atMost(1), "%+.1f"},
        {"noise bed 10 LU under: between sentences vs under, dB", "<= 1", [](const Results& r) { return r.bedNoise; }, atMost(1), "%+.1f"},
        {"12 speakers peaking above -30 dBFS: spread, last 15 s (LU)", "<= 1.5", [](const Results& r) { return r.meetSpread; }, atMost(1.5), "%.1f"},
        {"17 speakers of one loudness: spread, last 15 s (LU)", "<= 1.5", [](const Results& r) { return r.oneLoudnessSpread; }, atMost(1.5), "%.1f"},
        {"whisperer (-42 dBFS) under the shouter (LU)", "<= 6", [](const Results& r) { return r.whisperUnderShouter; }, atMost(6), "%.1f"},
        {"whisperer: 90% of the final level after (s)", "<= exact", [](const Results& r) { return r.whisper90; }, nullptr, "%.2f"},
        {"shout: down to within 3 dB of its settled gain (ms)", "<= 40", [](const Results& r) { return r.shoutDown; }, atMost(40), "%.0f"},
        {"3 s shout over the calm speech before it, from 0.5 s (LU)", "", [](const Results& r) { return r.shoutOverCalm; }, nullptr, "%+.1f"},
        {"after a 3 s shout: calm speech back within 3 dB of its gain (s)", "", [](const Results& r) { return r.afterShout; }, nullptr, "%.2f"},
        {"a voice 20 dB louder for good: within 3 dB of its gain after (s)", "", [](const Results& r) { return r.followsLouder; }, nullptr, "%.2f"},
        {"  20 dB quieter for good: the same (s)", "", [](const Results& r) { return r.followsQuieter; }, nullptr, "%.2f"},
        {"new speaker at -6 dBFS, target -30: first 0.5 s over its gain (dB)", "", [](const Results& r) { return r.loudNewSpeaker; }, nullptr, "%+.1f", true},
        {"first words a 3 s shout: calm speech back within 3 dB (s)", "", [](const Results& r) { return r.firstWordsShouted; }, nullptr, "%.2f"},
        {"switched on mid-sentence: deepest dip in speech (dB)", "", [](const Results& r) { return r.handOverDip; }, nullptr, "%+.1f", false, true},
        {"samples at full scale, all outputs", "0", [](const Results& r) { return r.fullScale; }, atMost(0), "%.0f"},
        {"added latency (samples)", "0", [](const Results& r) { return r.latency; }, atMost(0), "%.0f"},
        {"THD+N, 1 kHz tone, before 16-bit rounding, default target (dB)", "<= -80", [](const Results& r) { return r.ownThdAtDefault; }, atMost(-80), "%.1f", true},
        {"  the same, worst of targets -30..+30 (dB; the peers have one)", "<= -80", [](const Results& r) { return r.worstOwnThd; }, atMost(-80), "%.1f", true},
        {"  over the tone's own (its 16-bit input), worst (dB)", "", [](const Results& r) { return r.worstOwnOverTone; }, nullptr, "%+.1f", true},
        {"  targets of 61 with THD+N <= -80 dB before 16-bit rounding", "61", [](const Results& r) { return r.ownThdTargetsMet; }, nullptr, "%.0f", true},
        {"THD+N of the 16-bit output, default target (dB)", "", [](const Results& r) { return r.thdAtDefault; }, nullptr, "%.1f"},
        {"  the 16-bit floor of a tone at that level (dB)", "", [](const Results& r) { return r.floorAtDefault; }, nullptr, "%.1f"},
        {"  the same output, worst of targets -30..+30 (dB)", "", [](const Results& r) { return r.worstThd; }, nullptr, "%.1f"},
        {"  over the tone's own and the 16-bit floor at its level (dB)", "", [](const Results& r) { return r.worstThdOverFloor; }, nullptr, "%+.1f"},
        {"  targets of 61 with 16-bit THD+N <= -80 dB", "", [](const Results& r) { return static_cast<double>(r.thdTargetsMet); }, nullptr, "%.0f"},
    };
    std::printf("\n%-64s %-9s", "Measure", "Goal");
    for (const Leveller& l : levellers) {
        std::printf(" %13s", l.name.c_str());
    }
    std::printf("\n");
    bool allMet = true;
    for (const Row& row : rows) {
        std::printf("%-64s %-9s", row.measure, row.goal);
        for (std::size_t k = 0; k < levellers.size(); ++k) {
            char cell[32];
            // Decided per column: a row can be n/a for the peers and still hold a figure, and a
            // goal, for quiet pauses.
            if ((row.beforeRounding && !levellers[k].hasValues()) ||
                (row.quietPausesOnly && levellers[k].kind != Kind::QuietPauses)) {
                std::snprintf(cell, sizeof cell, "n/a");
            } else {
                // The format isn't a literal here, so the compiler may not check it. `value`
                // returns a double, and each format in the table must be one for a double, also
                // for counts.
                std::snprintf(cell, sizeof cell, row.format, row.value(results[k]));
            }
            const bool isQuiet = levellers[k].kind == Kind::QuietPauses;
            bool met = row.met ? row.met(row.value(results[k])) : true;
            if (std::string(row.goal) == "<= exact" && isQuiet) {
                // This limit is another column's figure. results[1] is the exact leveller because
                // of the order in main(), which must not change without this line. A NaN on either
                // side is a miss.
                met = results[k].whisper90 <= results[1].whisper90;
            }
            if (std::string(row.goal) == "61" && isQuiet) {
                met = results[k].ownThdTargetsMet == 61;
            }
            if (isQuiet && !met) {
                allMet = false;
            }
            // Twelve characters and a mark take the 13 of the header's column, so marked and
            // unmarked cells line up.
            std::printf(" %12s%s", cell, isQuiet && !met ? "!" : " ");
        }
        std::printf("\n");
    }
    std::printf("n/a: speexdsp and WebRTC give 16-bit samples only; their 16-bit figures are below those rows.\n");
    std::printf("\n%s\n", allMet ? "Quiet pauses meets every goal (\"!\" would mark a miss)."
                                 : "Quiet pauses misses the goals marked \"!\".");
}

}  // namespace

}  // namespace evaluation

int main(int argc, char** argv)
{
    using namespace evaluation;
    // Wrong usage ends with status 2, a failure while working with 1.
    if (argc < 2) {
        std::fprintf(stderr, "usage: calmvoice_evaluate SET_FOLDER [PLOT.png]\n");
        return 2;
    }
    std::vector<Voice> voices;
    Samples music;
    std::string error;
    if (!readVoices(argv[1], voices, music, error)) {
        std::fprintf(stderr, "calmvoice_evaluate: %s\n", error.c_str());
        return 1;
    }
    // Returns a reference into `voices`, which must therefore not grow while one is in use. An
    // unknown name ends the program, since the scenes can't be built without their voices.
    const auto voice = [&](const std::string& name) -> const Voice& {
        for (const Voice& v : voices) {
            if (v.name == name) {
                return v;
            }
        }
        std::fprintf(stderr, "calmvoice_evaluate: no voice %s\n", name.c_str());
        std::exit(1);
    };

    // All scenes are built here, on one thread, before evaluations start. Several builders also
    // report sample positions through their last arguments.
    Scenes scenes;
    scenes.levels = speakersAtTheirLevels(voices);
    scenes.oneLoudness = speakersAtOneLoudness(voices);
    scenes.pauses = pausesScene(voice("recorded-en-1"), -12.0);
    scenes.quietPauses = pausesScene(voice("synthetic-m3"), -30.0);
    scenes.music = bedScene(voice("recorded-fr-1"), music);
    // Pink noise with as many samples as the music, so the two bed scenes have beds of equal
    // length.
    scenes.noise = bedScene(voice("synthetic-f3"), pinkNoise(music.size(), 5));
    scenes.whisper = whisperStart(voice("whisperer"), scenes.whisperFrom);
    scenes.shout = shoutScene(voice("synthetic-m1"), voice("synthetic-shouter"), scenes.shoutFrom, scenes.shoutTo);
    scenes.tone = toneScene(scenes.toneFrom);
    scenes.loudStart = speechFromSilence(voice("recorded-en-1"), -6.0, scenes.loudStartFrom);
    // Returns the voice that changes and fills the last argument with the one that has the new
    // level throughout; followsChange() needs the two as a pair.
    scenes.louder = changedVoice(voice("recorded-en-1"), 20.0, scenes.louderReference);
    scenes.quieter = changedVoice(voice("recorded-en-1"), -20.0, scenes.quieterReference);

    // The order matters: below, and in printTable(), index 1 stands for the exact leveller, 2 for
    // quiet pauses, 3 and 4 for the peers to be calibrated.
    std::vector<Leveller> levellers = {{Kind::None, "none"},
                                       {Kind::Exact, "exact"},
                                       {Kind::QuietPauses, "quiet pauses"},
                                       {Kind::Speex, "speexdsp"},
                                       {Kind::WebRtc, "WebRTC"}};
    std::vector<Speaker> calibration;
    // At most the first six speakers above -30 dBFS. Calibration runs all of them again for each
    // trial setting, so a short list keeps it quick.
    for (const Speaker& s : scenes.levels) {
        if (s.peakDb > -30.0 && calibration.size() < 6) {
            calibration.push_back(s);
        }
    }
    // The exact leveller sets the mark and must be measured before either peer is calibrated to
    // it.
    const double loudness = outputLoudness(levellers[1], calibration);
    {
        // Each task reads its own element and works on a copy, and the vector isn't resized
        // meanwhile, so the two searches can run side by side.
        auto speex = std::async(std::launch::async, [&] { return calibrated(levellers[3], loudness, calibration); });
        auto webrtc = std::async(std::launch::async, [&] { return calibrated(levellers[4], loudness, calibration); });
        levellers[3] = speex.get();
        levellers[4] = webrtc.get();
    }
    std::printf("Output loudness of the exact leveller at -10 dB: %.1f LUFS; for the same, speexdsp's AGC level %.0f, "
                "WebRTC's target -%d dBFS with %d dB compression gain\n",
                loudness, levellers[3].speexLevel, levellers[4].webRtcTargetDbfs, levellers[4].webRtcCompressionDb);

    std::vector<std::future<Results>> running;
    for (const Leveller& leveller : levellers) {
        // The leveller is captured by value because the loop variable refers to a new element each
        // turn; the scenes are shared by reference and outlive the tasks, which are all waited for
        // below.
        running.push_back(std::async(std::launch::async, [&scenes, leveller] { return evaluate(leveller, scenes); }));
    }
    std::vector<Results> results;
    // Collected in starting order, not finishing order, which keeps results[k] with levellers[k].
    // get() also passes on an exception from its task.
    for (auto& r : running) {
        results.push_back(r.get());
    }
    printSpeakers(scenes, levellers, results);
    printTable(levellers, results);

    if (argc > 2) {
        std::fflush(stdout);  // before Qt's own words on stderr
        // Has to happen before the QGuiApplication is made, which picks its platform then.
        // "offscreen" lets the plot be drawn without a display; a platform already chosen in the
        // environment is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // Shows Qt only the program name, so that it doesn't look at the folder and the plot path.
        // QGuiApplication keeps a reference to this count, so the variable must live as long as
        // `app`.
        int qtArgc = 1;
        QGuiApplication app(qtArgc, argv);
        const Signal& before = scenes.quietPauses.signal;
        // The two levellers run once more on the quiet speaker's pauses, because evaluate()
        // returns figures and not its outputs.
        if (!writeLevelPlot(argv[2], before,
                            {{"Exact leveller", levellers[1].run(before)}, {"Quiet pauses", levellers[2].run(before)}},
                            "A quiet speaker (peaks at -30 dBFS), hiss at -55 dBFS, keyboard clicks; pauses of 1, 3, "
                            "6, 12, 1, 6 and 12 s; target -10 dB")) {
            std::fprintf(stderr, "calmvoice_evaluate: cannot write %s\n", argv[2]);
            return 1;
        }
        std::printf("Plot: %s\n", argv[2]);
    }
    return 0;
}
