/*
 * Places device cards on an elliptical arc and computes the curve between two points of the board.
 * Angles and radii feed the card centres, which are then checked against the margins, the bottom
 * point and each other; one failed check empties the whole result, and fits relies on that. The
 * code is pure arithmetic with no shared state.
 */
#include "kit/foundations/diruziz_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tidewick {
namespace {

constexpr double clearance = 36;  // kept free around the diruziz
constexpr double cardGap = 8;

double clampUnit(double t) {
    if (!(t >= 0))
        return 0;  // also not-a-number
    return std::min(t, 1.0);
}

}  // namespace

std::vector<double> DiruzizLayout::angles(int count) {
    if (count <= 0)
        return {};
    if (count == 1)
        return {90};
    // Neighbours stand 45 degrees apart until the spread reaches 130. Two cards get 112.5 and
    // 67.5; four would need 135, so they get 155, 111.7, 68.3 and 25. A count of 1 has returned
    // already, which keeps the division below valid.
    double spread = std::min(45.0 * (count - 1), 130.0);
    double step = spread / (count - 1);
    double first = 90 + spread / 2;
    std::vector<double> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        result.push_back(first - i * step);
    return result;
}

Point DiruzizLayout::diruziz(Size board) {
    return {board.width * 0.5, board.height - diruzizInset};
}

Size DiruzizLayout::radii(Size board, Size card) {
    // The largest radii that keep a card inside the margins. An 800 by 600 board with 120 by 80
    // cards gives 324 across, and 480 upwards, capped at 240.
    double rx = board.width * 0.5 - card.width * 0.5 - margin;
    double ry = (board.height - diruzizInset) - card.height * 0.5 - margin;
    return {std::clamp(rx, 0.0, maxRadius.width), std::clamp(ry, 0.0, maxRadius.height)};
}

std::vector<Point> DiruzizLayout::cardCenters(int count, Size board, Size card) {
    if (count < 1 || count > maxDocked)
        return {};
    auto centre = diruziz(board);
    auto radius = radii(board, card);
    const double w = card.width, h = card.height;
    std::vector<Point> centres;
    for (double angle : angles(count)) {
        double theta = angle * std::numbers::pi / 180;
        // Sine is subtracted because y grows downwards.
        Point p{centre.x + radius.width * std::cos(theta),
                centre.y - radius.height * std::sin(theta)};
        bool outside =
            p.x - w / 2 < margin || p.x + w / 2 > board.width - margin || p.y - h / 2 < margin;
        bool overDiruziz =
            std::abs(p.x - centre.x) < clearance + w / 2 && p.y + h / 2 > centre.y - clearance;
        if (outside || overDiruziz)
            return {};
        centres.push_back(p);
    }
    // Two cards collide only when they are too close on both axes; enough distance on one is
    // sufficient.
    for (std::size_t i = 0; i < centres.size(); ++i)
        for (std::size_t j = i + 1; j < centres.size(); ++j)
            if (std::abs(centres[i].x - centres[j].x) < w + cardGap &&
                std::abs(centres[i].y - centres[j].y) < h + cardGap)
                return {};
    return centres;
}

bool DiruzizLayout::fits(int count, Size board, Size card) {
    return !cardCenters(count, board, card).empty();
}

DiruzizRoute DiruzizRoute::from(Point a, Point b) {
    // From (400, 536) to (200, 296) the control point is (360, 356), so the curve leaves steeply
    // and flattens towards the end.
    return {a, {a.x + 0.2 * (b.x - a.x), b.y + 0.25 * (a.y - b.y)}, b};
}

Point DiruzizRoute::point(double t) const {
    t = clampUnit(t);
    double u = 1 - t;
    return {u * u * start.x + 2 * u * t * control.x + t * t * end.x,
            u * u * start.y + 2 * u * t * control.y + t * t * end.y};
}

double DiruzizRoute::heading(double t) const {
    t = clampUnit(t);
    // The curve's derivative, so the heading follows the tangent. A negative dy, and so a negative
    // angle, points up the screen.
    double dx = 2 * (1 - t) * (control.x - start.x) + 2 * t * (end.x - control.x);
    double dy = 2 * (1 - t) * (control.y - start.y) + 2 * t * (end.y - control.y);
    return std::atan2(dy, dx);
}

double DiruzizRoute::boatPosition(double progress, bool outgoing) {
    double p = clampUnit(progress);
    return outgoing ? p : 1 - p;
}

}  // namespace tidewick
