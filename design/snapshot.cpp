#include "design/snapshot.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "design/environment.h"
#include "design/snapshot_switches.h"
#include "design/theme_store.h"
#include "design/themes.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick {

namespace fs = std::filesystem;

namespace {

constexpr double kSnapshotSettle = 0.6;
constexpr int kSnapshotTail = 100;  // ms of event loop after the last layout
constexpr int kSnapshotScreenInset = 40;
// Staggered entrances end within about a second; under the sanitizers on a loaded machine
// their timers run late, so allow well beyond that before taking the picture regardless.
constexpr int kSnapshotMotionLimit = 10'000;  // ms
constexpr int kSnapshotMotionPoll = 50;       // ms

// The switches as they are on disk now: another process may have just written them.
QuillionSnapshotSwitches snapshotSwitchesNow() {
    const UserDefaults defaults(UserDefaults::fileFor(UserDefaults::standardDomain));
    return QuillionSnapshotSwitches::read(defaults);
}

void runSnapshotEventLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether a running animation or one-shot timer of the view will still change what it shows.
// Endless ones (shimmers, pulses) never settle and are not waited for.
bool isMoving(const QObject* object) {
    if (object->inherits("QQuickAbstractAnimation"))
        return object->property("running").toBool() && object->property("loops").toInt() != -1;
    if (object->inherits("QQmlTimer"))
        return object->property("running").toBool() && !object->property("repeat").toBool();
    return false;
}

// One pass over the tree: an object's own children (animations sit under behaviours), and an
// item's visual children that another object owns (delegates), each visited once.
bool hasMotion(const QObject* object) {
    if (isMoving(object))
        return true;
    const auto& children = object->children();
    if (std::any_of(children.begin(), children.end(), hasMotion))
        return true;
    const auto* item = qobject_cast<const QQuickItem*>(object);
    if (item == nullptr)
        return false;
    const auto visual = item->childItems();
    return std::any_of(visual.begin(), visual.end(), [object](const QQuickItem* child) {
        return child->parent() != object && hasMotion(child);
    });
}

// Runs the event loop until the view's entrances and transitions have ended.
void waitForStillness(QQuickItem* item) {
    for (int waited = 0; waited < kSnapshotMotionLimit && hasMotion(item);
         waited += kSnapshotMotionPoll)
        runSnapshotEventLoop(kSnapshotMotionPoll);
}

}  // namespace

std::optional<fs::path> QuillionSnapshot::requestedDirectory() {
    return snapshotSwitchesNow().requestedDirectory;
}

std::optional<std::vector<std::string>> QuillionSnapshot::onlyFilter() {
    return snapshotSwitchesNow().onlyFilter;
}

bool QuillionSnapshot::wants(std::string_view name) {
    return QuillionSnapshotSwitches::wants(snapshotSwitchesNow().onlyFilter, name);
}

bool QuillionSnapshot::render(QQmlEngine& engine, const QUrl& view, QSizeF size,
                              const fs::path& destination, ColorScheme scheme,
                              const std::optional<QString>& title, double settle) {
    return renderIn(engine, view, size, destination, scheme, title, settle,
                    std::string(QuillionTheme::defaultID));
}

bool QuillionSnapshot::renderIn(QQmlEngine& engine, const QUrl& view, QSizeF size,
                                const fs::path& destination, ColorScheme scheme,
                                const std::optional<QString>& title, double settle,
                                const std::string& themeID) {
    const auto switches = snapshotSwitchesNow();
    if (!QuillionSnapshotSwitches::wants(switches.onlyFilter, destination.stem().string()))
        return false;

    auto environment = std::make_unique<QuillionEnvironment>();
    environment->setThemeID(QString::fromStdString(themeID));
    environment->setDark(scheme == ColorScheme::dark);

    QQmlComponent component(&engine, view);
    if (component.isError()) {
        std::fprintf(stderr, "snapshot %s: %s\n", destination.filename().c_str(),
                     component.errorString().toLocal8Bit().constData());
        return false;
    }
    QQuickWindow window;
    const QSize pixels = size.toSize();
    window.resize(pixels);
    window.setColor(environment->windowBackground());
    window.setTitle(title.value_or(QString()));
    // Out of the way: behind other windows, never taking the pointer.
    window.setFlags(window.flags() | Qt::WindowTransparentForInput | Qt::WindowStaysOnBottomHint);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = screen->geometry();
        window.setPosition(frame.left() + kSnapshotScreenInset,
                           frame.bottom() - kSnapshotScreenInset - pixels.height());
    }
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("environment"), QVariant::fromValue(environment.get())}},
        engine.rootContext()));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (item == nullptr)
        return false;
    item->setParentItem(window.contentItem());
    item->setSize(size);

    if (switches.active) {
        window.show();
        window.requestActivate();
    } else {
        window.showNormal();
    }
    item->polish();
    runSnapshotEventLoop(static_cast<int>(settle * 1000));
    waitForStillness(item);
    item->polish();
    runSnapshotEventLoop(kSnapshotTail);

    const QImage image = window.grabWindow();
    if (std::getenv(QuillionSnapshotSwitches::debugVariable) != nullptr) {
        const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        std::fprintf(stderr, "snapshot %s: active=%s windowserver=false\n",
                     destination.filename().c_str(), active ? "true" : "false");
    }
    // The view goes while the window still draws: the frame after it frees the scene graph's
    // textures of its images, which a hidden window would keep to the end of the program.
    root.reset();
    window.grabWindow();
    window.hide();
    if (image.isNull())
        return false;
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error)
        return false;
    return image.save(QString::fromStdString(destination.string()), "PNG");
}

void QuillionSnapshot::renderBoth(QQmlEngine& engine, const QUrl& view, QSizeF size,
                                  const std::string& name, const fs::path& folder,
                                  const std::optional<QString>& title) {
    render(engine, view, size, folder / (name + "-light.png"), ColorScheme::light, title,
           kSnapshotSettle);
    render(engine, view, size, folder / (name + "-dark.png"), ColorScheme::dark, title,
           kSnapshotSettle);
}

void QuillionSnapshot::renderThemed(QQmlEngine& engine, const QUrl& view, QSizeF size,
                                    const std::string& name, const std::string& themeID,
                                    const fs::path& folder, const std::optional<QString>& title) {
    const QuillionTheme& theme = QuillionTheme::named(themeID);
    QuillionTheme::setCurrent(theme);
    renderIn(engine, view, size, folder / (name + ".png"),
             theme.light() ? ColorScheme::light : ColorScheme::dark, title, kSnapshotSettle,
             theme.id());
    QuillionTheme::setCurrent(QuillionThemeStore::shared().theme());
}

void QuillionSnapshot::finish() {
    QCoreApplication::quit();
}

}  // namespace tidewick
