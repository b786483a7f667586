#pragma once
// One browser link as a link sheet sees it: the engine and its listener on a chosen local
// interface, the options and PIN, network changes, the engine's snapshots republished on the
// main thread, and the pictures of shared files. One controller per open sheet; the sheet calls
// `activate()` when it shows and `stop()` when it goes away. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "app/browserlink/link_thumbnails.h"
#include "kit/browserlink/engine.h"
#include "kit/browserlink/interfaces.h"
#include "kit/browserlink/model.h"
#include "kit/common/runtime.h"
#include "kit/common/timestamp.h"

namespace tidewick {
class UserDefaults;
}

namespace tidewick::app {

// The listener of one engine on one interface. `start` calls back exactly once, on the main
// thread, with the link's URL or why it could not listen.
class BrowserLinkListener {
public:
    using Result = std::variant<std::string, std::error_code>;
    virtual ~BrowserLinkListener() = default;
    virtual const std::shared_ptr<BrowserLinkEngine>& engine() const = 0;
    virtual void start(std::function<void(Result)> completion) = 0;
    // Closes the listener and its connections, then stops the engine.
    virtual void stop() = 0;
};

// Reports that the machine's addresses or links changed, on the main thread.
class LinkPathMonitor {
public:
    virtual ~LinkPathMonitor() = default;
};

// What the controller asks of the system; tests replace single members.
struct BrowserLinkServices {
    std::function<std::vector<BrowserLinkInterface>()> interfaces;
    std::function<Executor()> executor;
    std::function<std::shared_ptr<BrowserLinkQueue>()> makeQueue;
    std::function<std::shared_ptr<BrowserLinkListener>(std::shared_ptr<BrowserLinkEngine>, BrowserLinkInterface)>
        makeListener;
    std::function<std::unique_ptr<LinkPathMonitor>(std::function<void()> changed)> makePathMonitor;
    // A token that keeps the machine from idle sleep while it is held; null when it cannot.
    std::function<std::shared_ptr<void>(const QString& reason)> beginActivity;
    std::function<bool()> applicationIsActive;
    // One short, informational request for the user's attention (the window's urgency hint).
    std::function<void()> requestAttention;
    std::function<void(const QString&)> copyText;
    std::function<void(const std::vector<std::filesystem::path>&)> reveal;
    std::function<Timestamp()> now;
    std::function<UserDefaults&()> defaults;

