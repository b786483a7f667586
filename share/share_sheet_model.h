#pragma once
// The share program's one state object: it turns the given items into files and a text, lists
// the devices that the application last published in the shared container, and, when the user
// picks one, writes a hand-off request into the container's inbox (copying first into the
// request's staging folder what may vanish before the application reads it), then signals the
// running application or starts it in the background. It never sends anything itself.
//
// Everything runs on the main thread. The host (the session bus, the application's program, the
// folders) is a seam, so that tests drive every path without a desktop.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/automation/device_snapshot.h"
#include "kit/automation/handoff_inbox.h"
#include "kit/common/uuid.h"
#include "share/share_items.h"

namespace tidewick::app {

// The rows of the sheet's device list: the nearby devices, then the remembered ones, each row
// with the title of its section.
class ShareDeviceRows : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        FingerprintRole = Qt::UserRole + 1,
        AliasRole,
        SubtitleRole,
        SymbolNameRole,
        IsNearbyRole,
        IsTrustedRole,
        SectionRole,
    };
    struct Row {
        DeviceSnapshot::Device device;
        QString section;
        friend bool operator==(const Row&, const Row&) = default;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a fingerprint, or -1; the fingerprint of a row, or "".
    Q_INVOKABLE int rowOf(const QString& fingerprint) const;
    Q_INVOKABLE QString fingerprintAt(int row) const;
    // Resets the model only when the rows differ.
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

class ShareSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the share program")
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    // The phase's name ("loading", "ready", "nothingToSend", "unavailable"), for the view.
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY changed)
    Q_PROPERTY(bool appRunning READ appRunning NOTIFY changed)
    Q_PROPERTY(bool isSending READ isSending NOTIFY changed)
    Q_PROPERTY(QString summary READ summaryText NOTIFY changed)
    Q_PROPERTY(bool hasDevices READ hasDevices NOTIFY changed)
    Q_PROPERTY(QString problem READ problem NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* devices READ devices CONSTANT)

public:
    enum class Phase { loading, ready, nothingToSend, unavailable };
    Q_ENUM(Phase)

    // What the model asks of the desktop.
    struct Host {
        // The shared container (created owner-only when missing), or none when it cannot be had.
        std::function<std::optional<std::filesystem::path>()> container;
        std::function<bool()> applicationRunning;
        // Posts a signal named like TidewickSignals' names on the session bus.
        std::function<void(const std::string& name)> post;
        // Starts the application's program with these arguments; false when it could not be
        // found or started.
        std::function<bool(const std::vector<std::string>& arguments)> launchApplication;
        std::filesystem::path homeDirectory;
        std::filesystem::path temporaryDirectory;
        std::filesystem::path runtimeDirectory;
        std::filesystem::path workingFolder;
        std::function<Timestamp()> now;

        // The desktop this process runs on.
        static Host system();
    };

    // Seconds between two readings of the device snapshot while the sheet shows.
    static constexpr int refreshInterval = 1000;

    ShareSheetModel(std::vector<ShareAttachment> attachments, HandoffRequest::Source source,
                    Host host, QObject* parent = nullptr);
    ~ShareSheetModel() override;

    // Called once with true after a queued hand-off that the application was told of, or with
    // false on cancel.
    std::function<void(bool)> onFinish;

    void start();
    void stop();
    void refresh();
    // Runs the loading at once (start() queues it).
    void loadItems();

    // Hands everything to the application, for this device.
    void send(const DeviceSnapshot::Device& device);
    // The device of that fingerprint from the nearby list, else the remembered one; nothing
    // happens when there is none.
    Q_INVOKABLE void sendTo(const QString& fingerprint);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void openApplication(bool inBackground);

    Phase phase() const { return phase_; }
    QString phaseName() const;
    bool appRunning() const { return appRunning_; }
    bool isSending() const { return isSending_; }
    bool hasDevices() const { return !nearby_.empty() || !remembered_.empty(); }
    const std::vector<DeviceSnapshot::Device>& nearby() const { return nearby_; }
    const std::vector<DeviceSnapshot::Device>& remembered() const { return remembered_; }
    const std::vector<std::string>& fileURLs() const { return fileURLs_; }
    const std::optional<std::string>& text() const { return text_; }
    const Uuid& requestID() const { return requestID_; }
    const std::optional<HandoffInbox>& inbox() const { return inbox_; }
    bool isFinished() const { return finished_; }
    bool isRefreshing() const { return refreshTimer_.isActive(); }
    // Why an item was not taken, one line each, in the order given.
    const std::vector<std::string>& skipped() const { return skipped_; }
    std::string summary() const;
    QString summaryText() const { return QString::fromStdString(summary()); }
    QString problem() const { return problem_; }
    QAbstractListModel* devices() { return &rows_; }

signals:
    void changed();

private:
    // False when the application was not running and could not be started.
    bool notifyApplication();
    static QString couldNotStart();
    void updateRows();
    // Copies `path` into the staging folder under a name not in `names` (which then holds it);
    // the copy's path, or none.
    std::optional<std::string> stage(const std::string& path, std::set<std::string>& names);

    std::vector<ShareAttachment> attachments_;
    HandoffRequest::Source source_;
    Host host_;
    Phase phase_ = Phase::loading;
    std::vector<DeviceSnapshot::Device> nearby_;
    std::vector<DeviceSnapshot::Device> remembered_;
    bool appRunning_ = false;
    std::vector<std::string> fileURLs_;
    std::optional<std::string> text_;
    bool isSending_ = false;
    Uuid requestID_;
    std::optional<HandoffInbox> inbox_;
    QTimer refreshTimer_;
    bool finished_ = false;
    bool loadStarted_ = false;
    std::vector<std::string> skipped_;
    QString problem_;
    ShareDeviceRows rows_;
};

// The role the program plays, from its identity: the quick action when the identifier ends in
// exactly ".quickaction", else the share program.
HandoffRequest::Source shareSourceForIdentifier(const std::optional<std::string>& identifier);

}  // namespace tidewick::app
