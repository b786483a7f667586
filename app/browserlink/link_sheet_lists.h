#pragma once
// The lists of one link sheet, kept in step with its controller: shared files with their
// download counts, the visitors, and the upload batches newest first. Each list is a model
// whose rows are keyed by the record's ID and updated in place, so a row that stays keeps its
// item (and its hover state) while the snapshot around it changes.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/browserlink/browser_link_controller.h"

namespace tidewick::app {

class FileChooser;

// Rows of named values, each with a "key"; `setRows` turns the list into the new one by
// removing, moving, inserting and changing rows, never by a reset.
class LinkRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by LinkSheetLists")
    Q_PROPERTY(int count READ rowCountValue NOTIFY countChanged)

public:
    struct Row {
        QString key;
        QVariantMap values;
    };

    explicit LinkRowsModel(QStringList roles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    // The values of the row at `index` (tests, and views that need a whole row).
    Q_INVOKABLE QVariantMap get(int index) const;
    int rowCountValue() const { return static_cast<int>(rows_.size()); }

signals:
    void countChanged();

private:
    QStringList roles_;
    std::vector<Row> rows_;
};

class LinkSheetLists : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tidewick::app::BrowserLinkController* controller READ controller WRITE setController NOTIFY
                   controllerChanged)
    Q_PROPERTY(tidewick::app::LinkRowsModel* files READ files CONSTANT)
    Q_PROPERTY(tidewick::app::LinkRowsModel* visitors READ visitors CONSTANT)
    Q_PROPERTY(tidewick::app::LinkRowsModel* batches READ batches CONSTANT)
    Q_PROPERTY(QString filesTitle READ filesTitle NOTIFY listsChanged)
    Q_PROPERTY(double fileListHeight READ fileListHeight NOTIFY listsChanged)
    Q_PROPERTY(double visitorListHeight READ visitorListHeight NOTIFY listsChanged)
    Q_PROPERTY(double batchListHeight READ batchListHeight NOTIFY listsChanged)

public:
    // The chooser behind "Add Files…"; tests put in their own.
    static std::function<std::shared_ptr<FileChooser>()> chooser;

    explicit LinkSheetLists(QObject* parent = nullptr);

    BrowserLinkController* controller() const { return controller_; }
    void setController(BrowserLinkController* controller);
    LinkRowsModel* files() const { return files_; }
    LinkRowsModel* visitors() const { return visitors_; }
    LinkRowsModel* batches() const { return batches_; }
    QString filesTitle() const;
    double fileListHeight() const;
    double visitorListHeight() const;
    double batchListHeight() const;

    // A drop of addresses: the local files among them go to the controller. False (refused)
    // when there is none.
    Q_INVOKABLE bool dropUrls(const QList<QUrl>& urls);
    // The file chooser, or the folder chooser (the desktop's choosers take one kind at a time);
    // what it gives goes to the controller as it is.
    Q_INVOKABLE void chooseFiles(bool folders = false);
    // Shows a shared file in its folder.
    Q_INVOKABLE void revealFile(const QString& id);

    // Brings the lists up to the controller's state (called on every publication).
    void refresh();
    // The lists for these files and this snapshot.
    void show(const std::vector<BrowserLinkFile>& files, const BrowserLinkSnapshot& snapshot);

signals:
    void controllerChanged();
    void listsChanged();

private:
    QPointer<BrowserLinkController> controller_;
    QMetaObject::Connection connection_;
    LinkRowsModel* files_;
    LinkRowsModel* visitors_;
    LinkRowsModel* batches_;
    // What the file rows were last made from: most snapshots change neither.
    std::vector<BrowserLinkFile> shownFiles_;
    std::map<std::string, std::int64_t> shownCounts_;
};

}  // namespace tidewick::app
