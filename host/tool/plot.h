// The render plot: every speaker's short-term loudness before and after, with the target marked.
#pragma once

#include <string>
#include <vector>

#include <QImage>

namespace hosttool {

struct LoudnessCurve {
    std::string speaker;
    std::vector<double> before;  // LUFS per step
    std::vector<double> after;
};

// Needs a QGuiApplication (fonts). `stepSeconds` is the spacing of the values in each curve.
QImage drawLoudnessPlot(const std::vector<LoudnessCurve>& curves, double stepSeconds, double targetDb);

}  // namespace hosttool
