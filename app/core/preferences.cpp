/*
 * Keeps user settings in memory and in a UserDefaults store, and answers questions about this
 * machine's network identity. The receiving and media objects load their members once in the
 * constructor; after that a setter changes the member, writes the key and then emits changed(), so
 * a listener that calls a getter sees the new value. GeneralPreferences works the other way round:
 * its login state is read back from a LoginItem after each attempt to change it. The
 * network_preferences functions hold no copy and go to the store at every call, and two of them
 * create and store a value when none is usable.
 */
#include "app/core/preferences.h"

#include <QCoreApplication>

#include <fstream>
#include <sstream>
#include <system_error>

#include "kit/common/private_file.h"
#include "kit/common/uuid.h"
#include "kit/foundations/alias_generator.h"
#include "platform/xdg.h"

namespace tidewick::app {
namespace fs = std::filesystem;

// Checks the JSON type before converting, so a number or a string under the key reads as nullopt
// and the caller's value_or decides. A stored 1 for keepModificationDates, for example, gives
// nullopt and so the default, true.
std::optional<bool> defaultsBool(const UserDefaults& defaults, std::string_view key) {
    auto stored = defaults.value(key);
    if (!stored || !stored->is_boolean())
        return std::nullopt;
    return stored->get<bool>();
}

namespace {

// A stored folder: an absolute path string naming a folder that still exists.
std::optional<fs::path> storedFolder(const UserDefaults& defaults, std::string_view key) {
    auto text = defaults.get<std::string>(key);
    if (!text || text->empty())
        return std::nullopt;
    fs::path folder(*text);
    // With an error_code, a folder that cannot be examined counts as missing instead of throwing
    // out of the constructor that loads it. The stored key is left alone, so a folder on an
    // unmounted drive is found again at a later start with the drive mounted.
    std::error_code error;
    if (!folder.is_absolute() || !fs::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

// A missing key and a text that fromRaw does not recognise both end in `absent`. Renaming a raw
// value therefore turns settings already stored under the old name into the default.
template <typename E>
E storedCase(const UserDefaults& defaults, std::string_view key, E absent) {
    auto text = defaults.get<std::string>(key);
    if (!text)
        return absent;
    return fromRaw<E>(*text).value_or(absent);
}

// No folder becomes an empty string, and folderFromText turns an empty string back into no folder,
// so the text properties need no separate "not set" flag.
QString pathText(const std::optional<fs::path>& folder) {
    return folder ? QString::fromStdString(folder->string()) : QString();
}

std::optional<fs::path> folderFromText(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return fs::path(text.toStdString());
}

}  // namespace

// MARK: ReceivingPreferences

ReceivingPreferences::ReceivingPreferences(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    namespace keys = defaults_keys;
    // Members are assigned directly rather than through the setters, so loading neither writes to
    // the store nor emits changed(). The fallbacks repeat the member initialisers in the header;
    // keep the two in step.
    saveFolder_ = storedFolder(defaults, keys::saveFolder);
    mediaFolder_ = storedFolder(defaults, keys::mediaFolder);
    subfolderPerDevice_ = defaultsBool(defaults, keys::subfolderPerDevice).value_or(false);
    autoAccept_ = storedCase(defaults, keys::autoAccept, AutoAcceptPolicy::off);
    afterReceive_ = storedCase(defaults, keys::afterReceive, AfterReceiveAction::nothing);
    keepModificationDates_ = defaultsBool(defaults, keys::keepModificationDates).value_or(true);
    copyTextToClipboard_ = defaultsBool(defaults, keys::copyTextToClipboard).value_or(false);
}

// The common last step of the setters, which have already changed their member. A nullopt value
// removes the key, so the next start falls back to the default. The signal goes out after a failed
// write too, because the value has changed for this run and lastWriteError is announced by the
// same signal.
void ReceivingPreferences::store(std::string_view key, std::optional<Json> value) {
    auto error = value ? defaults_.set(key, std::move(*value)) : defaults_.remove(key);
    // The latest write decides the text: a success clears an error left by an earlier write, even
    // one for another key.
    lastWriteError_ = error ? QString::fromStdString(*error) : QString();
    emit changed();
}

// The member keeps the path as given while the store gets its absolute form, because storedFolder
// rejects relative paths at load. With /data as the working directory, "in" is stored as
// "/data/in".
void ReceivingPreferences::setSaveFolder(std::optional<fs::path> folder) {
    saveFolder_ = folder;
    store(defaults_keys::saveFolder,
          folder ? std::optional<Json>(fs::absolute(*folder).string()) : std::nullopt);
}

void ReceivingPreferences::setMediaFolder(std::optional<fs::path> folder) {
    mediaFolder_ = folder;
    store(defaults_keys::mediaFolder,
          folder ? std::optional<Json>(fs::absolute(*folder).string()) : std::nullopt);
}

void ReceivingPreferences::setSubfolderPerDevice(bool on) {
    subfolderPerDevice_ = on;
    store(defaults_keys::subfolderPerDevice, Json(on));
}

// The policy is stored as its raw text, the form storedCase reads back, so reordering the
// enumerators does not change what a stored setting means.
void ReceivingPreferences::setAutoAccept(AutoAcceptPolicy policy) {
    autoAccept_ = policy;
    store(defaults_keys::autoAccept, Json(std::string(rawValue(policy))));
}

void ReceivingPreferences::setAfterReceive(AfterReceiveAction action) {
    afterReceive_ = action;
    store(defaults_keys::afterReceive, Json(std::string(rawValue(action))));
}

void ReceivingPreferences::setKeepModificationDates(bool on) {
    keepModificationDates_ = on;
    store(defaults_keys::keepModificationDates, Json(on));
}

void ReceivingPreferences::setCopyTextToClipboard(bool on) {
    copyTextToClipboard_ = on;
    store(defaults_keys::copyTextToClipboard, Json(on));
}

// Works out the default at the call instead of storing it, so saveFolder() can still tell "nothing
// chosen" from a folder that happens to equal the default.
fs::path ReceivingPreferences::folderInUse() const {
    return saveFolder_.value_or(ReceiveSettings::defaultSaveFolder());
}

// Builds a snapshot: later changes do not reach a ReceiveSettings already handed out, so a holder
// has to ask again after changed(). The save folder is filled in with the default when unset,
// while an unset media folder stays nullopt.
ReceiveSettings ReceivingPreferences::receiveSettings() const {
    ReceiveSettings settings;
    settings.saveFolder = folderInUse();
    settings.subfolderPerDevice = subfolderPerDevice_;
    settings.mediaFolder = mediaFolder_;
    settings.autoAccept = autoAccept_;
    settings.afterReceive = afterReceive_;
    settings.keepModificationDates = keepModificationDates_;
    settings.copyTextToClipboard = copyTextToClipboard_;
    settings.pin = std::nullopt;
    return settings;
}

QString ReceivingPreferences::saveFolderText() const {
    return pathText(saveFolder_);
}
QString ReceivingPreferences::folderInUseText() const {
    return pathText(folderInUse());
}
QString ReceivingPreferences::mediaFolderText() const {
    return pathText(mediaFolder_);
}
QString ReceivingPreferences::autoAcceptText() const {
    return QString::fromUtf8(rawValue(autoAccept_).data());
}
QString ReceivingPreferences::afterReceiveText() const {
    return QString::fromUtf8(rawValue(afterReceive_).data());
}
void ReceivingPreferences::setSaveFolderText(const QString& folder) {
    setSaveFolder(folderFromText(folder));
}
void ReceivingPreferences::setMediaFolderText(const QString& folder) {
    setMediaFolder(folderFromText(folder));
}
// Text that names no policy is ignored: the current policy stays, nothing is written and changed()
// is not emitted.
void ReceivingPreferences::setAutoAcceptText(const QString& raw) {
    if (auto policy = fromRaw<AutoAcceptPolicy>(raw.toStdString()))
        setAutoAccept(*policy);
}
void ReceivingPreferences::setAfterReceiveText(const QString& raw) {
    if (auto action = fromRaw<AfterReceiveAction>(raw.toStdString()))
        setAfterReceive(*action);
}

// MARK: MediaReceivePreferences

MediaReceivePreferences::MediaReceivePreferences(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    rule_ = storedCase(defaults, defaults_keys::mediaRule, MediaReceiveRule::justSave);
    trashAfterImport_ = defaultsBool(defaults, defaults_keys::trashAfterImport).value_or(false);
}

// Created at the first call and deliberately not deleted, so the reference stays valid while other
// statics are destroyed at exit. As a QObject it belongs to the thread that makes that first call.
MediaReceivePreferences& MediaReceivePreferences::shared() {
    static auto* preferences = new MediaReceivePreferences(UserDefaults::standard());
    return *preferences;
}

void MediaReceivePreferences::setRule(MediaReceiveRule rule) {
    rule_ = rule;
    defaults_.set(defaults_keys::mediaRule, std::string(rawValue(rule)));
    emit changed();
}

void MediaReceivePreferences::setTrashAfterImport(bool on) {
    trashAfterImport_ = on;
    defaults_.set(defaults_keys::trashAfterImport, on);
    emit changed();
}

QString MediaReceivePreferences::ruleText() const {
    return QString::fromUtf8(rawValue(rule_).data());
}

// Unrecognised text leaves the rule, the store and the listeners untouched.
void MediaReceivePreferences::setRuleText(const QString& raw) {
    if (auto rule = fromRaw<MediaReceiveRule>(raw.toStdString()))
        setRule(*rule);
}

// MARK: Login item

AutostartLoginItem::AutostartLoginItem(fs::path file, fs::path program)
    : file_(std::move(file)), program_(std::move(program)) {}

fs::path AutostartLoginItem::defaultFile() {
    return platform::configHome() / "autostart" / "tidewick.desktop";
}

// The presence of the file is the whole state, so nothing needs to be remembered between runs. An
// error while looking reads as not registered, and requiresApproval is not used by this kind of
// login item.
LoginItem::Status AutostartLoginItem::status() const {
    std::error_code error;
    return fs::is_regular_file(file_, error) ? Status::enabled : Status::notRegistered;
}

// Applies two layers in the reverse of the order in which the launcher removes them: Exec quoting
// first, then string escaping over the quoted result. So a$b becomes "a\$b" and then "a\\$b", and
// one backslash in the argument comes out as four. A percent sign is touched by the second layer
// alone: 50% becomes "50%%".
std::string desktopExecArgument(std::string_view argument) {
    // Inside double quotes, quote, backquote, dollar and backslash take a backslash.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The value is then a string, read with its own escapes before the quoting, and "%" starts
    // a field code.
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            case '%':
                value += "%%";
                break;
            default:
                value += c;
        }
    }
    return value;
}

// Writes the entire entry anew, so registering again after the program has moved updates its path.
// The --autostart flag stands outside the quoted text, which makes it a separate argument instead
// of part of the program's name.
void AutostartLoginItem::registerItem() {
    const std::string quoted = desktopExecArgument(program_.string());
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tidewick\n"
        "Exec=" +
        quoted +
        " --autostart\n"
        "X-GNOME-Autostart-enabled=true\n";
    // This error is not looked at: the write below decides whether registering succeeded and
    // supplies the message that is thrown.
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    if (auto failure = writePrivateFileAtomically(
            file_, ByteView(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size())))
        throw std::runtime_error(*failure);
}

// Removing a file that does not exist is not an error for fs::remove, so unregistering twice
// succeeds; a real failure, such as a denied permission, throws.
void AutostartLoginItem::unregisterItem() {
    std::error_code error;
    fs::remove(file_, error);
    if (error)
        throw std::system_error(error);
}

// MARK: GeneralPreferences

QString closedWindowText(bool trayShown) {
    // A free function has no tr(), so the translation context is spelled out. It has to match the
    // context in the translation files, or the English text is shown.
    return trayShown
               ? QCoreApplication::translate(
                     "GeneralPreferences",
                     "Tidewick keeps receiving from the system tray when its window is closed.")
               : QCoreApplication::translate(
                     "GeneralPreferences",
                     "Tidewick keeps receiving in the background when its window is closed. "
                     "Open Tidewick again from your applications to bring its window back.");
}

// Asks the login item for its status at once, so `loginItem` must not be null. The changed()
// emitted on the way reaches nobody, as no listener can be connected yet.
GeneralPreferences::GeneralPreferences(UserDefaults& defaults, std::shared_ptr<LoginItem> loginItem,
                                       QObject* parent)
    : QObject(parent), defaults_(defaults), loginItem_(std::move(loginItem)) {
    refreshLaunchAtLogin();
}

GeneralPreferences& GeneralPreferences::shared() {
    // The program path is settled at the first call and kept for the whole run.
    // applicationFilePath needs an application object; before one exists the bare program name is
    // used, which the launcher has to find on its search path.
    static auto* preferences = new GeneralPreferences(
        UserDefaults::standard(),
        std::make_shared<AutostartLoginItem>(
            AutostartLoginItem::defaultFile(),
            QCoreApplication::instance()
                ? fs::path(QCoreApplication::applicationFilePath().toStdString())
                : fs::path("tidewick-app")));
    return *preferences;
}

void GeneralPreferences::setTrayShown(bool shown) {
    // The exchange stores the new value and returns the old one, so repeating the same value emits
    // nothing.
    if (std::exchange(trayShown_, shown) != shown)
        emit changed();
}

QString GeneralPreferences::closedWindowCaption() const {
    return closedWindowText(trayShown_);
}

// Clears the old error first, so the text describes this attempt alone. The result is not taken
// from `on` but read back by refreshLaunchAtLogin: if adding fails and no entry exists,
// launchAtLogin stays false beside the error text. That refresh also emits the changed() that
// announces the error. A LoginItem must throw types derived from std::exception, as others pass
// through.
void GeneralPreferences::setLaunchAtLogin(bool on) {
    launchAtLoginError_.clear();
    try {
        if (on)
            loginItem_->registerItem();
        else
            loginItem_->unregisterItem();
    } catch (const std::exception&) {
        launchAtLoginError_ = on ? tr("Couldn't add Tidewick to your login items.")
                                 : tr("Couldn't remove Tidewick from your login items.");
    }
    refreshLaunchAtLogin();
}

// An item awaiting approval counts as on, with the second flag telling the two cases apart. The
// signal is emitted even when the status is the same, which setLaunchAtLogin relies on to announce
// its error text.
void GeneralPreferences::refreshLaunchAtLogin() {
    const auto status = loginItem_->status();
    launchAtLogin_ =
        status == LoginItem::Status::enabled || status == LoginItem::Status::requiresApproval;
    launchAtLoginNeedsApproval_ = status == LoginItem::Status::requiresApproval;
    emit changed();
}

// MARK: NetworkPreferences

namespace network_preferences {

// deviceKind() compares the stored text with these same spellings, so change both together.
std::string_view rawValue(DeviceKind kind) {
    return kind == DeviceKind::laptop ? "laptop" : "desktop";
}

QString title(DeviceKind kind) {
    return kind == DeviceKind::laptop
               ? QCoreApplication::translate("NetworkPreferences", "Laptop")
               : QCoreApplication::translate("NetworkPreferences", "Desktop");
}

namespace {
// A file that cannot be opened gives an empty line, so a supply without a scope file passes the
// "Device" test below as the machine's own. getline drops the newline, which lets callers compare
// whole words.
std::string firstLineOf(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}
}  // namespace

// Stops at the first battery that belongs to the machine. A supply of type "Mains" is skipped, and
// a following "Battery" without a scope gives laptop. On a desktop with a wireless mouse, the
// "Battery" of scope "Device" is skipped too and the loop runs out, giving desktop.
DeviceKind detectedDeviceKind(const fs::path& powerSupplies) {
    std::error_code error;
    fs::directory_iterator it(powerSupplies, error);
    if (error)
        return DeviceKind::desktop;
    for (const auto& entry : it) {
        if (firstLineOf(entry.path() / "type") != "Battery")
            continue;
        // A mouse's or a UPS's battery reports scope "Device"; the machine's has none or
        // "System".
        if (firstLineOf(entry.path() / "scope") == "Device")
            continue;
        return DeviceKind::laptop;
    }
    return DeviceKind::desktop;
}

// An empty optional equals neither text, so a missing key and an unknown value both lead to
// detection. The detected kind is not stored, so hardware is examined again at the next call.
DeviceKind deviceKind(const UserDefaults& defaults) {
    auto stored = defaults.get<std::string>(defaults_keys::deviceKind);
    if (stored == "laptop")
        return DeviceKind::laptop;
    if (stored == "desktop")
        return DeviceKind::desktop;
    return detectedDeviceKind();
}

// Laptop or not, peers see a desktop computer running Linux (the engine's type is "desktop").
std::string deviceModel(DeviceKind) {
    return "Linux";
}

// A usable stored ID returns early, before anything is generated, which keeps the ID the same from
// one start to the next.
std::string deviceID(UserDefaults& defaults) {
    if (auto stored = defaults.get<std::string>(defaults_keys::deviceID);
        stored && !stored->empty())
        return *stored;
    auto made = Uuid::random().lowercased();
    defaults.set(defaults_keys::deviceID, made);
    return made;
}

// An empty stored text means no PIN, matching setReceivePIN, which removes the key for an empty
// one.
std::optional<std::string> receivePIN(const UserDefaults& defaults) {
    auto stored = defaults.get<std::string>(defaults_keys::receivePIN);
    if (!stored || stored->empty())
        return std::nullopt;
    return stored;
}

std::optional<std::string> setReceivePIN(const std::optional<std::string>& pin,
                                         UserDefaults& defaults) {
    if (!pin || pin->empty())
        return defaults.remove(defaults_keys::receivePIN);
    return defaults.set(defaults_keys::receivePIN, *pin);
}

// The stored name is sanitised at every read and the cleaned form is not written back. When
// sanitising leaves nothing usable, control falls through to the random name, which then replaces
// the stored text.
std::string alias(UserDefaults& defaults) {
    if (auto stored = defaults.get<std::string>(defaults_keys::alias))
        if (auto clean = AliasGenerator::sanitize(*stored))
            return *clean;
    auto made = AliasGenerator::random();
    defaults.set(defaults_keys::alias, made);
    return made;
}

}  // namespace network_preferences

}  // namespace tidewick::app
