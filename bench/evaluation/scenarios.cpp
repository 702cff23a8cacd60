/*
 * Builds the test signals in double precision at full scale 1.0 and turns them into 16-bit buffers
 * as the last step. Most scenes follow one path: scale a voice to a peak, cut or join stretches at
 * speech onsets, add noise, then convert. Levels above full scale are allowed on the way and are
 * clipped only in the conversion. Noise and clicks come from a seeded generator, so the order of
 * its draws and the seeds are part of each signal. Offsets handed back are sample indices into the
 * finished signal.
 */
#include "bench/evaluation/scenarios.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "bench/evaluation/measures.h"

namespace evaluation {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Amplitude, not power: -20 dB gives 0.1 and +6 dB about 1.995.
double fromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

// A fixed generator, so that every run sees the same noise.
class Random {
public:
    // Adding one keeps seed 0 from starting at a zero state.
    explicit Random(unsigned seed) : state_(0x9E3779B97F4A7C15ULL * (seed + 1)) {}
    // A 64-bit linear congruential step whose overflow is the intended modulus. The top 53 bits
    // divided by 2^53 fill a double exactly and stay below 1.
    double uniform()
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    double gaussian()
    {
        // The Box-Muller method takes a logarithm, so zero must be kept out; the floor also limits
        // a value to about 7.4 deviations. Drawing this number in its own statement fixes the
        // order of the two draws.
        const double u = std::max(uniform(), 1e-12);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * uniform());
    }

private:
    std::uint64_t state_;
};

// Refuses other rates and channel counts rather than converting them, since the scenes count time
// in samples at kRate.
bool readWav(const std::string& path, Samples& samples)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 1 || info.samplerate != kRate) {
        if (file != nullptr) {
            sf_close(file);
        }
        return false;
    }
    samples.resize(static_cast<std::size_t>(info.frames));
    sf_read_double(file, samples.data(), info.frames);
    sf_close(file);
    return true;
}

double peakOf(const Samples& samples)
{
    double peak = 0.0;
    for (double v : samples) {
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

// Needs a voice that is not all silence, as the scale divides by its peak. A peak above 0 dB is
// kept here unclipped.
Samples scaledToPeak(const Samples& samples, double peakDb)
{
    const double scale = fromDb(peakDb) / peakOf(samples);
    Samples out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [&](double v) { return v * scale; });
    return out;
}

// The generator's values have unit variance, so the factor is the noise's RMS. Two calls with one
// seed add the same noise.
void addNoise(Samples& samples, double rmsDb, unsigned seed)
{
    Random random(seed);
    const double rms = fromDb(rmsDb);
    for (double& v : samples) {
        v += rms * random.gaussian();
    }
}

// Measured after the conversion to 16 bits, so clipping and the dropped partial buffer are
// included.
double loudnessOf(const Samples& samples)
{
    const Signal signal = toSignal(samples);
    return loudness(signal, 0, signal.size());
}

// The first sample from `from` on that stands out of the voice's gaps.
std::size_t onsetAfter(const Samples& voice, std::size_t from)
{
    // Relative to the voice's own peak, about 26 dB under it, so the same onset is found at
    // whatever level the voice was scaled to.
    const double threshold = 0.05 * peakOf(voice);
    for (std::size_t i = from; i < voice.size(); ++i) {
        if (std::fabs(voice[i]) > threshold) {
            return i;
        }
    }
    // Nothing stood out, so the caller goes on from where it asked.
    return from;
}

// A keyboard click: a few milliseconds of decaying noise through a resonance near 3 kHz.
Samples click(double peakDb, unsigned seed)
{
    Random random(seed);
    Samples out(at(0.012));
    double a = 0.0, b = 0.0;
    // A two-pole resonance; the radius below 1 makes it die away, by a factor e in about 33
    // samples.
    const double r = 0.97, w = 2.0 * kPi * 3000.0 / kRate;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double excitation = random.gaussian() * std::exp(-static_cast<double>(i) / at(0.0015));
        // The two previous outputs feed back, which makes the noise burst ring at the resonance.
        const double y = excitation + 2.0 * r * std::cos(w) * a - r * r * b;
        b = a;
        a = y;
        out[i] = y;
    }
    return scaledToPeak(out, peakDb);
}

}  // namespace

