#pragma once
// The diruziz measures and texts as the QML views bind to them.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariantMap>

namespace tidewick::app {

class DiruzizGeometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // "desktopcomputer" or "laptopcomputer", by this machine's device kind.
    Q_PROPERTY(QString thisDeviceSymbol READ thisDeviceSymbol CONSTANT)

public:
    QString thisDeviceSymbol() const;

    Q_INVOKABLE double drawnProgress(double progress) const;
    Q_INVOKABLE QPointF routePoint(QPointF start, QPointF control, QPointF end, double t) const;
    // {coveredStart, coveredControl, coveredEnd, boatT, boat}.
    Q_INVOKABLE QVariantMap sailing(QPointF start, QPointF control, QPointF end, double progress,
                                    bool outgoing) const;
    // {fillFrom, fillTo, boatSize, boatX, moving}; a NaN or negative progress is absent.
    Q_INVOKABLE QVariantMap routeBar(double width, double height, double progress,
                                     bool outgoing) const;
    Q_INVOKABLE QString routeBarLabel(bool outgoing) const;
    Q_INVOKABLE QString routeBarValue(double progress) const;
    // The arrival mark's insertion (a snappy spring) or removal (ease-out 0.3 s); under reduce
    // motion a 0.15 s ease in and out. {duration, easingType, overshoot}.
    Q_INVOKABLE QVariantMap arrivalMotion(bool inserting, bool reduceMotion) const;
    // 0 large, 1 medium, 2 compact, 3 scrolling.
    Q_INVOKABLE int radarArrangement(double available, double large, double medium,
                                     double compact) const;
};

}  // namespace tidewick::app
