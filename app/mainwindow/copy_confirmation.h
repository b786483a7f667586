#pragma once
// The Copy button's two states: "Copy", and "Copied" for 1.5 s after the first press. A press
// while "Copied" shows changes nothing here (the text is copied again by the caller); the state
// goes back with the object, as it does when its view leaves the screen.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tidewick::app {

class MainTimers;

class CopyConfirmation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString title READ title NOTIFY copiedChanged)
    // Both titles, so that the button can keep the width of the longer one.
    Q_PROPERTY(QStringList titles READ titles CONSTANT)

public:
    static constexpr double seconds = 1.5;

    explicit CopyConfirmation(QObject* parent = nullptr);
    CopyConfirmation(std::shared_ptr<MainTimers> timers, QObject* parent = nullptr);
    ~CopyConfirmation() override;

    bool copied() const { return copied_; }
    QString title() const;
    QStringList titles() const;
    // The text was copied: "Copied" from now until 1.5 s after the first of a run of presses.
    Q_INVOKABLE void confirm();

signals:
    void copiedChanged();

private:
    std::shared_ptr<MainTimers> timers_;
    bool copied_ = false;
    std::function<void()> cancel_;
};

}  // namespace tidewick::app
