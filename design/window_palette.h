#pragma once
// Gives a window the palette of its themed content (see window_palette_rules.h): the menu bar,
// menus and pop-ups of the toolkit then follow the theme, its scheme and the accent.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QQuickWindow>

#include "design/environment.h"
#include "design/window_palette_rules.h"

namespace tidewick {

// The colours as a palette for widgets (Qt's own dialogs); disabled texts in their own colour.
QPalette toQPalette(const WindowPaletteColors& colours);

class QuillionWindowPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(QuillionEnvironment* environment READ environment WRITE setEnvironment NOTIFY
                   environmentChanged)

public:
    explicit QuillionWindowPalette(QObject* parent = nullptr) : QObject(parent) {}

    QQuickWindow* window() const { return window_; }
    void setWindow(QQuickWindow* value);
    QuillionEnvironment* environment() const { return environment_; }
    void setEnvironment(QuillionEnvironment* value);

signals:
    void windowChanged();
    void environmentChanged();

private:
    void apply();

    QPointer<QQuickWindow> window_;
    QPointer<QuillionEnvironment> environment_;
    QMetaObject::Connection environmentChanges_;
};

}  // namespace tidewick
