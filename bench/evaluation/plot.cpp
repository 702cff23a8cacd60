/*
 * Turns signals into level curves of one value per 20 ms and draws them as stacked panels in one
 * PNG. The level before is computed once and drawn in grey in each panel, with that panel's own
 * signal in red over it. Curves and grid lines share one mapping from dB to height, with 0 dB at
 * the top edge and -70 dB at the bottom. Time, however, is spread by index over the panel's width,
 * so a panel's signal should be as long as the one before it.
 */
#include "bench/evaluation/plot.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <cmath>

#include "bench/evaluation/measures.h"

namespace evaluation {

namespace {

constexpr double kStepSeconds = 0.02;
constexpr double kTopDb = 0.0;
constexpr double kBottomDb = -70.0;

// Steps of 960 samples; a shorter rest at the end is dropped, since its level would not cover a
// full step.
std::vector<double> levelCurve(const Signal& signal)
{
    std::vector<double> curve;
    const std::size_t step = at(kStepSeconds);
    for (std::size_t i = 0; i + step <= signal.size(); i += step) {
        // The floor also turns the minus infinity of digital silence into a height that can be
        // drawn.
        curve.push_back(std::max(kBottomDb, rmsDb(signal, i, i + step)));
    }
    return curve;
}

void drawCurve(QPainter& painter, const std::vector<double>& curve, const QRectF& area, const QColor& color)
{
    QPainterPath path;
    for (std::size_t k = 0; k < curve.size(); ++k) {
        // The first point lies on the left edge and the last on the right, whatever the length;
        // the division needs at least two points.
        const double x = area.left() + area.width() * static_cast<double>(k) / static_cast<double>(curve.size() - 1);
        // Pixel rows grow downwards, so -35 dB lies 240 * 35 / 70 = 120 pixels below the top.
        const double y = area.top() + area.height() * (kTopDb - curve[k]) / (kTopDb - kBottomDb);
        if (k == 0) {
            path.moveTo(x, y);
        } else {
            path.lineTo(x, y);
        }
    }
    painter.setPen(QPen(color, 1.0));
    painter.drawPath(path);
}

}  // namespace

bool writeLevelPlot(const std::string& path, const Signal& before, const std::vector<LevelPanel>& panels,
                    const std::string& caption)
{
    constexpr int kWidth = 1100;
    constexpr int kPanelHeight = 240;
    constexpr int kMargin = 60;
    // Each panel is followed by a margin that holds its time labels: two panels give 60 + 2 * 300
    // + 10 = 670 pixels.
    const int height = kMargin + static_cast<int>(panels.size()) * (kPanelHeight + kMargin) + 10;
    QImage image(kWidth, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = painter.font();
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(kMargin, 10, kWidth - 2 * kMargin, 30), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(caption));

    const std::vector<double> input = levelCurve(before);
    const double seconds = static_cast<double>(before.size()) / kRate;
    for (std::size_t p = 0; p < panels.size(); ++p) {
        const QRectF area(kMargin, kMargin + static_cast<double>(p) * (kPanelHeight + kMargin), kWidth - 2 * kMargin,
                          kPanelHeight);
        painter.setPen(QColor(220, 220, 220));
        for (double db = kTopDb; db >= kBottomDb; db -= 10.0) {
            const double y = area.top() + area.height() * (kTopDb - db) / (kTopDb - kBottomDb);
            painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            // Labels are black and lines grey, so the pen is switched for the text and back for
            // the next line.
            painter.setPen(Qt::black);
            painter.drawText(QRectF(0, y - 10, kMargin - 6, 20), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(db));
            painter.setPen(QColor(220, 220, 220));
        }
        for (double t = 0.0; t <= seconds; t += 5.0) {
            const double x = area.left() + area.width() * t / seconds;
            painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
            painter.setPen(Qt::black);
            painter.drawText(QRectF(x - 30, area.bottom() + 2, 60, 18), Qt::AlignCenter,
                             QString::number(t) + " s");
            painter.setPen(QColor(220, 220, 220));
        }
        // Grey first, so that the red curve stays visible where the two coincide.
        drawCurve(painter, input, area, QColor(150, 150, 150));
        drawCurve(painter, levelCurve(panels[p].after), area, QColor(200, 40, 30));
        painter.setPen(Qt::black);
        painter.drawRect(area);
        painter.drawText(QRectF(area.left() + 8, area.top() + 4, area.width() - 16, 22), Qt::AlignLeft,
                         QString::fromStdString(panels[p].title) +
                             QString::fromUtf8("   (grey: as sent; red: as heard; level in dBFS per 20 ms)"));
    }
    // The painter must let go of the image before the image is converted and saved.
    painter.end();
    // A few dozen colours suffice: a palette keeps the committed picture small.
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither)
        .save(QString::fromStdString(path), "PNG");
}

}  // namespace evaluation