// Clips what exceeds 16 bits: 1.0 would be 32768 and becomes 32767, while -1.0 fits as -32768. A
// partial last buffer is cut, so 1000 samples become 960.
Signal toSignal(const Samples& samples)
{
    Signal out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        out[i] = static_cast<std::int16_t>(std::clamp(std::round(samples[i] * kFullScale), -32768.0, 32767.0));
    }
    // Whole 20 ms buffers, as the client hands them over.
    out.resize(out.size() / 960 * 960);
    return out;
}

// Appends to `voices`, which must come in empty for the final count to hold. On failure it may be
// left partly filled.
bool readVoices(const std::string& folder, std::vector<Voice>& voices, Samples& music, std::string& error)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".wav") {
            names.push_back(entry.path().stem().string());
        }
    }
    // A directory lists its entries in no set order. Later scenes seed their noise by a voice's
    // position, so sorting keeps them the same on each machine.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Samples samples;
        if (!readWav(folder + "/" + name + ".wav", samples)) {
            error = folder + "/" + name + ".wav: not 48 kHz mono";
            return false;
        }
        if (name == "music") {
            music = std::move(samples);
        } else {
            voices.push_back({name, std::move(samples)});
        }
    }
    // The 17 are the fifteen levels of speakersAtTheirLevels and its two fixed places.
    if (voices.size() != 17 || music.empty()) {
        error = folder + ": not the evaluation set (17 voices and music.wav); make it with scripts/make-evaluation-set.sh";
        return false;
    }
    return true;
}

// Relies on the set that readVoices checks for size, and on both named voices being in it, since
// their pointers are followed without a test.
std::vector<Speaker> speakersAtTheirLevels(const std::vector<Voice>& voices)
{
    // The whisperer and the shouter keep their places; the rest, recorded and synthetic in turn.
    const double levels[] = {-45, -38, -34, -31, -28, -25, -22, -19, -16, -13, -10, -7, -4, -2, 0};
    std::vector<const Voice*> recorded, synthetic;
    const Voice* whisperer = nullptr;
    const Voice* shouter = nullptr;
    for (const Voice& voice : voices) {
        if (voice.name == "whisperer") {
            whisperer = &voice;
        } else if (voice.name == "synthetic-shouter") {
            shouter = &voice;
        } else {
            (voice.name.rfind("recorded", 0) == 0 ? recorded : synthetic).push_back(&voice);
        }
    }
    std::vector<std::pair<const Voice*, double>> placed{{whisperer, -42.0}, {shouter, 6.0}};
    std::size_t r = 0, s = 0;
    for (std::size_t k = 0; k < std::size(levels); ++k) {
        // Even places take a recorded voice and odd ones a synthetic voice, until one list runs
        // out and the other fills the rest. With 10 recorded and 5 synthetic, the synthetic ones
        // take places 1, 3, 5, 7 and 9, and places 11 and 13 go to recorded ones.
        const bool takeRecorded = (k % 2 == 0 && r < recorded.size()) || s >= synthetic.size();
        placed.emplace_back(takeRecorded ? recorded[r++] : synthetic[s++], levels[k]);
    }
    std::vector<Speaker> speakers;
    unsigned seed = 1;
    for (const auto& [voice, peakDb] : placed) {
        Samples samples = scaledToPeak(voice->samples, peakDb);
        // A peak of -22 dB gets noise at -72 dB; one of -45 would get -95 and is held at -80. Each
        // speaker has a seed of its own.
        addNoise(samples, std::max(peakDb - 50.0, -80.0), seed++);
        speakers.push_back({voice->name, peakDb, toSignal(samples)});
    }
    return speakers;
}

