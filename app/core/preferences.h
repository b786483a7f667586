#pragma once
// The application's preferences in the user defaults: what happens to received files
// (ReceivingPreferences, owned by the application model), to received photos and videos
// (MediaReceivePreferences), whether the application shows as a window and starts at login
// (GeneralPreferences), and this machine's identity on the network (NetworkPreferences).
//
// Each object reads its keys once when created and writes a key at every change. Folders are
// kept as absolute path strings. A write that fails keeps the value for this run and says so
// through `lastWriteError`, instead of silently reverting at the next start.

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/foundations/user_defaults.h"
#include "kit/receive/after_receive_planner.h"
#include "kit/receive/receive_settings.h"

namespace tidewick::app {

namespace defaults_keys {
inline constexpr std::string_view saveFolder = "tidewick.receive.saveFolderBookmark";
inline constexpr std::string_view mediaFolder = "tidewick.receive.mediaFolderBookmark";
inline constexpr std::string_view subfolderPerDevice = "tidewick.receive.subfolderPerDevice";
inline constexpr std::string_view autoAccept = "tidewick.receive.autoAccept";
inline constexpr std::string_view afterReceive = "tidewick.receive.afterReceive";
inline constexpr std::string_view keepModificationDates = "tidewick.receive.keepModificationDates";
inline constexpr std::string_view copyTextToClipboard = "tidewick.receive.copyTextToClipboard";
inline constexpr std::string_view mediaRule = "tidewick.receive.mediaRule";
inline constexpr std::string_view trashAfterImport = "tidewick.receive.trashAfterPhotosImport";
inline constexpr std::string_view deviceKind = "tidewick.network.deviceKind";
inline constexpr std::string_view deviceID = "tidewick.network.deviceID";
inline constexpr std::string_view receivePIN = "tidewick.receive.pin";
inline constexpr std::string_view alias = "tidewick.device.alias";
inline constexpr std::string_view discoveryIntroduced = "tidewick.device.discoveryIntroduced";
inline constexpr std::string_view onboardingCompleted = "tidewick.onboarding.completed";
inline constexpr std::string_view networkConfiguration = "tidewick.network.configuration";
inline constexpr std::string_view visibility = "tidewick.network.visibility";
}  // namespace defaults_keys

// A JSON-coded value under a key. Absent, of the wrong shape or undecodable: nullopt.
template <typename T>
std::optional<T> decodeDefaultsJSON(const UserDefaults& defaults, std::string_view key) {
    return defaults.get<T>(key);
}
// Stores the value's JSON; gives what went wrong when it could not be encoded or written.
template <typename T>
std::optional<std::string> encodeDefaultsJSON(UserDefaults& defaults, const T& value,
                                              std::string_view key) {
    Json json;
    try {
        json = value;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return defaults.set(key, std::move(json));
}

// A Boolean under a key; nullopt when absent or not a Boolean.
std::optional<bool> defaultsBool(const UserDefaults& defaults, std::string_view key);

class ReceivingPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString saveFolder READ saveFolderText NOTIFY changed)
    Q_PROPERTY(QString folderInUse READ folderInUseText NOTIFY changed)
    Q_PROPERTY(QString mediaFolder READ mediaFolderText NOTIFY changed)
    Q_PROPERTY(
        bool subfolderPerDevice READ subfolderPerDevice WRITE setSubfolderPerDevice NOTIFY changed)
    Q_PROPERTY(QString autoAccept READ autoAcceptText WRITE setAutoAcceptText NOTIFY changed)
    Q_PROPERTY(QString afterReceive READ afterReceiveText WRITE setAfterReceiveText NOTIFY changed)
    Q_PROPERTY(bool keepModificationDates READ keepModificationDates WRITE setKeepModificationDates
                   NOTIFY changed)
    Q_PROPERTY(bool copyTextToClipboard READ copyTextToClipboard WRITE setCopyTextToClipboard NOTIFY
                   changed)
    Q_PROPERTY(QString lastWriteError READ lastWriteError NOTIFY changed)

public:
    explicit ReceivingPreferences(UserDefaults& defaults, QObject* parent = nullptr);

    UserDefaults& defaults() const { return defaults_; }
    const std::optional<std::filesystem::path>& saveFolder() const { return saveFolder_; }
    const std::optional<std::filesystem::path>& mediaFolder() const { return mediaFolder_; }
    bool subfolderPerDevice() const { return subfolderPerDevice_; }
    AutoAcceptPolicy autoAccept() const { return autoAccept_; }
    AfterReceiveAction afterReceive() const { return afterReceive_; }
    bool keepModificationDates() const { return keepModificationDates_; }
    bool copyTextToClipboard() const { return copyTextToClipboard_; }
    QString lastWriteError() const { return lastWriteError_; }

    void setSaveFolder(std::optional<std::filesystem::path> folder);
    void setMediaFolder(std::optional<std::filesystem::path> folder);
    void setSubfolderPerDevice(bool on);
    void setAutoAccept(AutoAcceptPolicy policy);
    void setAfterReceive(AfterReceiveAction action);
    void setKeepModificationDates(bool on);
    void setCopyTextToClipboard(bool on);

    // The folder received files go to now: the chosen one, else the default save folder.
    std::filesystem::path folderInUse() const;
    // What the engine receives with; its PIN is always absent (the caller adds it).
    ReceiveSettings receiveSettings() const;
    static std::filesystem::path defaultSaveFolder() {
        return ReceiveSettings::defaultSaveFolder();
    }

