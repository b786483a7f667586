/*
 * Walks the item tree of each visible Quick window and writes what is drawn there as JSON whenever
 * a file named "ask" turns up in a watched folder. The walk carries the clip rectangle and the
 * multiplied opacity down from parent to child and collects into one Walk, from which
 * describeScene builds the window's object. The reporter belongs to the application object, so
 * startSceneReport needs that object to exist already.
 */
#include "app/core/scene_report.h"

#include <QAccessible>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>

#include "design/snapshot.h"

namespace tidewick::app {

namespace {

struct Walk {
    QRectF window;
    QJsonArray texts;
    QJsonArray disabled;
};

QJsonArray box(const QRectF& rect) {
    return {qRound(rect.x()), qRound(rect.y()), qRound(rect.width()), qRound(rect.height())};
}

// A text item's string as drawn; empty for what is not a text item, is hidden or is secret.
QString drawnText(const QQuickItem& item) {
    // The type is matched by class name, which also covers types derived from these three.
    if (!item.inherits("QQuickText") && !item.inherits("QQuickTextEdit") &&
        !item.inherits("QQuickTextInput"))
        return {};
    // Password fields draw bullets, and their text is a secret.
    if (item.inherits("QQuickTextInput") && item.property("echoMode").toInt() != 0)
        return {};
    const auto colour = item.property("color").value<QColor>();
    if (colour.isValid() && colour.alpha() == 0)
        return {};
    auto text = item.property("text").toString().simplified();
    // A mnemonic's marker is not drawn ("&File" shows "File"; "&&" shows "&").
    if (item.inherits("QQuickMnemonicLabel"))
        text = text.replace(QLatin1String("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(
            QLatin1Char('\x01'), QLatin1Char('&'));
    // In a mnemonic label "&&" is parked as a control character while the single markers go, so
    // "Save && &Quit" ends as "Save & Quit".
    return text;
}

void visit(QQuickItem& item, QRectF clip, qreal opacity, Walk& walk) {
    if (!item.isVisible())
        return;
    // Opacity multiplies down the tree: an item at 0.2 inside a parent at 0.2 comes to 0.04, below
    // the limit, and its whole subtree is skipped.
    opacity *= item.opacity();
    if (opacity < 0.05)
        return;
    const QRectF area = item.mapRectToScene(item.boundingRect());
    // Only a clipping item narrows the area for itself and its children; other children may draw
    // outside their parent.
    if (item.clip())
        clip = clip.intersected(area);
    const QRectF shown = area.intersected(clip);
    if (const auto text = drawnText(item); !text.isEmpty() && !shown.isEmpty() && shown.width() > 1 &&
                                           shown.height() > 1)
        walk.texts.append(QJsonObject{{"text", text}, {"box", box(shown)}});
    if (!item.isEnabled() && !shown.isEmpty()) {
        if (auto* face = QAccessible::queryAccessibleInterface(&item);
            face && isControlRole(face->role()) && !face->text(QAccessible::Name).isEmpty())
            walk.disabled.append(QJsonObject{{"name", face->text(QAccessible::Name)},
                                             {"box", box(shown)}});
    }
    for (auto* child : item.childItems())
        visit(*child, clip, opacity, walk);
}

class SceneReporter : public QObject {
public:
    explicit SceneReporter(const QString& folder) : QObject(QCoreApplication::instance()), folder_(folder) {
        QDir().mkpath(folder_);
        watcher_.addPath(folder_);
        connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { answer(); });
        // Answers an ask that was already there before the watch began, for which no change would
        // be signalled.
        answer();
    }

private:
    void answer() {
        const QString ask = folder_ + QStringLiteral("/ask");
        // Writing the report and removing the ask change the folder too; those signals find no ask
        // and end here.
        if (!QFile::exists(ask))
            return;
        QJsonArray windows;
        for (auto* top : QGuiApplication::topLevelWindows()) {
            auto* quick = qobject_cast<QQuickWindow*>(top);
            if (quick && quick->isVisible())
                windows.append(describeScene(*quick));
        }
        QSaveFile out(folder_ + QStringLiteral("/scene.json"));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QJsonDocument(windows).toJson(QJsonDocument::Compact));
            out.commit();
        }
        QFile::remove(ask);
    }

    QString folder_;
    QFileSystemWatcher watcher_;
};

}  // namespace

QJsonObject describeScene(QQuickWindow& window) {
    Walk walk;
    walk.window = QRectF(QPointF(0, 0), window.size());
    visit(*window.contentItem(), walk.window, 1.0, walk);
    // Boxes are relative to the window; adding the origin gives screen positions, so x 10 with
    // origin x 100 lies at 110.
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    return {{"title", window.title()},
            {"origin", QJsonArray{origin.x(), origin.y()}},
            {"texts", walk.texts},
            {"disabled", walk.disabled}};
}

void startSceneReport() {
    const QString folder = qEnvironmentVariable("TIDEWICK_SCENE_REPORT");
    if (!folder.isEmpty())
        new SceneReporter(folder);
}

}  // namespace tidewick::app