std::vector<Speaker> speakersAtOneLoudness(const std::vector<Voice>& voices)
{
    std::vector<Speaker> speakers;
    unsigned seed = 100;
    for (const Voice& voice : voices) {
        // A difference in loudness is a gain in dB: a voice at -20 LUFS is turned down by 10 dB, a
        // factor of about 0.316.
        const double gain = fromDb(-30.0 - loudnessOf(voice.samples));
        Samples samples(voice.samples.size());
        std::transform(voice.samples.begin(), voice.samples.end(), samples.begin(), [&](double v) { return v * gain; });
        addNoise(samples, -80.0, seed++);
        // The loudness is fixed, so the peak differs from voice to voice and is measured here,
        // with the noise in it.
        speakers.push_back({voice.name, 20.0 * std::log10(peakOf(samples)), toSignal(samples)});
    }
    return speakers;
}

// Lays out eight stretches of speech with seven pauses between them, then adds the hiss over the
// whole and the clicks on top. The voice must be longer than 5 s, as the choice of the next
// stretch subtracts that from its length.
PauseScene pausesScene(const Voice& voice, double peakDb)
{
    const double pauses[] = {1, 3, 6, 12, 1, 6, 12};
    const Samples speech = scaledToPeak(voice.samples, peakDb);
    Samples out;
    PauseScene scene;
    std::size_t from = 0;
    unsigned seed = 7;
    std::vector<std::pair<std::size_t, Samples>> clicks;
    for (std::size_t k = 0; k <= std::size(pauses); ++k) {
        // 4 s of speech from an onset, faded over 5 ms at both ends.
        const std::size_t onset = onsetAfter(speech, from);
        // Starts 5 ms before the onset, so that the fade-in is over when the speech begins.
        const std::size_t begin = onset > at(0.005) ? onset - at(0.005) : 0;
        const std::size_t end = std::min(speech.size(), begin + at(4.0));
        if (k > 0) {
            // A pause ends at the onset, not at the lead-in before it, so its end is known only
            // once the next stretch is chosen. With a first stretch of 192000 samples, a pause of
            // 48000 and a lead-in of 240, it ends at 240240.
            scene.pauses.back().to = out.size() + (onset - begin);
        }
        for (std::size_t i = begin; i < end; ++i) {
            // The smaller of the two ramps applies near each end, so the joins with the silence do
            // not click.
            const double fade = std::min({1.0, static_cast<double>(i - begin) / at(0.005),
                                          static_cast<double>(end - i) / at(0.005)});
            out.push_back(speech[i] * fade);
        }
        // Goes on from here while more than 5.5 s of voice are left, which leaves room for an
        // onset and a stretch; otherwise the voice starts over.
        from = end + at(0.5) < speech.size() - at(5.0) ? end : 0;
        if (k == std::size(pauses)) {
            break;
        }
        const std::size_t pauseStart = out.size();
        scene.pauses.push_back({pauseStart, 0});
        out.resize(out.size() + at(pauses[k]), 0.0);
        // Clicks half a second in, and every 2.5 s after 2 s.
        std::vector<double> when{0.5};
        // A pause of 6 s gets clicks at 0.5, 2 and 4.5 s, one of 12 s at 0.5, 2, 4.5, 7 and 9.5 s.
        for (double t = 2.0; t < pauses[k] - 0.5; t += 2.5) {
            when.push_back(t);
        }
        for (double t : when) {
            // Keeps the clicks clear of the next onset; even the 1 s pause has room for its click
            // at 0.5 s.
            if (t < pauses[k] - 0.3) {
                clicks.emplace_back(pauseStart + at(t), click(-29.0, seed++));
                scene.clickInPause.push_back(t);
            }
        }
    }
    addNoise(out, -55.0, 3);
    for (const auto& [start, sound] : clicks) {
        for (std::size_t i = 0; i < sound.size(); ++i) {
            out[start + i] += sound[i];
        }
        // Added in the order in which the times were noted, so equal indices in `clicks` and
        // `clickInPause` mean the same click.
        scene.clicks.push_back(start);
    }
    scene.signal = toSignal(out);
    return scene;
}

