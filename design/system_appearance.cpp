/*
 * Takes the colour scheme, contrast and animation settings from the desktop portal and offers them
 * to QML with the environment overrides on top. The constructor asks for each setting with a
 * blocking call and then subscribes to the change signal; both routes end in applyPortalSetting,
 * which writes desktop_. desktop_ holds the values without overrides, while current_ is the
 * combined result the getters read, so desktop_ has to be brought up to date before current_ is
 * recomputed.
 */
#include "design/system_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QQmlEngine>

#include <cstdlib>

namespace tidewick {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
// The portal answers at once or not at all; start-up must not wait on a missing one.
constexpr int kPortalTimeoutMs = 300;

// Read wraps the value in one more variant than ReadOne does; unwrap whatever arrives.
QVariant unwrapPortalValue(QVariant value) {
    while (value.canConvert<QDBusVariant>() &&
           value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// No bus, an error, a timeout or an empty reply all give nullopt, and the constructor then leaves
// that field of desktop_ at its default.
std::optional<QVariant> readPortalSetting(const QString& group, const QString& key) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    auto call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings,
                                               QStringLiteral("Read"));
    call << group << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrapPortalValue(reply.arguments().constFirst());
}

// Any other group and key pair is ignored, so the signal handler can pass on whatever setting
// changed. The animation setting is inverted: enable-animations false gives reduceMotion true.
void applyPortalSetting(AppearanceEnvironment& desktop, const QString& group, const QString& key,
                        const QVariant& value) {
    if (group == kAppearanceGroup && key == QStringLiteral("color-scheme"))
        desktop.dark = value.toUInt() == 1;  // 1 prefers dark, 2 prefers light, 0 says nothing
    else if (group == kAppearanceGroup && key == QStringLiteral("contrast"))
        desktop.highContrast = value.toUInt() == 1;
    else if (group == kInterfaceGroup && key == QStringLiteral("enable-animations"))
        desktop.reduceMotion = !value.toBool();
}

}  // namespace

QuillionSystemAppearance::QuillionSystemAppearance() {
    const std::pair<QString, QString> settings[] = {
        {kAppearanceGroup, QStringLiteral("color-scheme")},
        {kAppearanceGroup, QStringLiteral("contrast")},
        {kInterfaceGroup, QStringLiteral("enable-animations")}};
    for (const auto& [group, key] : settings) {
        if (auto value = readPortalSetting(group, key))
            applyPortalSetting(desktop_, group, key, *value);
    }
    auto bus = QDBusConnection::sessionBus();
    // The slot is looked up by its signature text at run time, so renaming it or changing its
    // parameter types breaks the connection without a compile error.
    if (bus.isConnected())
        bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"),
                    this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    current_ = AppearanceOverrides::fromEnvironment(&std::getenv).over(desktop_);
}

QuillionSystemAppearance& QuillionSystemAppearance::shared() {
    static auto* appearance = new QuillionSystemAppearance;
    return *appearance;
}

QuillionSystemAppearance* QuillionSystemAppearance::create(QQmlEngine*, QJSEngine*) {
    auto* appearance = &shared();
    // Without this the QML engine would own the singleton and delete it on shutdown, while
    // shared() still hands out the same pointer.
    QQmlEngine::setObjectOwnership(appearance, QQmlEngine::CppOwnership);
    return appearance;
}

void QuillionSystemAppearance::portalSettingChanged(const QString& group, const QString& key,
                                                    const QDBusVariant& value) {
    applyPortalSetting(desktop_, group, key, unwrapPortalValue(value.variant()));
    update();
}

void QuillionSystemAppearance::update() {
    const auto next = AppearanceOverrides::fromEnvironment(&std::getenv).over(desktop_);
    // An override can mask a desktop change, and then views are not told to re-read unchanged
    // values.
    if (next == current_)
        return;
    current_ = next;
    emit changed();
}

}  // namespace tidewick
