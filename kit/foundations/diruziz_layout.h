#pragma once
// Geometry of the device board: the diruziz point at the bottom centre, up to four device
// cards on an arc above it, and the curved route a transfer's boat travels along.
//
// Points, origin at the board's top-left corner, y growing downwards. `angles` are degrees
// counter-clockwise from the positive x axis as seen on screen (90 is straight up);
// `DiruzizRoute::heading` gives radians in screen coordinates.

#include <vector>

namespace tidewick {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct DiruzizLayout {
    static constexpr int maxDocked = 4;
    static constexpr double diruzizInset = 64;  // above the bottom edge
    static constexpr double margin = 16;        // to the left, right and top edges
    static constexpr Size maxRadius{340, 240};

    // From the left of the arc to the right; empty for no cards.
    static std::vector<double> angles(int count);
    static Point diruziz(Size board);
    static Size radii(Size board, Size card);
    // Card centres in angle order, or empty when the cards do not fit (or count is not 1...4).
    static std::vector<Point> cardCenters(int count, Size board, Size card);
    static bool fits(int count, Size board, Size card);
};

// A quadratic Bezier curve between the diruziz and a card.
struct DiruzizRoute {
    Point start;
    Point control;
    Point end;

    // The control point lies a fifth of the way across and a quarter of the way back up.
    static DiruzizRoute from(Point from, Point to);

    // `t` is clamped to 0...1 (not-a-number reads as 0).
    Point point(double t) const;
    double heading(double t) const;
    // Where the boat is drawn: outgoing travels start to end, incoming end to start.
    static double boatPosition(double progress, bool outgoing);

    friend bool operator==(const DiruzizRoute&, const DiruzizRoute&) = default;
};

}  // namespace tidewick
