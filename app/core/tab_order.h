#pragma once
// Tab follows the item tree's order; views whose items are made out of the order they show in
// (a list whose newest row is made last but shows first) put them back in reading order.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQuickItem>

namespace tidewick::app {

class TabOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // Moves `item` just before its sibling `next` in the item tree (and so in Tab's order).
    Q_INVOKABLE void placeBefore(QQuickItem* item, QQuickItem* next) const;
};

}  // namespace tidewick::app
