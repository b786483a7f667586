#pragma once
// The floating "Send Text" panel: a text (prefilled from the clipboard) and the nearby devices
// to send it to, as chips. One panel at a time; opening it again brings the open one forward
// with its text and choice kept. Sending hands the text to the application model and closes.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/foundations/peer.h"
#include "kit/foundations/recipient_selection.h"

class QMimeData;
class QQmlEngine;

namespace tidewick::app {

class AppModel;

// "Send" for fewer than two devices, else "Send to %lld".
QString sendTextButtonTitle(std::size_t selectedCount);
// Longer than the inline limit in UTF-8 bytes: the text travels as a ".txt" file.
bool sendsAsTextFile(const std::string& text);

class SendTextPanel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(bool textIsBlank READ textIsBlank NOTIFY changed)
    Q_PROPERTY(bool placeholderVisible READ placeholderVisible NOTIFY changed)
    Q_PROPERTY(bool showsLongNote READ showsLongNote NOTIFY changed)
    Q_PROPERTY(QString sendTitle READ sendTitle NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)

public:
    SendTextPanel(AppModel& model, std::string text, RecipientSelection selection,
                  std::function<void()> onClose, QObject* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    bool textIsBlank() const { return blank_; }
    bool placeholderVisible() const { return text_.isEmpty(); }
    bool showsLongNote() const { return longText_; }
    QString sendTitle() const { return sendTextButtonTitle(selectedPeers().size()); }
    bool sendEnabled() const { return !textIsBlank() && !selectedPeers().empty(); }
    QVariantList chips() const;
    const RecipientSelection& selection() const { return selection_; }
    std::vector<Peer> selectedPeers() const;

    Q_INVOKABLE void toggle(const QString& fingerprint);
    Q_INVOKABLE void send();
    Q_INVOKABLE void close();

signals:
    void changed();

private:
    void peersMayHaveChanged();

    QPointer<AppModel> model_;
    QString text_;
    bool longText_ = false;
    bool blank_ = true;
    RecipientSelection selection_;
    std::vector<std::string> fingerprints_;
    std::function<void()> onClose_;
};

// Opens and holds the one panel.
class SendTextPanels : public QObject {
    Q_OBJECT

public:
    // `clipboard` gives the clipboard's contents (may give nullptr).
    SendTextPanels(QQmlEngine& engine, std::function<const QMimeData*()> clipboard,
                   QObject* parent = nullptr);
    ~SendTextPanels() override;

    // With `recipients`, exactly those are chosen; without, the model's preferred device.
    void present(AppModel& model, const std::optional<std::vector<Peer>>& recipients);
    void close();
    QQuickWindow* panel() const { return panel_; }
    SendTextPanel* presenter() const { return presenter_; }

private:
    QQmlEngine& engine_;
    std::function<const QMimeData*()> clipboard_;
    QPointer<QQuickWindow> panel_;
    QPointer<SendTextPanel> presenter_;
};

}  // namespace tidewick::app
