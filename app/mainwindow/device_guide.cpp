/*
 * Builds the rows, titles and status lines that tell a user how to get another device ready, and
 * hands them to QML. The free functions hold the decisions and take what they need as arguments;
 * DeviceGuideModel turns QML's raw kind strings into enum values, calls them and packs the results
 * into variant maps and lists. The AppModel feeds its peer count and radar line, and until one is
 * set both read as if nothing had been found. That model's changed signal is passed on, so the
 * bindings refresh when it fires.
 */
#include "app/mainwindow/device_guide.h"

#include <QCoreApplication>

#include "app/core/app_model.h"
#include "app/mainwindow/transfer_hub.h"
#include "app/mainwindow/transfer_hub_views.h"

namespace tidewick::app {

namespace {

// Translations must be filed under the context "DeviceGuide". Qt gives the source text back when
// it finds none, and the lookup runs at each call, so rows built after a language change come out
// in the new language.
QString guideText(const char* text) {
    return QCoreApplication::translate("DeviceGuide", text);
}

// An empty result marks text that names no kind; the model's methods answer it with an empty
// string, an empty list or false instead of failing.
std::optional<OtherDeviceKind> guideKindFrom(const QString& text) {
    return fromRaw<OtherDeviceKind>(text.toStdString());
}

QString guideKindRaw(GuideRowSpec::Kind kind) {
    switch (kind) {
        case GuideRowSpec::Kind::browserLink:
            return QStringLiteral("browserLink");
        case GuideRowSpec::Kind::freeApp:
            return QStringLiteral("freeApp");
        case GuideRowSpec::Kind::quickShare:
            return QStringLiteral("quickShare");
        case GuideRowSpec::Kind::download:
            return QStringLiteral("download");
        // Leaves the switch for the return below, so a value outside the enum still gets a string.
        // With no default case, a compiler can warn when a new kind is left out.
        case GuideRowSpec::Kind::note:
            break;
    }
    return QStringLiteral("note");
}

QVariantMap guideRowVariant(const GuideRowSpec& row) {
    return {{QStringLiteral("kind"), guideKindRaw(row.kind)},
            {QStringLiteral("symbol"), row.symbol},
            {QStringLiteral("title"), row.title},
            {QStringLiteral("caption"), row.caption}};
}

GuideRowSpec browserLinkRow() {
    return {GuideRowSpec::Kind::browserLink, QStringLiteral("globe"),
            guideText("No Install: Use a Browser Link"),
            guideText("Scan a code with the camera to send or receive.")};
}

GuideRowSpec freeAppRow(const char* title, const char* caption) {
    return {GuideRowSpec::Kind::freeApp, QStringLiteral("arrow.down.app"), guideText(title),
            guideText(caption)};
}

GuideRowSpec noteRow(const char* text) {
    return {GuideRowSpec::Kind::note, QStringLiteral("info.circle"), QString(), guideText(text)};
}

}  // namespace

std::vector<GuideRowSpec> guideRows(OtherDeviceKind kind) {
    switch (kind) {
        case OtherDeviceKind::iPhone:
            return {browserLinkRow(),
                    freeAppRow("Or Get the Free App",
                               "Open it on the same Wi-Fi and this computer appears."),
                    noteRow("iPhone and iPad can't send files over Bluetooth.")};
        case OtherDeviceKind::android:
            // Keeps the row's place in the order and nothing more: its texts depend on the switch
            // and the advertising state, which this function isn't given, so they come from
            // quickShareGuideRow.
            return {{GuideRowSpec::Kind::quickShare, {}, {}, {}},
                    browserLinkRow(),
                    freeAppRow("Or Get the Free App",
                               "Open it on the same Wi-Fi and this computer appears.")};
        case OtherDeviceKind::windowsLinux:
            return {freeAppRow("Get the Free App",
                               "Open it on the same network and this computer appears."),
                    browserLinkRow(), noteRow("No shared network? Bluetooth works too.")};
        case OtherDeviceKind::mac:
            break;
    }
    return {{GuideRowSpec::Kind::download, QStringLiteral("laptopcomputer"),
             guideText("Install Tidewick on the Other Computer"),
             guideText("Then pair them in Settings \u25B8 Devices to send without a prompt.")}};
}

// quickShareReach folds the switch and the advertising text into one state, and each state picks
// its symbol and wording. The device name goes in after translation, so a translated text has to
// keep its %1; the off and failed texts name no device.
GuideRowSpec quickShareGuideRow(bool enabled, const QString& advertising,
                                const QString& deviceName) {
    switch (quickShareReach(enabled, advertising)) {
        case QuickShareReach::off:
            return {GuideRowSpec::Kind::quickShare, QStringLiteral("dot.radiowaves.left.and.right"),
                    guideText("Quick Share, Nothing to Install"),
                    guideText("Let Android phones see this computer in their Share sheet.")};
        case QuickShareReach::failed:
            return {GuideRowSpec::Kind::quickShare, QStringLiteral("exclamationmark.triangle"),
                    guideText("Quick Share Could Not Start"),
                    guideText("Phones cannot see this computer yet. Start the avahi-daemon "
                              "service, then turn Quick Share off and on again in Settings "
                              "\u25B8 Nearby.")};
        case QuickShareReach::starting:
            return {GuideRowSpec::Kind::quickShare, QStringLiteral("dot.radiowaves.left.and.right"),
                    guideText("Quick Share Is Starting"),
                    guideText("In a moment, phones can tap Share \u25B8 Quick Share and pick "
                              "\u201C%1\u201D.")
                        .arg(deviceName)};
        case QuickShareReach::on:
            break;
    }
    return {GuideRowSpec::Kind::quickShare, QStringLiteral("checkmark.circle"),
            guideText("Quick Share Works Already"),
            guideText("On the phone, tap Share \u25B8 Quick Share and pick \u201C%1\u201D.")
                .arg(deviceName)};
}

bool guideShowsStoreCode(OtherDeviceKind kind) {
    return kind != OtherDeviceKind::mac;
}

QString guideStoreCaption(OtherDeviceKind kind) {
    return appCodeText(kind);
}

QString guideKindTitle(OtherDeviceKind kind) {
    // Computers are named as the hub bar's chips name them, in two lines where the name is
    // long, so that every kind fits the sheet's picker.
    if (kind == OtherDeviceKind::mac || kind == OtherDeviceKind::windowsLinux)
        return hubChipLabel(kind);
    return hubLongName(kind);
}

// Zero has to return first: count is unsigned, so count - 1 would wrap to a huge number. With
// count 3 and the alias "Tablet" the result is "Found Tablet and 2 more".
QString firstDeviceMessage(std::size_t count, const QString& firstAlias) {
    if (count == 0)
        return guideText("Waiting for your first device\u2026");
    if (count == 1)
        return guideText("Found %1").arg(firstAlias);
    // One substitution at a time: an alias holding "%2" stays as it is.
    return guideText("Found %1 and %2 more")
        .arg(firstAlias, QString::number(static_cast<qulonglong>(count - 1)));
}

bool firstDeviceRingsAnimating(std::size_t count, bool reduceMotion, bool windowActive) {
    return count == 0 && !reduceMotion && windowActive;
}

// MARK: The model for QML

DeviceGuideModel::DeviceGuideModel(QObject* parent) : QObject(parent) {}

QObject* DeviceGuideModel::appModelObject() const {
    return model_;
}

// qobject_cast gives null for an object of another type, so such an assignment clears the model
// just as null does.
void DeviceGuideModel::setAppModelObject(QObject* object) {
    setAppModel(qobject_cast<AppModel*>(object));
}

void DeviceGuideModel::setAppModel(AppModel* model) {
    if (model_ == model)
        return;
    // The old link goes before the handle is overwritten; otherwise the previous model would go on
    // triggering changed here. On the first call the handle is still empty and disconnecting it
    // does nothing.
    disconnect(connection_);
    model_ = model;
    if (model_)
        connection_ = connect(model_, &AppModel::changed, this, &DeviceGuideModel::changed);
    // Emitted for null as well, and after model_ is updated, so bindings that reread at once see
    // the new count and message.
    emit changed();
}

int DeviceGuideModel::peerCount() const {
    return model_ ? static_cast<int>(model_->peers().size()) : 0;
}

QString DeviceGuideModel::radarMessage() const {
    // front() below needs at least one peer, so a null model and an empty list both take the
    // waiting text.
    if (!model_ || model_->peers().empty())
        return firstDeviceMessage(0, {});
    return firstDeviceMessage(model_->peers().size(),
                              QString::fromStdString(model_->peers().front().alias));
}

QStringList DeviceGuideModel::kinds() const {
    QStringList list;
    for (const auto kind : other_device_kind::allCases) {
        const auto raw = rawValue(kind);
        list.append(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    }
    return list;
}

QString DeviceGuideModel::kindTitle(const QString& kind) const {
    const auto parsed = guideKindFrom(kind);
    return parsed ? guideKindTitle(*parsed) : QString();
}

QVariantList DeviceGuideModel::rows(const QString& kind) const {
    QVariantList list;
    if (const auto parsed = guideKindFrom(kind))
        for (const auto& row : guideRows(*parsed))
            list.append(guideRowVariant(row));
    return list;
}

QVariantMap DeviceGuideModel::quickShareRow(bool enabled, const QString& advertising,
                                            const QString& deviceName) const {
    auto row = guideRowVariant(quickShareGuideRow(enabled, advertising, deviceName));
    // Follows the switch alone: a row that is enabled but failed to start has no button, though
    // its text asks for action.
    row.insert(QStringLiteral("hasButton"), !enabled);
    return row;
}

bool DeviceGuideModel::showsStoreCode(const QString& kind) const {
    const auto parsed = guideKindFrom(kind);
    return parsed && guideShowsStoreCode(*parsed);
}

QString DeviceGuideModel::storeCaption(const QString& kind) const {
    const auto parsed = guideKindFrom(kind);
    return parsed ? guideStoreCaption(*parsed) : QString();
}

// QML counts are signed; a negative one gives false before the cast could turn it into a huge
// unsigned number.
bool DeviceGuideModel::ringsAnimating(int count, bool reduceMotion, bool windowActive) const {
    return count >= 0 &&
           firstDeviceRingsAnimating(static_cast<std::size_t>(count), reduceMotion, windowActive);
}

}  // namespace tidewick::app
