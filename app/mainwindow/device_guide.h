#pragma once
// The guide to getting another device ready: the ways for each kind of device in order of
// ease, the store code's caption, the Quick Share row in its two forms and the radar line that
// reports the first devices found.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <vector>

#include "kit/foundations/onboarding.h"

namespace tidewick::app {

class AppModel;

struct GuideRowSpec {
    // `browserLink` carries the link buttons, `quickShare` follows the Quick Share switch,
    // `download` carries "Open Download Page"; `note` is a line with an info symbol.
    enum class Kind { browserLink, freeApp, quickShare, download, note };
    Kind kind = Kind::note;
    QString symbol;
    QString title;
    QString caption;
    friend bool operator==(const GuideRowSpec&, const GuideRowSpec&) = default;
};

// The ways column of a kind, in order. The Quick Share row's texts are those of its switch
// (quickShareGuideRow).
std::vector<GuideRowSpec> guideRows(OtherDeviceKind kind);
// Quick Share as this computer runs it: advertising ("on"), on its way ("starting"), turned on
// but unable to advertise ("failed", with the reason Settings shows), or switched off ("off").
// The row says what is true now, and what to do when phones cannot see this computer.
GuideRowSpec quickShareGuideRow(bool enabled, const QString& advertising,
                                const QString& deviceName);
// Every kind but another computer shows its app's store code.
bool guideShowsStoreCode(OtherDeviceKind kind);
QString guideStoreCaption(OtherDeviceKind kind);
QString guideKindTitle(OtherDeviceKind kind);

// "Waiting for your first device…", "Found <alias>" or "Found <alias> and <n − 1> more".
QString firstDeviceMessage(std::size_t count, const QString& firstAlias);
// The rings move only while nothing is found, motion is allowed and the window is active.
bool firstDeviceRingsAnimating(std::size_t count, bool reduceMotion, bool windowActive);

class DeviceGuideModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY changed)
    Q_PROPERTY(int peerCount READ peerCount NOTIFY changed)
    Q_PROPERTY(QString radarMessage READ radarMessage NOTIFY changed)

public:
    explicit DeviceGuideModel(QObject* parent = nullptr);

    void setAppModel(AppModel* model);
    int peerCount() const;
    QString radarMessage() const;

    // Raw kinds in picker order, and each kind's segment title.
    Q_INVOKABLE QStringList kinds() const;
    Q_INVOKABLE QString kindTitle(const QString& kind) const;
    // The rows of a kind: kind, symbol, title, caption.
    Q_INVOKABLE QVariantList rows(const QString& kind) const;
    Q_INVOKABLE QVariantMap quickShareRow(bool enabled, const QString& advertising,
                                          const QString& deviceName) const;
    Q_INVOKABLE bool showsStoreCode(const QString& kind) const;
    Q_INVOKABLE QString storeCaption(const QString& kind) const;
    Q_INVOKABLE bool ringsAnimating(int count, bool reduceMotion, bool windowActive) const;

signals:
    void changed();

private:
    QObject* appModelObject() const;
    void setAppModelObject(QObject* object);

    QPointer<AppModel> model_;
    QMetaObject::Connection connection_;
};

}  // namespace tidewick::app
