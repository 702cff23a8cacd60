// The README's plot: a speaker's level through pauses, before and after each leveller, as a PNG.
#pragma once

#include <string>
#include <vector>

#include "bench/evaluation/levellers.h"

namespace evaluation {

struct LevelPanel {
    std::string title;
    Signal after;
};

// Needs a QGuiApplication. False when the file cannot be written.
bool writeLevelPlot(const std::string& path, const Signal& before, const std::vector<LevelPanel>& panels,
                    const std::string& caption);

}  // namespace evaluation
