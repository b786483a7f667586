#pragma once
// What the incoming panel's two cards show and do: the request card (sender, the offered files
// as a lazy list model, the selection, and the decisions its controls make) and the text card
// (a received message with Copy, and Open for a web or mail link). The QML views only bind to
// these. A card holds its decision callback; the panel host ties it to the item's serial.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/common/timestamp.h"
#include "kit/receive/incoming_request.h"

namespace tidewick::app {

// The live "Declines in m:ss" text, ticking once a second.
class ExpiryClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Milliseconds since 1970.
    Q_PROPERTY(double expiresAt READ expiresAt WRITE setExpiresAt NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString accessibleText READ accessibleText NOTIFY changed)
    Q_PROPERTY(qint64 seconds READ seconds NOTIFY changed)

public:
    explicit ExpiryClock(QObject* parent = nullptr);
    double expiresAt() const { return expiresAt_; }
    void setExpiresAt(double ms);
    qint64 seconds() const { return seconds_; }
    QString text() const;
    QString accessibleText() const;
    // Where the clock reads the time; tests and screenshots fix it.
    static std::function<Timestamp()>& clock();

signals:
    void changed();

private:
    void tick();
    double expiresAt_ = 0;
    qint64 seconds_ = 0;
    QTimer timer_;
};

// The offered files, one row each, in the sender's order.
class IncomingFilesModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        fileNameRole = Qt::UserRole + 1,  // the whole name, shown safely (tooltip)
        labelRole,                        // its last component
        sizeTextRole,
        selectedRole,
        previewRole,  // an image URL for the sender's preview, or empty
        iconRole,     // the theme icon name of the file's type
        accessibleRole,
    };
    IncomingFilesModel(const IncomingRequest& request, const std::set<std::string>& selected,
                       QObject* parent);
    ~IncomingFilesModel() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void selectionChanged();

private:
    const IncomingRequest& request_;
    const std::set<std::string>& selected_;
    std::vector<QString> previewKeys_;  // per row; empty for no picture
};

class IncomingRequestCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the incoming panel")
    Q_PROPERTY(QString alias READ alias CONSTANT)
    Q_PROPERTY(QString fullAlias READ fullAlias CONSTANT)
    Q_PROPERTY(QString symbolName READ symbolName CONSTANT)
    Q_PROPERTY(bool trusted READ trusted CONSTANT)
    Q_PROPERTY(QString caption READ caption CONSTANT)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel CONSTANT)
    Q_PROPERTY(double expiresAt READ expiresAt CONSTANT)
    Q_PROPERTY(int fileCount READ fileCount CONSTANT)
    Q_PROPERTY(bool showsCheckboxes READ showsCheckboxes CONSTANT)
    Q_PROPERTY(bool usesScrollArea READ usesScrollArea CONSTANT)
    Q_PROPERTY(bool canAlwaysAccept READ canAlwaysAccept CONSTANT)
    Q_PROPERTY(QAbstractListModel* files READ files CONSTANT)
    Q_PROPERTY(QString selectionText READ selectionText NOTIFY selectionChanged)
    Q_PROPERTY(bool allSelected READ allSelected NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionButtonTitle READ selectionButtonTitle NOTIFY selectionChanged)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY selectionChanged)
    Q_PROPERTY(bool armed READ armed NOTIFY armedChanged)

