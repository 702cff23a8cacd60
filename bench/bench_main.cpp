// Runs every benchmark, then prints the goal ratios from the figures of this same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Keeps the counters of every repetition. Ratios use each benchmark's fastest repetition: on
// a shared machine interference only ever adds time. The console shows only the summaries.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    // Files each raw repetition that ran without error under its function name and arguments, then
    // hands a filtered list on to the console. For 960 frames, one channel and one speaker the key
    // is "BM_Hook/frames:960/channels:1/speakers:1". printGoals looks figures up by that exact
    // spelling, so renaming a benchmark or one of its arguments takes its figures out of the
    // report.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string key = run.run_name.function_name +
                                        (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
                // A key enters the map only together with a first set of counters, so its vector
                // is never empty; has(), fastest() and largest() rely on that when they call
                // front().
                repetitions_[key].push_back(run.counters);
            }
            // A benchmark run just once gets no summary, so its single run is shown instead, also
            // when it ended in an error.
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) {
                shown.push_back(run);
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    // Looks at the first repetition alone, taking it that a benchmark sets the same counters in
    // each of them.
    bool has(const std::string& key, const std::string& counter) const
    {
        const auto found = repetitions_.find(key);
        return found != repetitions_.end() && found->second.front().count(counter) != 0;
    }
    // Smallest value over the repetitions. Both lookups use at(), which throws for an unknown key
    // or counter, so callers check has() first.
    double fastest(const std::string& key, const std::string& counter) const
    {
        double best = repetitions_.at(key).front().at(counter).value;
        for (const auto& counters : repetitions_.at(key)) {
            best = std::min(best, counters.at(counter).value);
        }
        return best;
    }
    // Largest value over the repetitions, under the same precondition as fastest(). It serves
    // figures where the worst case counts: latency tails, memory and allocations.
    double largest(const std::string& key, const std::string& counter) const
    {
        double most = repetitions_.at(key).front().at(counter).value;
        for (const auto& counters : repetitions_.at(key)) {
            most = std::max(most, counters.at(counter).value);
        }
        return most;
    }

private:
    std::map<std::string, std::vector<benchmark::UserCounters>> repetitions_;
};

// The base of most ratios below. It must match the key that ReportRuns builds, argument names and
// their order included.
const std::string kHook960 = "BM_Hook/frames:960/channels:1/speakers:1";

// The fastest form of the bare chain that ran.
double chainFloor(const GoalReporter& r, int frames)
{
    // Zero stands for "no form seen yet", and is also the result when none ran. Callers divide by
    // it, so they first make sure that form 0 has a figure.
    double floor = 0.0;
    for (int form = 0; form < 3; ++form) {
        const std::string key = "BM_ChainFloor/frames:" + std::to_string(frames) + "/form:" + std::to_string(form);
        if (r.has(key, "per_sample")) {
            const double perSample = r.fastest(key, "per_sample");
            floor = floor == 0.0 ? perSample : std::min(floor, perSample);
        }
    }
    return floor;
}

// `met` is worked out where the goal is added, because the directions differ (<=, >=, ==);
// `comparison` is only printed and must be kept in step with it by hand.
struct Goal {
    const char* name;
    double ratio;
    const char* comparison;
    double limit;
    bool met;
};

