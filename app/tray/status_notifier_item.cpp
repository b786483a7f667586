/*
 * Puts the application's icon in the desktop tray over D-Bus. An adaptor exposes the item's
 * properties and slots at a fixed object path, and the item announces itself to the desktop's
 * watcher. watchOn builds the item and makes the first attempt to register; later signals from a
 * watcher or a host run the same attempt again. The image and the label live in the item and the
 * adaptor reads them when the tray asks, so a setter stores its value and sends a change signal
 * without the value. Clicks travel the other way, from the tray's call on an adaptor slot to the
 * item's activated signal.
 */
#include "app/tray/status_notifier_item.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QtEndian>

#include <unistd.h>

#include "app/tray/status_icon.h"

namespace tidewick::app {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");

}  // namespace

// One image of the icon: ARGB32 in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString description;
};

// Goes out as one D-Bus structure, (iiay). The structure carries no field names, so the order here
// has to match the extraction operator below.
QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.bytes;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.bytes;
    in.endStructure();
    return in;
}
// Goes out as (sa(iiay)ss): the pixmap list in the middle is written with the SniPixmap operator
// above.
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
    out.beginStructure();
    out << tip.iconName << tip.pixmaps << tip.title << tip.description;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
    in.beginStructure();
    in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.description;
    in.endStructure();
    return in;
}

}  // namespace tidewick::app

// The macro has to stand at global scope, hence the break in the namespace. The list type needs no
// line of its own, because Qt handles a QList of a declared type.
Q_DECLARE_METATYPE(tidewick::app::SniPixmap)
Q_DECLARE_METATYPE(tidewick::app::SniToolTip)

namespace tidewick::app {

class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(tidewick::app::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ iconName)
    Q_PROPERTY(QString AttentionIconName READ iconName)
    Q_PROPERTY(tidewick::app::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // With the item as its parent, the adaptor is found by ExportAdaptors and is deleted with the
    // item, so item_ stays valid for the adaptor's whole life.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item), item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("tidewick"); }
    QString title() const { return QStringLiteral("Tidewick"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // Also answers for OverlayIconName and AttentionIconName. With no name given, the picture has
    // to come from IconPixmap.
    QString iconName() const { return {}; }
    bool itemIsMenu() const { return false; }
    // A D-Bus object path can't be an empty string, so having no menu is expressed by a path at
    // which nothing is registered here.
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

    // Renders anew at each read, so the result follows the item's current image and the current
    // palette, with no cached copy to refresh.
    SniPixmaps iconPixmap() const {
        const QColor colour = QGuiApplication::palette().color(QPalette::WindowText);
        SniPixmaps pixmaps;
        for (int side : {16, 18, 22, 24, 32, 36, 48}) {
            QImage image = tintedImage(renderStatusImage(item_->image_, side / statusIconSide), colour)
                               .convertToFormat(QImage::Format_ARGB32);
            // Width and height come from the rendered image, so the numbers sent agree with the
            // bytes: a 22 by 22 picture takes 22 * 22 * 4 = 1936.
            SniPixmap pixmap{image.width(), image.height(), {}};
            pixmap.bytes.resize(image.width() * image.height() * 4);
            auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
            for (int y = 0; y < image.height(); ++y) {
                // A Format_ARGB32 pixel is a native 32-bit number, stored as B, G, R, A on a
                // little-endian machine; the swap puts the bytes in the order A, R, G, B.
                const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    *out++ = qToBigEndian(line[x]);
            }
            pixmaps << pixmap;
        }
        return pixmaps;
    }
    SniToolTip toolTip() const { return SniToolTip{{}, {}, item_->label_, {}}; }

public slots:
    void Activate(int x, int y) { emit item_->activated(QPoint(x, y)); }
    // No menu: a right click is a click.
    void ContextMenu(int x, int y) { emit item_->activated(QPoint(x, y)); }
    // Does nothing, but has to exist: without the slot the tray's call would be answered with an
    // unknown-method error.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    // Declared for the interface description; setImage and setAccessibilityLabel build their
    // signal messages by hand instead of emitting these.
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::watchOn(QDBusConnection bus) {
    if (!bus.isConnected() || !bus.interface())
        return nullptr;
    // The constructor is private, out of reach of make_unique, hence the plain new.
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus));
    // If this first attempt succeeds, registered() fires before the caller can connect to it, so a
    // caller has to look at isRegistered() as well.
    item->tryRegister();
    return item;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus) : bus_(std::move(bus)) {
    // D-Bus can carry these types only once they are registered, so this comes before the adaptor
    // can be exported.
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    new StatusNotifierItemAdaptor(this);
    // Process 4321 gets org.kde.StatusNotifierItem-4321-1. The last number is fixed, so the name
    // is unique for one item per process.
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
    // A watcher that comes later (the panel starts after us) or again (the tray restarts), and a
    // host that joins a watcher already there, each hear of the item.
    auto* watcher = new QDBusServiceWatcher(watcherService, bus_,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierItem::tryRegister);
    // This connect takes a slot by its name, so tryRegister has to remain a slot with this
    // signature.
    bus_.connect(watcherService, watcherPath, watcherService,
                 QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(tryRegister()));
}

void StatusNotifierItem::tryRegister() {
    if (!bus_.interface() || !bus_.interface()->isServiceRegistered(watcherService))
        return;
    QDBusInterface properties(watcherService, watcherPath,
                              QStringLiteral("org.freedesktop.DBus.Properties"), bus_);
    QDBusReply<QDBusVariant> host = properties.call(
        QStringLiteral("Get"), watcherService, QStringLiteral("IsStatusNotifierHostRegistered"));
    // The reply is tested before its value is read, and registerWithWatcher stands last because it
    // has effects on the bus.
    if (!host.isValid() || !host.value().variant().toBool() || !registerWithWatcher())
        return;
    // Tested after registering, not before: a restarted watcher has to be told of the item again,
    // while registered() is emitted once.
    if (registered_)
        return;
    registered_ = true;
    emit registered();
}

StatusNotifierItem::~StatusNotifierItem() {
    bus_.unregisterObject(itemPath);
    bus_.unregisterService(service_);
}

bool StatusNotifierItem::registerWithWatcher() {
    // Attempts repeat, and registerObject fails on a path already in use, so an object left from
    // an earlier attempt is kept.
    if (!bus_.objectRegisteredAt(itemPath) &&
        !bus_.registerObject(itemPath, this, QDBusConnection::ExportAdaptors))
        return false;
    bus_.registerService(service_);
    QDBusInterface watcher(watcherService, watcherPath, watcherService, bus_);
    // The object is exported before this call, so it is there when the tray reads it back. The
    // call waits for the answer.
    QDBusMessage reply = watcher.call(QStringLiteral("RegisterStatusNotifierItem"), service_);
    return reply.type() != QDBusMessage::ErrorMessage;
}

void StatusNotifierItem::setImage(const StatusImage& image) {
    image_ = image;
    // The signal carries no picture; it prompts the tray to read IconPixmap again.
    bus_.send(QDBusMessage::createSignal(itemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                                         QStringLiteral("NewIcon")));
}

void StatusNotifierItem::setAccessibilityLabel(const QString& label) {
    // An unchanged label sends nothing, which spares the tray a needless read of the tooltip.
    if (label == label_)
        return;
    label_ = label;
    bus_.send(QDBusMessage::createSignal(itemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                                         QStringLiteral("NewToolTip")));
}

void StatusNotifierItem::setHighlighted(bool on) { highlighted_ = on; }

}  // namespace tidewick::app

#include "status_notifier_item.moc"