    // The system's own: every member set.
    static BrowserLinkServices system();
};

// The local files among file URLs and absolute paths; anything else is left out.
std::vector<std::filesystem::path> localFilePaths(const QStringList& urls);

// The name this computer gives itself: the pretty host name, else the host name, else
// "this computer".
std::string browserLinkComputerName();

class BrowserLinkController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the link presenter for each sheet")
    Q_PROPERTY(QString mode READ modeText CONSTANT)
    Q_PROPERTY(QString phase READ phaseText NOTIFY changed)
    Q_PROPERTY(QString linkURL READ linkURLText NOTIFY changed)
    Q_PROPERTY(QString pin READ pinText NOTIFY changed)
    Q_PROPERTY(QString expiry READ expiryText NOTIFY changed)
    Q_PROPERTY(bool requirePIN READ requirePIN NOTIFY changed)
    Q_PROPERTY(bool askFirst READ askFirst NOTIFY changed)
    Q_PROPERTY(bool isExpired READ isExpired NOTIFY snapshotChanged)
    Q_PROPERTY(bool hasExpiresAt READ hasExpiresAt NOTIFY snapshotChanged)
    Q_PROPERTY(bool hasActiveTransfers READ hasActiveTransfers NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantList interfaces READ interfaceList NOTIFY changed)
    Q_PROPERTY(QString interfaceID READ interfaceID NOTIFY changed)
    Q_PROPERTY(QString receiveFolder READ receiveFolderText NOTIFY changed)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY changed)
    Q_PROPERTY(double totalBytes READ totalBytesValue NOTIFY changed)
    // Moves on every published change, snapshots included: bindings on the methods read it.
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    struct Phase {
        enum class Kind { starting, noNetwork, failed, running };
        Kind kind = Kind::starting;
        std::string url;  // only for running
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // Where the link's uploads go and how it names this computer; the application replaces
    // both at start.
    static std::function<std::filesystem::path()> currentSaveFolder;
    static std::function<std::string()> currentMacName;
    static BrowserLinkServices& services();

    BrowserLinkController(BrowserLinkMode mode, const std::vector<std::filesystem::path>& files,
                          QObject* parent = nullptr);
    ~BrowserLinkController() override;

    BrowserLinkMode mode() const { return mode_; }
    const Phase& phase() const { return phase_; }
    const BrowserLinkSnapshot& snapshot() const { return snapshot_; }
    const std::vector<BrowserLinkFile>& files() const { return files_; }
    const std::vector<BrowserLinkInterface>& interfaces() const { return interfaces_; }
    const std::optional<BrowserLinkInterface>& interface() const { return interface_; }
    const BrowserLinkOptions& options() const { return options_; }
    const std::string& pin() const { return pin_; }
    const std::filesystem::path& receiveFolder() const { return receiveFolder_; }
    // The running link's engine; null while no link is up.
    std::shared_ptr<BrowserLinkEngine> engine() const;
    bool hasServer() const { return server_ != nullptr; }
    std::optional<std::string> linkURL() const;
    bool hasActiveTransfers() const;
    std::uint64_t totalBytes() const;
    // The newest thumbnail job (tests).
    const std::shared_ptr<LinkThumbnailJob>& thumbnailTask() const { return thumbnailTask_; }
    LinkThumbnailWorker& thumbnailWorker() { return thumbnails_; }

    Q_INVOKABLE void activate();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void start();
    Q_INVOKABLE void tearDown();
    Q_INVOKABLE void newLink();
    // The code panel's "Try Again".
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void copyLink();
    void setExpiry(BrowserLinkExpiry expiry);
    Q_INVOKABLE void setExpiry(const QString& expiry);
    Q_INVOKABLE void setRequirePIN(bool required);
    Q_INVOKABLE void setAskFirst(bool askFirst);
    void selectInterface(const BrowserLinkInterface& interface);
    Q_INVOKABLE void selectInterface(const QString& id);
    void addFiles(const std::vector<std::filesystem::path>& urls);
    Q_INVOKABLE void addFiles(const QStringList& urls);
    Q_INVOKABLE void removeFile(const QString& id);
    Q_INVOKABLE void acceptUpload(const QString& id);
    void showInFinder(const BrowserLinkUploadBatch& batch);
    Q_INVOKABLE void showInFinder(const QString& batchID);
    // The four answers the sheets give straight to the running engine; nothing without a link.
    Q_INVOKABLE void allowVisitor(const QString& id);
    Q_INVOKABLE void blockVisitor(const QString& id);
    Q_INVOKABLE void declineUpload(const QString& id);
    Q_INVOKABLE void cancelUpload(const QString& id);
    // The code panel's information line at `now` (seconds since 1970).
    Q_INVOKABLE QString infoLine(double now) const;
    Q_INVOKABLE bool infoLineShown() const;

    // Called by the path monitor on every change.
    void pathChanged();

    QString modeText() const { return QString::fromUtf8(rawValue(mode_).data()); }
    QString phaseText() const;
    QString linkURLText() const { return QString::fromStdString(linkURL().value_or("")); }
    QString pinText() const { return QString::fromStdString(pin_); }
    QString expiryText() const { return QString::fromUtf8(rawValue(options_.expiry).data()); }
    bool requirePIN() const { return options_.pin.has_value(); }
    bool askFirst() const { return options_.askFirst; }
    bool isExpired() const { return snapshot_.isExpired; }
    bool hasExpiresAt() const { return snapshot_.expiresAt.has_value(); }
    QVariantList interfaceList() const;
    QString interfaceID() const { return interface_ ? QString::fromStdString(interface_->id()) : QString(); }
    QString receiveFolderText() const { return QString::fromStdString(receiveFolder_.string()); }
    int fileCount() const { return static_cast<int>(files_.size()); }
    double totalBytesValue() const { return static_cast<double>(totalBytes()); }
    int revision() const { return revision_; }

signals:
    void changed();
    void snapshotChanged();

private:
    void publish();
    void setPhase(Phase phase);
    void applySnapshot(BrowserLinkSnapshot snapshot, std::uint64_t generation);
    void serverStarted(const BrowserLinkListener::Result& result, std::uint64_t generation);
    void generateThumbnails(const std::vector<BrowserLinkFile>& files);
    void changeOptions(BrowserLinkOptions options);
    UserDefaults& defaults() const;

    const BrowserLinkMode mode_;
    Phase phase_;
    BrowserLinkSnapshot snapshot_;
    std::vector<BrowserLinkFile> files_;
    std::vector<BrowserLinkInterface> interfaces_;
    std::optional<BrowserLinkInterface> interface_;
    BrowserLinkOptions options_;
    std::string pin_;
    std::filesystem::path receiveFolder_;
    std::shared_ptr<BrowserLinkListener> server_;
    // Counts links: late completions and snapshots of an earlier link carry an older number.
    std::uint64_t generation_ = 0;
    std::unique_ptr<LinkPathMonitor> monitor_;
    std::shared_ptr<void> activity_;
    LinkThumbnailWorker thumbnails_;
    std::shared_ptr<LinkThumbnailJob> thumbnailTask_;
    // Shared by every thumbnail job of the current link; set when the link ends.
    std::shared_ptr<std::atomic<bool>> linkThumbnailsCancelled_;
    bool isStopped_ = false;
    int revision_ = 0;
};

// The code panel's information line: what the link needs and how long it works, then the
// countdown to `expiresAt` when it has one.
QString linkInfoDetails(const BrowserLinkOptions& options, const std::string& pin, BrowserLinkMode mode,
                        const BrowserLinkSnapshot& snapshot, bool hasLink);
// "Expires in m:ss", never below 0:00; empty without an expiry time, when expired or without a link.
QString linkCountdownText(Timestamp now, const BrowserLinkSnapshot& snapshot, bool hasLink);
QString linkInfoLine(const QString& details, const QString& countdown);

}  // namespace tidewick::app