// Works on a copy, so the scene stays usable as the case without knocks. Ends are appended to
// `resumes` without clearing it.
Signal knockedPauses(const PauseScene& scene, std::vector<std::size_t>& resumes)
{
    Signal out = scene.signal;
    unsigned seed = 40;
    for (const Span& pause : scene.pauses) {
        // Pauses of 3 s pass because their span also holds the lead-in to the next onset.
        if (pause.to - pause.from < at(3.0)) {
            continue;
        }
        const Samples knock = click(-6.0, seed++);
        for (std::size_t i = 0; i < knock.size(); ++i) {
            std::int16_t& sample = out[pause.from + at(1.0) + i];
            // The knock is added to the hiss already there, and the sum is limited before it goes
            // back to 16 bits.
            sample = static_cast<std::int16_t>(std::clamp(sample + std::round(knock[i] * kFullScale), -32768.0, 32767.0));
        }
        resumes.push_back(pause.to);
    }
    return out;
}

Samples pinkNoise(std::size_t length, unsigned seed)
{
    // Paul Kellet's economy filter over white noise.
    Random random(seed);
    // The level is left as the filters give it; bedScene sets a bed's level by its measured
    // loudness. The slowest filter starts from zero and needs some hundreds of samples to settle.
    Samples out(length);
    double b0 = 0, b1 = 0, b2 = 0;
    for (double& v : out) {
        const double white = random.gaussian();
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        v = b0 + b1 + b2 + white * 0.1848;
    }
    return out;
}

BedScene bedScene(const Voice& voice, const Samples& bed)
{
    const Samples speech = scaledToPeak(voice.samples, -16.0);
    const double speechLoudness = loudnessOf(speech);
    Samples under(speech.size());
    for (std::size_t i = 0; i < under.size(); ++i) {
        // A bed shorter than the speech is repeated from its start; it must not be empty.
        under[i] = bed[i % bed.size()];
    }
    // Measured on the very stretch that will be heard. Speech at -30 LUFS and a bed at -20 give
    // -30 - 10 + 20 = -20 dB, which puts the bed at -40.
    const double bedGain = fromDb(speechLoudness - 10.0 - loudnessOf(under));
    Samples mixed(speech.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        mixed[i] = speech[i] + under[i] * bedGain;
    }
    BedScene scene;
    scene.signal = toSignal(mixed);
    // Sentences and the gaps between them, from the speech alone in 10 ms steps: a gap is at least
    // 300 ms without speech, and is measured from 100 ms after the speech to 50 ms before it resumes.
    // The first 5 s, while the levellers find the speaker, are left out.
    const std::size_t step = at(0.01);
    // 40 dB under the speech's peak. The bed plays no part in it, since only the speech is
    // searched for gaps.
    const double quiet = fromDb(-16.0 - 40.0);
    std::vector<bool> talking;
    for (std::size_t i = 0; i + step <= speech.size(); i += step) {
        double peak = 0.0;
        for (std::size_t j = i; j < i + step; ++j) {
            peak = std::max(peak, std::fabs(speech[j]));
        }
        talking.push_back(peak > quiet);
    }
    const std::size_t skip = at(5.0) / step;
    std::size_t k = skip;
    while (k < talking.size()) {
        std::size_t end = k;
        // Takes in the whole run of steps with the same flag, so each round handles one sentence
        // or one gap.
        while (end < talking.size() && talking[end] == talking[k]) {
            ++end;
        }
        if (talking[k]) {
            scene.under.push_back({k * step, end * step});
        } else if (end - k >= 30 && end < talking.size()) {
            // A gap from step 600 to 640 is kept as 610 to 635, 6.10 to 6.35 s. Shorter gaps go
            // into neither list, nor does one that lasts to the end, as no speech follows it.
            scene.between.push_back({(k + 10) * step, (end - 5) * step});
        }
        k = end;
    }
    return scene;
}

