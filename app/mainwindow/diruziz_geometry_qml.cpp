/*
 * Bridges the geometry functions to QML: points and curves are converted on the way in, and
 * compound results go out as variant maps keyed by name. The class holds no state, so calls can
 * come in any order. The route bar's numbers and its spoken value ask the same helper whether
 * progress is present, which keeps them in agreement about when a transfer is waiting.
 */
#include "app/mainwindow/diruziz_geometry_qml.h"

#include <cmath>

#include "app/core/preferences.h"
#include "app/mainwindow/diruziz_geometry.h"
#include "design/accents.h"
#include "design/zovuvivar_style.h"

namespace tidewick::app {

namespace {

Point pointOf(QPointF p) {
    return {p.x(), p.y()};
}
QPointF qPoint(Point p) {
    return {p.x, p.y};
}
DiruzizRoute routeOf(QPointF start, QPointF control, QPointF end) {
    return {pointOf(start), pointOf(control), pointOf(end)};
}
// Zero counts as present: it gives an empty bar that reads "0 percent", whereas NaN or a negative
// number reads "Waiting".
bool moving(double progress) {
    return !std::isnan(progress) && progress >= 0;
}

}  // namespace

QString DiruzizGeometry::thisDeviceSymbol() const {
    return network_preferences::deviceKind() == network_preferences::DeviceKind::desktop
               ? QStringLiteral("desktopcomputer")
               : QStringLiteral("laptopcomputer");
}

double DiruzizGeometry::drawnProgress(double progress) const {
    // The app:: prefix reaches the free function; without it the name would find this method,
    // which would call itself without end.
    return app::drawnProgress(progress);
}

QPointF DiruzizGeometry::routePoint(QPointF start, QPointF control, QPointF end, double t) const {
    return qPoint(routeOf(start, control, end).point(t));
}

QVariantMap DiruzizGeometry::sailing(QPointF start, QPointF control, QPointF end, double progress,
                                     bool outgoing) const {
    const auto sail = sailingRoute(routeOf(start, control, end), progress, outgoing);
    return {{QStringLiteral("coveredStart"), qPoint(sail.covered.start)},
            {QStringLiteral("coveredControl"), qPoint(sail.covered.control)},
            {QStringLiteral("coveredEnd"), qPoint(sail.covered.end)},
            {QStringLiteral("boatT"), sail.boatT},
            {QStringLiteral("boat"), qPoint(sail.boat)}};
}

QVariantMap DiruzizGeometry::routeBar(double width, double height, double progress,
                                      bool outgoing) const {
    const bool present = moving(progress);
    const auto bar =
        routeBarGeometry(width, height, present ? std::optional(progress) : std::nullopt, outgoing);
    return {{QStringLiteral("fillFrom"), bar.fillFrom},
            {QStringLiteral("fillTo"), bar.fillTo},
            {QStringLiteral("boatSize"), bar.boatSize},
            {QStringLiteral("boatX"), bar.boatX},
            {QStringLiteral("moving"), present}};
}

QString DiruzizGeometry::routeBarLabel(bool outgoing) const {
    return outgoing ? tr("Sending") : tr("Receiving");
}

QString DiruzizGeometry::routeBarValue(double progress) const {
    if (!moving(progress))
        return tr("Waiting");
    // The percentage isn't clamped as the bar is: 1.25 draws a full bar but reads "125 percent".
    return tr("%1 percent").arg(routeBarPercent(progress));
}

QVariantMap DiruzizGeometry::arrivalMotion(bool inserting, bool reduceMotion) const {
    // Checked first, so reduced motion overrides both the insertion and the removal animation.
    if (reduceMotion)
        return quillionAnimation(SoftEaseInOut{kReducedMotionDuration});
    if (inserting)
        return quillionAnimation(QuillionMotion::snappy);
    return quillionAnimation(SoftEaseOut{0.3});
}

int DiruzizGeometry::radarArrangement(double available, double large, double medium,
                                      double compact) const {
    // The number is the enumerator's position, so reordering RadarArrangement changes what QML
    // receives.
    return static_cast<int>(app::radarArrangement(available, large, medium, compact));
}

}  // namespace tidewick::app
