/*
 * Holds the name being edited, and lets it out through a signal only when it passes the check.
 */
#include "app/mainwindow/rename_popover.h"

#include "kit/foundations/alias_generator.h"

namespace tidewick::app {

bool renameAcceptable(const QString& text) {
    return AliasGenerator::sanitize(text.toStdString()).has_value();
}

void RenamePresenter::setText(const QString& text) {
    // Ends the round trip when a bound field writes back the same text.
    if (text == text_)
        return;
    text_ = text;
    emit textChanged();
}

void RenamePresenter::randomize() {
    setText(QString::fromStdString(AliasGenerator::random()));
}

bool RenamePresenter::commit() {
    if (!canCommit())
        return false;
    // The cleaned form serves only as the test and is not what is sent.
    emit committed(text_);
    return true;
}

}  // namespace tidewick::app