    QString saveFolderText() const;
    QString folderInUseText() const;
    QString mediaFolderText() const;
    QString autoAcceptText() const;
    QString afterReceiveText() const;
    Q_INVOKABLE void setSaveFolderText(const QString& folder);   // empty resets
    Q_INVOKABLE void setMediaFolderText(const QString& folder);  // empty resets
    void setAutoAcceptText(const QString& raw);
    void setAfterReceiveText(const QString& raw);

signals:
    // After every change, once the new value is in place.
    void changed();

private:
    void store(std::string_view key, std::optional<Json> value);

    UserDefaults& defaults_;
    std::optional<std::filesystem::path> saveFolder_;
    std::optional<std::filesystem::path> mediaFolder_;
    bool subfolderPerDevice_ = false;
    AutoAcceptPolicy autoAccept_ = AutoAcceptPolicy::off;
    AfterReceiveAction afterReceive_ = AfterReceiveAction::nothing;
    bool keepModificationDates_ = true;
    bool copyTextToClipboard_ = false;
    QString lastWriteError_;
};

class MediaReceivePreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString rule READ ruleText WRITE setRuleText NOTIFY changed)
    Q_PROPERTY(bool trashAfterImport READ trashAfterImport WRITE setTrashAfterImport NOTIFY changed)

public:
    explicit MediaReceivePreferences(UserDefaults& defaults, QObject* parent = nullptr);
    static MediaReceivePreferences& shared();

    MediaReceiveRule rule() const { return rule_; }
    bool trashAfterImport() const { return trashAfterImport_; }
    void setRule(MediaReceiveRule rule);
    void setTrashAfterImport(bool on);
    QString ruleText() const;
    void setRuleText(const QString& raw);

signals:
    void changed();

private:
    UserDefaults& defaults_;
    MediaReceiveRule rule_ = MediaReceiveRule::justSave;
    bool trashAfterImport_ = false;
};

// The login item: an XDG autostart entry that starts the application with "--autostart".
class LoginItem {
public:
    enum class Status { notRegistered, enabled, requiresApproval };
    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    virtual void registerItem() = 0;    // throws on failure
    virtual void unregisterItem() = 0;  // throws on failure
};

// One argument of a desktop entry's Exec key, quoted and escaped so that the launcher reads
// back exactly `argument`.
std::string desktopExecArgument(std::string_view argument);

class AutostartLoginItem final : public LoginItem {
public:
    // `file`: "<config home>/autostart/tidewick.desktop"; `program`: the executable to start.
    AutostartLoginItem(std::filesystem::path file, std::filesystem::path program);
    static std::filesystem::path defaultFile();

    Status status() const override;
    void registerItem() override;
    void unregisterItem() override;
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::filesystem::path program_;
};

// Where Tidewick is once its main window is closed: in the tray where a tray shows its icon,
// else running in the background (the settings page and the walk-through say so).
QString closedWindowText(bool trayShown);

class GeneralPreferences : public QObject {
    Q_OBJECT
    // Whether a tray shows Tidewick's icon, and so where it goes when its window closes.
    Q_PROPERTY(bool trayShown READ trayShown NOTIFY changed)
    Q_PROPERTY(QString closedWindowCaption READ closedWindowCaption NOTIFY changed)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY changed)
    Q_PROPERTY(bool launchAtLoginNeedsApproval READ launchAtLoginNeedsApproval NOTIFY changed)
    Q_PROPERTY(QString launchAtLoginError READ launchAtLoginError NOTIFY changed)

public:
    GeneralPreferences(UserDefaults& defaults, std::shared_ptr<LoginItem> loginItem,
                       QObject* parent = nullptr);
    static GeneralPreferences& shared();

    bool trayShown() const { return trayShown_; }
    void setTrayShown(bool shown);
    QString closedWindowCaption() const;
    bool launchAtLogin() const { return launchAtLogin_; }
    bool launchAtLoginNeedsApproval() const { return launchAtLoginNeedsApproval_; }
    QString launchAtLoginError() const { return launchAtLoginError_; }

    Q_INVOKABLE void setLaunchAtLogin(bool on);
    Q_INVOKABLE void refreshLaunchAtLogin();

signals:
    void changed();

private:
    UserDefaults& defaults_;
    std::shared_ptr<LoginItem> loginItem_;
    bool trayShown_ = false;
    bool launchAtLogin_ = false;
    bool launchAtLoginNeedsApproval_ = false;
    QString launchAtLoginError_;
};

// This machine's identity on the network; every call reads the defaults afresh.
namespace network_preferences {

enum class DeviceKind { laptop, desktop };
std::string_view rawValue(DeviceKind kind);
QString title(DeviceKind kind);  // "Laptop", "Desktop"

// A machine with a system battery (type "Battery", scope not "Device") is a laptop; without
// one, or when the folder cannot be read, a desktop.
DeviceKind detectedDeviceKind(
    const std::filesystem::path& powerSupplies = "/sys/class/power_supply");
DeviceKind deviceKind(const UserDefaults& defaults = UserDefaults::standard());
// What the engine announces for a kind.
std::string deviceModel(DeviceKind kind);
// The stored device ID, made (lower-case UUID) and stored when absent or empty.
std::string deviceID(UserDefaults& defaults = UserDefaults::standard());
std::optional<std::string> receivePIN(const UserDefaults& defaults = UserDefaults::standard());
// Empty or absent removes the key; gives the write error, if any.
std::optional<std::string> setReceivePIN(const std::optional<std::string>& pin,
                                         UserDefaults& defaults = UserDefaults::standard());
// The stored alias after sanitising, else a new random alias that is stored.
std::string alias(UserDefaults& defaults = UserDefaults::standard());

}  // namespace network_preferences

}  // namespace tidewick::app
