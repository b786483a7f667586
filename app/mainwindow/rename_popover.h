#pragma once
// The popover that renames this computer: a name field seeded with the current alias, a random
// name on request, and a commit that only a name with something left after cleaning passes.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace tidewick::app {

// Whether the alias cleaning leaves anything of `text`.
bool renameAcceptable(const QString& text);

class RenamePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool canCommit READ canCommit NOTIFY textChanged)

public:
    using QObject::QObject;

    QString text() const { return text_; }
    void setText(const QString& text);
    bool canCommit() const { return renameAcceptable(text_); }

    // Replaces the text with a new random name; nothing is stored yet.
    Q_INVOKABLE void randomize();
    // Hands the text as typed to `committed` and gives true, or does nothing and gives false.
    Q_INVOKABLE bool commit();

signals:
    void textChanged();
    void committed(const QString& text);

private:
    QString text_;
};

}  // namespace tidewick::app
