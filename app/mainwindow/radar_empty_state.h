#pragma once
// What the radar empty state says: whether this machine still looks for devices, and on which
// network.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

namespace tidewick::app {

class AppModel;

// An engine that has not started yet counts as searching.
bool radarSearching(bool isRunning, bool isSearching);
// "Looking for devices on <network>…" while searching, else "No devices found on <network>";
// without a network (an empty name) a plain sentence that says so.
QString radarTitle(bool searching, const QString& network);

class RadarEmptyStatePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The application model; anything else reads as a model that has not started.
    Q_PROPERTY(QObject* appModel READ appModel WRITE setAppModel NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString hint READ hint CONSTANT)

public:
    using QObject::QObject;

    QObject* appModel() const;
    void setAppModel(QObject* model);
    bool searching() const;
    QString title() const;
    QString hint() const;

    // Search Again: the engine searches anew and the favourites are asked at their addresses
    // (nothing happens without an engine).
    Q_INVOKABLE void searchAgain();

signals:
    void changed();

private:
    QPointer<AppModel> model_;
};

}  // namespace tidewick::app
