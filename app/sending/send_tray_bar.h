#pragma once
// The strip above the device board while the tray holds something: a thumbnail, the tray's
// summary and who gets it, Clear and Send. The rules are plain functions; the presenter reads the
// tray and the application model and keeps the selection to the devices that are nearby.

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/sending/send_tray.h"

namespace tidewick::app {

class AppModel;

// "Waiting for devices nearby", "Click the devices that should get it", "To A", "To A and B",
// "To A and 3 more".
QString trayRecipientLine(bool anyDeviceNearby, const std::vector<std::string>& selectedAliases);
// "Send" for fewer than two devices, else "Send to " and the count.
QString traySendTitle(std::size_t selectedCount);
// The headline's tooltip: every file name a line, the image's name, or the text's first 500
// characters.
QString trayDetailText(const std::optional<SendTray::Content>& content);

struct TrayThumbnail {
    enum class Kind { none, fileIcon, symbol, preview };
    Kind kind = Kind::none;
    std::string symbol;  // fileIcon and symbol: the symbol to draw
    std::optional<std::filesystem::path> previewFile;
    friend bool operator==(const TrayThumbnail&, const TrayThumbnail&) = default;
};
// What the thumbnail shows before any preview is rendered; `isFolder` tells a folder apart.
TrayThumbnail trayThumbnail(const std::optional<SendTray::Content>& content,
                            bool (*isFolder)(const std::filesystem::path&) = nullptr);
// The picture scaled down to fit `maxPixels` on its longer side, turned upright; null when the
// file is no picture. Decodes at the small size and keeps nothing.
QImage renderTrayThumbnail(const std::filesystem::path& file, int maxPixels);

class SendTrayBarPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString detailText READ detailText NOTIFY changed)
    Q_PROPERTY(QString recipientLine READ recipientLine NOTIFY changed)
    Q_PROPERTY(QString sendTitle READ sendTitle NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
    Q_PROPERTY(QString thumbnailKind READ thumbnailKind NOTIFY changed)
    Q_PROPERTY(QString thumbnailSymbol READ thumbnailSymbol NOTIFY changed)
    Q_PROPERTY(QString previewSource READ previewSource NOTIFY changed)
    Q_PROPERTY(double displayScale READ displayScale WRITE setDisplayScale NOTIFY changed)

public:
    explicit SendTrayBarPresenter(QObject* parent = nullptr);

    void setTray(SendTray* tray);
    void setAppModel(AppModel* model);
    QObject* appModelObject() const;
    void setAppModelObject(QObject* object);

    bool shown() const { return tray_ && !tray_->isEmpty(); }
    QString summary() const;
    QString detailText() const;
    QString recipientLine() const;
    QString sendTitle() const;
    bool sendEnabled() const;
    QString accessibleLabel() const;
    QString thumbnailKind() const;
    QString thumbnailSymbol() const;
    QString previewSource() const { return previewSource_; }
    const QImage& preview() const { return preview_; }
    double displayScale() const { return displayScale_; }
    void setDisplayScale(double scale);

    Q_INVOKABLE void clear();
    Q_INVOKABLE void send();

signals:
    void changed();
    void previewReady();

private:
    std::vector<Peer> selectedPeers() const;
    void trayChanged();
    void modelChanged();
    void loadPreview();

    QPointer<SendTray> tray_;
    QPointer<AppModel> model_;
    std::vector<std::string> fingerprints_;
    double displayScale_ = 1;
    std::optional<std::filesystem::path> previewFile_;
    QImage preview_;
    QString previewSource_;
    std::uint64_t previewGeneration_ = 0;
    QMetaObject::Connection trayConnection_, modelConnection_;
};

}  // namespace tidewick::app
