/*
 * Paints each speaker's loudness before and after levelling into an in-memory image, with grid,
 * axes, target line and legend. The legend is laid out first, because the number of rows it wraps
 * into decides the image's height. The longest curve then sets the time span, and a single Frame
 * maps seconds and LUFS to pixels for grid, target and curves alike. Painting goes from back to
 * front, so later steps cover earlier ones, and helpers draw with whatever pen the painter holds
 * at that moment.
 */
#include "host/tool/plot.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace hosttool {

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 640;
// The margins leave a plot area of 1090 by 480 pixels, so 10 LUFS are 80 pixels high.
constexpr int kLeft = 80;
constexpr int kRight = 30;
constexpr int kTop = 50;
constexpr int kBottom = 110;  // room for the axis label and the legend
// The grid loop counts in tens from the floor, so both limits should stay multiples of 10 for a
// line to fall on each edge.
constexpr double kFloorLufs = -60.0;
constexpr double kCeilingLufs = 0.0;

// Labels of the time axis stay this far apart, whatever the duration.
constexpr double kMinTickSpacingPx = 50.0;
// Must stay in ascending order, since tickStep takes the first entry that fits. From 60 up, the
// entries are whole minutes, which keeps the minute labels free of fractions.
constexpr double kTickStepsSeconds[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 28800};
constexpr double kSecondsPerMinute = 60.0;

// The smallest step of the list whose labels keep their distance.
double tickStep(double seconds, double widthPx)
{
    // For 600 seconds across 1090 pixels, a step of 15 gives 27 pixels and is passed over; 30
    // gives 54.5 and is taken.
    for (const double step : kTickStepsSeconds) {
        if (widthPx * step / seconds >= kMinTickSpacingPx) {
            return step;
        }
    }
    // Past roughly 174 hours even the largest step puts labels closer than the minimum, and it is
    // used all the same.
    return kTickStepsSeconds[std::size(kTickStepsSeconds) - 1];
}

// Ten colours told apart at a glance and from the grey grid; speakers beyond them get hues spread
// by the golden ratio.
const QColor kPalette[] = {QColor(31, 119, 180), QColor(214, 39, 40),   QColor(44, 160, 44),
                           QColor(148, 103, 189), QColor(255, 127, 14), QColor(23, 190, 207),
                           QColor(140, 86, 75),   QColor(227, 119, 194), QColor(45, 45, 160),
                           QColor(188, 189, 34)};
constexpr double kGoldenRatioConjugate = 0.6180339887498949;  // (sqrt(5) - 1) / 2

QColor speakerColour(std::size_t index)
{
    if (index < std::size(kPalette)) {
        return kPalette[index];
    }
    // The fraction keeps the hue within the 0 to 1 that fromHsvF accepts. Index 10 gives 6.18, so
    // hue 0.18; index 11 gives 6.80, so hue 0.80, far from its neighbour.
    return QColor::fromHsvF(std::fmod(double(index) * kGoldenRatioConjugate, 1.0), 0.85, 0.7);
}

// The legend's entries wrap into rows of this height, and the picture grows by them.
constexpr int kLegendRowHeight = 24;
constexpr double kLegendSwatch = 30.0;
constexpr double kLegendGap = 24.0;

// Maps time and loudness to pixels inside `area`. `seconds` is a divisor and must be above zero.
struct Frame {
    QRectF area;
    double seconds;

    QPointF at(double time, double lufs) const
    {
        // Values outside the scale land on the edge instead of outside the plot, which also holds
        // for a target level beyond it. Pixel y grows downwards, hence the subtraction from the
        // bottom: -30 LUFS lies halfway up.
        const double clamped = std::clamp(lufs, kFloorLufs, kCeilingLufs);
        return {area.left() + area.width() * time / seconds,
                area.bottom() - area.height() * (clamped - kFloorLufs) / (kCeilingLufs - kFloorLufs)};
    }
};

// Gaps where the meter has nothing to say (silence below the floor) break the line.
void drawCurve(QPainter& painter, const Frame& frame, const std::vector<double>& values, double stepSeconds)
{
    QPainterPath path;
    bool drawing = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Silence can arrive as minus infinity, which must not reach the path. Clearing `drawing`
        // makes the next usable value start a new stretch with moveTo.
        if (!std::isfinite(values[i]) || values[i] < kFloorLufs) {
            drawing = false;
            continue;
        }
        // Value i stands at the end of its step, so the first is one step in and the last of the
        // longest curve meets the right edge.
        const QPointF point = frame.at(double(i + 1) * stepSeconds, values[i]);
        if (drawing) {
            path.lineTo(point);
        } else {
            path.moveTo(point);
            drawing = true;
        }
    }
    // Stroking one path, rather than separate segments, lets the dash pattern run on across the
    // points.
    painter.drawPath(path);
}

}  // namespace