Signal whisperStart(const Voice& whisperer, std::size_t& start)
{
    const Samples speech = scaledToPeak(whisperer.samples, -42.0);
    const std::size_t onset = onsetAfter(speech, 0);
    Samples out(at(1.0), 0.0);
    // The voice's own lead-in is cut off, so its first loud sample falls exactly on `start`.
    out.insert(out.end(), speech.begin() + static_cast<std::ptrdiff_t>(onset), speech.end());
    addNoise(out, -80.0, 11);
    start = at(1.0);
    return toSignal(out);
}

// The calm voice must last at least 18 s, and the shouter 3 s beyond the onset found, as the cuts
// are not checked against their lengths.
Signal shoutScene(const Voice& calm, const Voice& shouter, std::size_t& shoutFrom, std::size_t& shoutTo)
{
    const Samples quiet = scaledToPeak(calm.samples, -30.0);
    const Samples loud = scaledToPeak(shouter.samples, 6.0);
    Samples out(quiet.begin(), quiet.begin() + static_cast<std::ptrdiff_t>(at(8.0)));
    // The search begins 2 s into the shouter's voice and ends at an onset, so the shout sets in at
    // once.
    const std::size_t onset = onsetAfter(loud, at(2.0));
    shoutFrom = out.size();
    out.insert(out.end(), loud.begin() + static_cast<std::ptrdiff_t>(onset),
               loud.begin() + static_cast<std::ptrdiff_t>(onset + at(3.0)));
    shoutTo = out.size();
    // Resumes at 10 s of the calm voice, not at 8. The scene is 8 + 3 + 8 = 19 s long, with the
    // shout from sample 384000 to 528000.
    out.insert(out.end(), quiet.begin() + static_cast<std::ptrdiff_t>(at(10.0)),
               quiet.begin() + static_cast<std::ptrdiff_t>(at(18.0)));
    addNoise(out, -80.0, 13);
    return toSignal(out);
}

// Built like whisperStart, but at a level of the caller's choice and with other noise.
Signal speechFromSilence(const Voice& voice, double peakDb, std::size_t& start)
{
    const Samples speech = scaledToPeak(voice.samples, peakDb);
    const std::size_t onset = onsetAfter(speech, 0);
    Samples out(at(1.0), 0.0);
    out.insert(out.end(), speech.begin() + static_cast<std::ptrdiff_t>(onset), speech.end());
    addNoise(out, -80.0, 23);
    start = at(1.0);
    return toSignal(out);
}

Signal changedVoice(const Voice& voice, double changeDb, Signal& reference)
{
    // Puts the louder of the two levels at -10 dB: a change of +20 goes from -30 to -10, one of
    // -20 from -10 to -30.
    const double before = changeDb > 0.0 ? -10.0 - changeDb : -10.0;
    const Samples speech = scaledToPeak(voice.samples, before);
    const std::size_t length = std::min(speech.size(), at(30.0));
    Samples out(length);
    Samples same(length);
    for (std::size_t i = 0; i < length; ++i) {
        same[i] = speech[i] * fromDb(changeDb);
        out[i] = i < at(10.0) ? speech[i] : same[i];
    }
    // One seed for both, so that from 10 s on the two signals are equal sample for sample and a
    // difference after levelling comes from what went before.
    addNoise(out, -80.0, 19);
    addNoise(same, -80.0, 19);
    reference = toSignal(same);
    return toSignal(out);
}

Signal toneScene(std::size_t& toneFrom)
{
    toneFrom = at(0.5);
    Samples out(toneFrom, 0.0);
    // Added before the tone is appended, so the tone itself carries no noise that would count in
    // its THD+N.
    addNoise(out, -75.0, 17);
    const double amplitude = fromDb(-6.0);
    for (std::size_t i = 0; i < at(4.0); ++i) {
        // The phase starts at zero with the tone, so it sets in without a jump.
        out.push_back(amplitude * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(i) / kRate));
    }
    return toSignal(out);
}

}  // namespace evaluation