public:
    // Asks for a folder with the message; `done` gets none when cancelled.
    using FolderChooser = std::function<void(
        const QString& message, std::function<void(std::optional<std::filesystem::path>)> done)>;

    IncomingRequestCard(IncomingRequest request, bool trusted, QObject* parent = nullptr);

    std::function<void(IncomingDecision)> onDecision;
    FolderChooser chooseFolder;

    QString alias() const;
    QString fullAlias() const;
    QString symbolName() const;
    bool trusted() const { return trusted_; }
    QString caption() const;
    QString accessibleLabel() const;
    double expiresAt() const;
    int fileCount() const { return static_cast<int>(request_.files.size()); }
    bool showsCheckboxes() const { return request_.files.size() > 1; }
    bool usesScrollArea() const { return request_.files.size() >= 9; }
    bool canAlwaysAccept() const { return request_.canAlwaysAccept(); }
    QAbstractListModel* files() { return &files_; }
    QString selectionText() const;
    bool allSelected() const { return selected_.size() == request_.files.size(); }
    QString selectionButtonTitle() const;
    bool canAccept() const { return !selected_.empty(); }
    bool armed() const { return armed_; }
    const std::set<std::string>& selected() const { return selected_; }
    const IncomingRequest& request() const { return request_; }

    // Return and a click on Accept count only once the card has been up a moment, so that a
    // keystroke meant for another window cannot accept a request that just appeared.
    Q_INVOKABLE void arm();
    Q_INVOKABLE void armAfter(int milliseconds);

    Q_INVOKABLE void toggle(int row);
    Q_INVOKABLE void toggleAll();
    Q_INVOKABLE void decline();
    Q_INVOKABLE void accept();
    Q_INVOKABLE void acceptAlways();
    Q_INVOKABLE void saveTo();

signals:
    void selectionChanged();
    void armedChanged();

private:
    void decide(IncomingDecision decision);

    IncomingRequest request_;
    bool trusted_;
    std::set<std::string> selected_;
    IncomingFilesModel files_;
    bool armed_ = false;
};

class TextMessageCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the incoming panel")
    Q_PROPERTY(QString alias READ alias CONSTANT)
    Q_PROPERTY(QString fullAlias READ fullAlias CONSTANT)
    Q_PROPERTY(QString symbolName READ symbolName CONSTANT)
    Q_PROPERTY(bool trusted READ trusted CONSTANT)
    Q_PROPERTY(QString caption READ caption CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(bool hasExpiry READ hasExpiry CONSTANT)
    Q_PROPERTY(double expiresAt READ expiresAt CONSTANT)
    Q_PROPERTY(QString dismissTitle READ dismissTitle CONSTANT)
    Q_PROPERTY(QString dismissHelp READ dismissHelp CONSTANT)
    Q_PROPERTY(bool canOpen READ canOpen CONSTANT)
    Q_PROPERTY(QString link READ link CONSTANT)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel CONSTANT)
    Q_PROPERTY(bool armed READ armed NOTIFY armedChanged)

public:
    TextMessageCard(std::string text, TransferPeer sender, bool trusted,
                    std::optional<Timestamp> expiresAt, QObject* parent = nullptr);

    std::function<void()> onAccept;
    std::function<void()> onDismiss;
    std::function<void(const QString&)> copyText;
    std::function<void(const QUrl&)> openUrl;

    QString alias() const;
    QString fullAlias() const;
    QString symbolName() const;
    bool trusted() const { return trusted_; }
    QString caption() const;
    QString text() const;
    bool hasExpiry() const { return expiresAt_.has_value(); }
    double expiresAt() const;
    QString dismissTitle() const;
    // What Decline does to a text that is already on screen; empty for Close.
    QString dismissHelp() const;
    bool canOpen() const { return link_.has_value(); }
    QString link() const;
    QString accessibleLabel() const;
    bool armed() const { return armed_; }

    Q_INVOKABLE void arm();
    Q_INVOKABLE void armAfter(int milliseconds);
    Q_INVOKABLE void dismiss();
    // Opens the link through the desktop's URL handler, then accepts.
    Q_INVOKABLE void open();
    // Puts the text on the clipboard as plain text, then accepts.
    Q_INVOKABLE void copy();

signals:
    void armedChanged();

private:
    void accept();

    std::string text_;
    TransferPeer sender_;
    bool trusted_;
    std::optional<Timestamp> expiresAt_;
    std::optional<QUrl> link_;
    bool armed_ = false;
    bool done_ = false;
};

}  // namespace tidewick::app