QImage drawLoudnessPlot(const std::vector<LoudnessCurve>& curves, double stepSeconds, double targetDb)
{
    // The painter gets this same font later; measuring with another one would misplace the legend
    // entries.
    QFont font;
    font.setPixelSize(14);
    // Where each legend entry goes: left to right, a new row where the next would pass the edge.
    const QFontMetricsF metrics(font);
    std::vector<QPointF> legendAt;
    double legendX = kLeft;
    int legendRow = 0;
    for (const LoudnessCurve& curve : curves) {
        const double width = kLegendSwatch + 6 + metrics.horizontalAdvance(QString::fromStdString(curve.speaker));
        // The first entry of a row is never wrapped, so a name wider than the picture does not
        // leave an empty row. With entries 500 wide, the second starts at 604 and ends at 1104,
        // within 1170; the third would start at 1128 and moves down.
        if (legendX > kLeft && legendX + width > kWidth - kRight) {
            legendX = kLeft;
            ++legendRow;
        }
        legendAt.emplace_back(legendX, kHeight - 30 + legendRow * kLegendRowHeight);
        legendX += width + kLegendGap;
    }
    // The first legend row already fits in the bottom margin, so only further rows add height.
    QImage image(kWidth, kHeight + legendRow * kLegendRowHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Starting at 1 keeps the time span above zero when there are no curves or all are empty.
    std::size_t steps = 1;
    for (const LoudnessCurve& curve : curves) {
        steps = std::max({steps, curve.before.size(), curve.after.size()});
    }
    const Frame frame{QRectF(kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom),
                      double(steps) * stepSeconds};

    painter.setFont(font);

    painter.setPen(QPen(QColor(225, 225, 225), 1));
    for (double lufs = kFloorLufs; lufs <= kCeilingLufs; lufs += 10.0) {
        painter.drawLine(frame.at(0.0, lufs), frame.at(frame.seconds, lufs));
        // Labels are black and lines grey, so the pen changes twice per round.
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, frame.at(0.0, lufs).y() - 10, kLeft - 8, 20), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(int(lufs)));
        painter.setPen(QPen(QColor(225, 225, 225), 1));
    }
    const double tick = tickStep(frame.seconds, frame.area.width());
    const bool minutes = tick >= kSecondsPerMinute;
    // The small tolerance keeps the last tick when rounding puts it just past the end.
    for (double t = 0.0; t <= frame.seconds + 1e-9; t += tick) {
        painter.setPen(QPen(QColor(225, 225, 225), 1));
        painter.drawLine(frame.at(t, kFloorLufs), frame.at(t, kCeilingLufs));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(frame.at(t, kFloorLufs).x() - 30, frame.area.bottom() + 4, 60, 20), Qt::AlignCenter,
                         QString::number(minutes ? t / kSecondsPerMinute : t, 'g', 6));
    }
    painter.setPen(Qt::black);
    painter.drawRect(frame.area);
    painter.drawText(QRectF(0, frame.area.bottom() + 24, kWidth, 20), Qt::AlignCenter,
                     minutes ? "time (min)" : "time (s)");
    painter.save();
    // The origin moves to the middle of the left margin before turning, so the text rectangle,
    // centred on the origin, turns in place. The restore below brings back upright coordinates for
    // the title.
    painter.translate(18, frame.area.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-150, -10, 300, 20), Qt::AlignCenter, "short-term loudness (LUFS)");
    painter.restore();
    painter.drawText(QRectF(0, 10, kWidth, 30), Qt::AlignCenter,
                     "Calmvoice: short-term loudness before (dashed) and after (solid) levelling");

    painter.setPen(QPen(Qt::black, 2, Qt::DashDotLine));
    painter.drawLine(frame.at(0.0, targetDb), frame.at(frame.seconds, targetDb));
    painter.drawText(QRectF(frame.area.left() + 8, frame.at(0.0, targetDb).y() - 22, 600, 20),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QString("target level %1 dB (of the envelope peak)").arg(targetDb, 0, 'g', 4));

    // The index ties a curve to its colour and to its legend position, so `legendAt` must have one
    // entry per curve in the same order.
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const QColor colour = speakerColour(i);
        const double x = legendAt[i].x();
        const double y = legendAt[i].y();
        QColor faded = colour;
        faded.setAlpha(150);
        painter.setPen(QPen(faded, 1.5, Qt::DashLine));
        drawCurve(painter, frame, curves[i].before, stepSeconds);
        painter.setPen(QPen(colour, 2.5, Qt::SolidLine));
        drawCurve(painter, frame, curves[i].after, stepSeconds);

        // The legend sample is drawn with the solid pen still set from the "after" curve, so it
        // has to come before the switch to black for the name.
        painter.drawLine(QPointF(x, y), QPointF(x + kLegendSwatch, y));
        painter.setPen(Qt::black);
        const QString name = QString::fromStdString(curves[i].speaker);
        painter.drawText(QRectF(x + kLegendSwatch + 6, y - 10, kWidth - x, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    return image;
}

}  // namespace hosttool
