/*
 * Draws the tray icon in code and installs it with a menu whose entries run the callbacks in
 * Actions. Nothing is created until install finds a usable tray, and icon_ being set is the mark
 * that it did. An empty callback leaves its entry in the menu without effect.
 */
#include "app/core/status_tray.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace tidewick::app {

namespace {

// The brand colour on a round tile with a wave: readable at tray sizes on light and dark panels.
QIcon statusTrayIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(224, 68, 42));
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        // The line grows with the tile: 1.6 pixels wide at size 16, 6.4 at size 64. The minimum of
        // 1.5 would matter only below size 15.
        QPen wave(Qt::white, std::max(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(wave);
        painter.setBrush(Qt::NoBrush);
        QPainterPath path;
        const double y = size * 0.55, w = size;
        path.moveTo(w * 0.22, y);
        path.cubicTo(w * 0.35, y - w * 0.2, w * 0.45, y + w * 0.2, w * 0.58, y);
        path.cubicTo(w * 0.66, y - w * 0.12, w * 0.72, y - w * 0.08, w * 0.78, y);
        painter.drawPath(path);
        // Painting ends before the icon takes the pixmap, whose data is shared with its copies.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

StatusTray::StatusTray(Actions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

// Defined here, where QMenu and QSystemTrayIcon are complete types, as their unique_ptr members
// need.
StatusTray::~StatusTray() = default;

bool StatusTray::install() {
    if (icon_)
        return true;
    // Leaves icon_ empty, so a later call tries again.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
        !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    menu_ = std::make_unique<QMenu>();
    auto add = [this](const QString& title, const std::function<void()>& action) {
        auto* item = menu_->addAction(title);
        // The callback is captured by value, because the reference passed to `add` ends with the
        // call.
        connect(item, &QAction::triggered, this, [action] {
            if (action)
                action();
        });
    };
    add(tr("Open Tidewick"), actions_.showMain);
    add(tr("Transfer History"), actions_.showHistory);
    add(tr("Settings…"), actions_.showSettings);
    add(tr("About Tidewick"), actions_.showAbout);
    menu_->addSeparator();
    add(tr("Quit Tidewick"), actions_.quit);
    icon_ = std::make_unique<QSystemTrayIcon>(statusTrayIcon());
    icon_->setToolTip(QStringLiteral("Tidewick"));
    // The tray icon does not take ownership of the menu. menu_ is declared before icon_, so the
    // icon is destroyed first.
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Trigger is the plain click; a request for the context menu comes with another
                // reason and must not open the window.
                if (reason == QSystemTrayIcon::Trigger && actions_.showMain)
                    actions_.showMain();
            });
    icon_->show();
    return true;
}

}  // namespace tidewick::app