// Works only from what the reporter has stored, so it must run after the benchmarks. Goals decide
// the closing verdict; the figures under "For comparison" don't affect it.
void printGoals(const GoalReporter& r)
{
    std::vector<Goal> goals;
    std::set<std::string> missing;
    // Besides answering, it notes the absent benchmark for the list at the end. The set keeps a
    // key that several goals need down to one line. In a chain of && the first absence stops the
    // rest, so later ones may go unlisted.
    const auto need = [&](const std::string& key, const std::string& counter) {
        if (!r.has(key, counter)) {
            missing.insert(key);
            return false;
        }
        return true;
    };

    // With the hook at 0.60 ns per sample and the fastest chain form at 0.50 ns, the ratio is 1.2
    // and the goal is just met.
    if (need(kHook960, "per_sample") && need("BM_ChainFloor/frames:960/form:0", "per_sample")) {
        const double ratio = r.fastest(kHook960, "per_sample") / chainFloor(r, 960);
        goals.push_back({"hook / chain floor, 960 samples", ratio, "<=", 1.2, ratio <= 1.2});
    }
    // Compares whole calls, not samples: a one-sample call against 960 times the per-sample cost
    // of the large buffer. The limit of 0.03 allows the small call the time of 0.03 * 960 = 28.8
    // samples, which bounds the fixed cost per call.
    if (need(kHook960, "per_sample") && need("BM_Hook/frames:1/channels:1/speakers:1", "per_sample")) {
        const double ratio =
            r.fastest("BM_Hook/frames:1/channels:1/speakers:1", "per_sample") / (960.0 * r.fastest(kHook960, "per_sample"));
        goals.push_back({"1-sample buffer / 960-sample buffer", ratio, "<=", 0.03, ratio <= 0.03});
    }
    if (need(kHook960, "per_sample") && need("BM_HookSilenceAfterSpeech", "per_sample") &&
        need("BM_HookSilenceSubnormalDecay", "per_sample")) {
        // The slower of the two silences is held against speech, so one fast case can't hide the
        // other.
        const double silence = std::max(r.fastest("BM_HookSilenceAfterSpeech", "per_sample"),
                                        r.fastest("BM_HookSilenceSubnormalDecay", "per_sample"));
        const double ratio = silence / r.fastest(kHook960, "per_sample");
        goals.push_back({"slower silence (decay or rest) / speech", ratio, "<=", 1.0, ratio <= 1.0});
    }
    if (need("BM_HookLatencyQuietAndBusy/kernel:0", "busy_p99.9_us")) {
        // Tail latency takes the largest value, not the fastest repetition, since the tail is what
        // is being judged. The benchmark sets the busy and quiet counters together, so testing for
        // one is enough.
        const double ratio = r.largest("BM_HookLatencyQuietAndBusy/kernel:0", "busy_p99.9_us") /
                             r.largest("BM_HookLatencyQuietAndBusy/kernel:0", "quiet_p99.9_us");
        goals.push_back({"p99.9 latency, GUI busy / GUI idle (one run)", ratio, "<=", 1.1, ratio <= 1.1});
    }
    const std::string quiet960 = "BM_HookQuietPauses/frames:960";
    if (need(kHook960, "per_sample") && need(quiet960, "per_sample")) {
        const double ratio = r.fastest(quiet960, "per_sample") / r.fastest(kHook960, "per_sample");
        goals.push_back({"quiet pauses / exact leveller, 960 samples", ratio, "<=", 1.5, ratio <= 1.5});
    }
    if (need(quiet960, "per_sample") && need("BM_PeerSpeexAgc/frames:960", "per_sample")) {
        // The peer is on top here, so a larger ratio is better and the limit is a lower bound: 15
        // means that quiet pauses takes a fifteenth of the peer's time.
        const double ratio = r.fastest("BM_PeerSpeexAgc/frames:960", "per_sample") / r.fastest(quiet960, "per_sample");
        goals.push_back({"speexdsp AGC / quiet pauses, 960 samples", ratio, ">=", 15.0, ratio >= 15.0});
    }
    // The worst figure over six steady-state set-ups: a single allocation in one of them makes the
    // maximum nonzero and misses the goal.
    double allocations = 0.0;
    bool anyAllocationFigure = false;
    for (const char* key : {"BM_Hook/frames:960/channels:1/speakers:1", "BM_Hook/frames:480/channels:2/speakers:1",
                            "BM_Hook/frames:960/channels:1/speakers:200", "BM_Hook/frames:1/channels:1/speakers:1",
                            "BM_HookQuietPauses/frames:960", "BM_HookQuietPausesStereo/frames:480"}) {
        if (need(key, "allocs_per_buffer")) {
            allocations = std::max(allocations, r.largest(key, "allocs_per_buffer"));
            anyAllocationFigure = true;
        }
    }
    // Without this test the initial zero would pass for a measured result when none of the six
    // benchmarks ran.
    if (anyAllocationFigure) {
        goals.push_back({"allocations and releases per steady-state buffer", allocations, "==", 0.0, allocations == 0.0});
    }

    std::printf("\nGoals (ratios from this run)\n");
    bool allMet = true;
    for (const Goal& goal : goals) {
        std::printf("  %-50s %8.4f  (goal %s %g)  %s\n", goal.name, goal.ratio, goal.comparison, goal.limit,
                    goal.met ? "met" : "MISSED");
        allMet = allMet && goal.met;
    }

    std::printf("\nFor comparison\n");
    // Skips a pair quietly when either side is absent: unlike need(), it leaves `missing` alone,
    // because a comparison isn't a goal.
    const auto compare = [&](const char* label, const std::string& key, const std::string& base) {
        if (r.has(key, "per_sample") && r.has(base, "per_sample")) {
            std::printf("  %-50s %8.3f\n", label, r.fastest(key, "per_sample") / r.fastest(base, "per_sample"));
        }
    };
    // Written out instead of using compare(), because the divisor is the minimum over the chain
    // forms, not one benchmark's figure.
    if (r.has("BM_Hook/frames:480/channels:1/speakers:1", "per_sample") &&
        r.has("BM_ChainFloor/frames:480/form:0", "per_sample")) {
        std::printf("  %-50s %8.3f\n", "hook, 480 samples / chain floor, 480",
                    r.fastest("BM_Hook/frames:480/channels:1/speakers:1", "per_sample") / chainFloor(r, 480));
    }
    compare("hook, stereo 960 / mono 960", "BM_Hook/frames:960/channels:2/speakers:1", kHook960);
    compare("hook, 200 speakers / 1 speaker, 960", "BM_Hook/frames:960/channels:1/speakers:200", kHook960);
    compare("silence, envelope decaying in subnormals / speech", "BM_HookSilenceSubnormalDecay",
            kHook960);
    compare("silence, envelope at rest / speech", "BM_HookSilenceAfterSpeech", kHook960);
    compare("hook, full scale (limiter) / speech", "BM_HookFullScale", kHook960);
    compare("quiet pauses, 480 / exact leveller, 480", "BM_HookQuietPauses/frames:480",
            "BM_Hook/frames:480/channels:1/speakers:1");
    compare("quiet pauses, stereo 960 / mono 960", "BM_HookQuietPausesStereo/frames:480", "BM_HookQuietPauses/frames:960");
    compare("WebRTC AGC, 960 / quiet pauses, 960", "BM_PeerWebRtcAgc/frames:960", "BM_HookQuietPauses/frames:960");
    compare("speexdsp AGC, 960 / hook, 960", "BM_PeerSpeexAgc/frames:960", kHook960);
    compare("speexdsp AGC, 480 / hook, 480", "BM_PeerSpeexAgc/frames:480", "BM_Hook/frames:480/channels:1/speakers:1");
    compare("WebRTC AGC, 960 / hook, 960", "BM_PeerWebRtcAgc/frames:960", kHook960);
    compare("WebRTC AGC, 480 / hook, 480", "BM_PeerWebRtcAgc/frames:480", "BM_Hook/frames:480/channels:1/speakers:1");
    if (r.has("BM_HookLatency/contended:0", "p99.9_us")) {
        std::printf("  %-50s %8.3f\n", "p99.9 / median latency, uncontended",
                    r.largest("BM_HookLatency/contended:0", "p99.9_us") /
                        r.largest("BM_HookLatency/contended:0", "median_us"));
    }
    if (r.has("BM_HookLatency/contended:1", "p99.9_us")) {
        std::printf("  %-50s %8.3f\n", "p99.9 / median latency, contended",
                    r.largest("BM_HookLatency/contended:1", "p99.9_us") /
                        r.largest("BM_HookLatency/contended:1", "median_us"));
    }
    if (r.has("BM_HookLatencyQuietAndBusy/kernel:0", "busy_p99.9_us")) {
        std::printf("  %-50s %8.2f / %.2f us\n", "p99.9 latency, GUI busy / idle",
                    r.largest("BM_HookLatencyQuietAndBusy/kernel:0", "busy_p99.9_us"),
                    r.largest("BM_HookLatencyQuietAndBusy/kernel:0", "quiet_p99.9_us"));
    }
    if (r.has("BM_HookLatencyQuietAndBusy/kernel:1", "busy_p99.9_us")) {
        std::printf("  %-50s %8.3f\n", "the same for the bare kernel (the machine's share)",
                    r.largest("BM_HookLatencyQuietAndBusy/kernel:1", "busy_p99.9_us") /
                        r.largest("BM_HookLatencyQuietAndBusy/kernel:1", "quiet_p99.9_us"));
    }
    // The first buffer is timed as a whole, so the steady per-sample figure is multiplied by 960
    // before the two are divided.
    if (r.has("BM_HookFirstBuffer", "per_buffer") && r.has(kHook960, "per_sample")) {
        std::printf("  %-50s %8.3f\n", "first buffer / steady buffer, 960 samples",
                    r.fastest("BM_HookFirstBuffer", "per_buffer") / (960.0 * r.fastest(kHook960, "per_sample")));
        std::printf("  %-50s %8.1f\n", "allocations and releases in a first buffer (host's incl.)",
                    r.largest("BM_HookFirstBuffer", "allocs_per_buffer"));
    }
    // Indexed by the benchmark's `action` argument, so the order of these names must follow the
    // numbering used there.
    const char* storeActions[] = {"leave", "remembered level", "AGC toggle"};
    for (int action = 0; action < 3; ++action) {
        const std::string few = "BM_StoreAction/remembered:100/action:" + std::to_string(action);
        const std::string many = "BM_StoreAction/remembered:100000/action:" + std::to_string(action);
        // The times are in seconds; the factor 1e6 turns them into microseconds, here and in the
        // lines below.
        if (r.has(few, "per_action") && r.has(many, "per_action")) {
            std::printf("  %-50s %8.1f / %.1f us\n",
                        (std::string(storeActions[action]) + ", 100 / 100 000 remembered speakers").c_str(),
                        1e6 * r.fastest(few, "per_action"), 1e6 * r.fastest(many, "per_action"));
        }
    }
    if (r.has("BM_LeaveAmongSpeakers/with_entries:0", "per_leave") &&
        r.has("BM_LeaveAmongSpeakers/with_entries:1", "per_leave")) {
        std::printf("  %-50s %8.1f / %.1f us\n", "leave among 1000 present, without / with entries",
                    1e6 * r.fastest("BM_LeaveAmongSpeakers/with_entries:0", "per_leave"),
                    1e6 * r.fastest("BM_LeaveAmongSpeakers/with_entries:1", "per_leave"));
    }
    if (r.has("BM_ClientTableEdit/present:1000/close:0", "per_edit") &&
        r.has("BM_ClientTableEdit/present:100000/close:0", "per_edit")) {
        std::printf("  %-50s %8.1f / %.1f us\n", "a present speaker's level, 1000 / 100 000 present",
                    1e6 * r.fastest("BM_ClientTableEdit/present:1000/close:0", "per_edit"),
                    1e6 * r.fastest("BM_ClientTableEdit/present:100000/close:0", "per_edit"));
    }
    if (r.has("BM_ClientTableEdit/present:32000/close:1", "per_edit")) {
        std::printf("  %-50s %8.1f us\n", "close of a tab of 1000 among 32 such tabs",
                    1e6 * r.fastest("BM_ClientTableEdit/present:32000/close:1", "per_edit"));
    }
    for (const char* key : {"BM_GuiAction/save:0", "BM_GuiAction/save:1"}) {
        if (r.has(key, "per_action")) {
            std::printf("  %-50s %8.1f us\n", key, 1e6 * r.fastest(key, "per_action"));
        }
    }
    // One counter stands for all three: the benchmark must set the other two as well, or at()
    // throws.
    if (r.has("BM_ResidentMemory", "after_init_KiB")) {
        std::printf("  %-50s %8.0f KiB\n", "address space, loaded and started",
                    r.largest("BM_ResidentMemory", "address_space_at_load_KiB"));
        std::printf("  %-50s %8.0f KiB\n", "resident memory, loaded and started",
                    r.largest("BM_ResidentMemory", "after_init_KiB"));
        std::printf("  %-50s %8.0f KiB\n", "resident memory, 4 connections x 64 speakers",
                    r.largest("BM_ResidentMemory", "4x64_speakers_KiB"));
    }
    if (r.has("BM_ResidentMemoryAfterChurn", "library_after_churn_KiB")) {
        std::printf("  %-50s %8.0f KiB\n", "the library's resident memory, started",
                    r.largest("BM_ResidentMemoryAfterChurn", "library_after_init_KiB"));
        std::printf("  %-50s %8.0f KiB\n", "the same, every client ID joined, spoke, left",
                    r.largest("BM_ResidentMemoryAfterChurn", "library_after_churn_KiB"));
    }
    // Names the benchmarks that a filter or an error kept out, which explains a verdict of "Not
    // all goals met." under a table without a MISSED.
    for (const std::string& m : missing) {
        std::printf("  (not run: %s)\n", m.c_str());
    }
    // A goal that couldn't be judged counts against the verdict, so a filtered run doesn't claim
    // success.
    std::printf("\n%s\n", allMet && missing.empty() ? "All goals met." : "Not all goals met.");
}

}  // namespace

int main(int argc, char** argv)
{
    // Initialize() takes the library's own flags out of argv; what is left over is unknown, and
    // the program stops before spending time on benchmarks.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The goals affect the printed text only: the exit status is 0 whether they are met or missed.
    printGoals(reporter);
    benchmark::Shutdown();
    return 0;
}
