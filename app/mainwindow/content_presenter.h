/*
 * Declares a QML-facing object whose properties are computed on reading, from the application
 * model and a TransfersColumnRule. One signal, changed, serves them all, so a view reads them
 * again whenever either source moves.
 */
#pragma once
// The main window's frame: the toolbar's states and the transfers column's width rule.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <functional>

#include "app/mainwindow/board_rules.h"

namespace tidewick::app {

class AppModel;

class ContentPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY changed)
    Q_PROPERTY(double contentWidth READ contentWidth WRITE setContentWidth NOTIFY changed)
    Q_PROPERTY(bool searchEnabled READ searchEnabled NOTIFY changed)
    Q_PROPERTY(bool showTransfers READ showTransfers WRITE setShowTransfers NOTIFY changed)
    Q_PROPERTY(QString transfersHelp READ transfersHelp NOTIFY changed)

public:
    explicit ContentPresenter(QObject* parent = nullptr);

    void setAppModel(AppModel* model);
    // How the window is widened; the window coordinator's by default.
    void setWiden(std::function<bool(double)> widen);
    const TransfersColumnRule& rule() const { return rule_; }

    double contentWidth() const { return rule_.contentWidth(); }
    void setContentWidth(double width);
    bool searchEnabled() const;
    bool showTransfers() const;
    void setShowTransfers(bool on);
    QString transfersHelp() const;
    Q_INVOKABLE void searchAgain();
    Q_INVOKABLE void toggleTransfers() { setShowTransfers(!showTransfers()); }

signals:
    void changed();

private:
    QObject* appModelObject() const;
    void setAppModelObject(QObject* object);

    // A QPointer turns null when the model is destroyed, so the null checks in the getters also
    // cover a model that goes first.
    QPointer<AppModel> model_;
    // Starts with the column closed; setAppModel replaces it with a rule that begins from the
    // model's own flag.
    TransfersColumnRule rule_{false};
    QMetaObject::Connection connection_;
};

}  // namespace tidewick::app
