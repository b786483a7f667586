#include "app/settings/folder_chooser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>

#include <utility>

namespace tidewick::app {
namespace {

const QString kFolderPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kFolderPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFolderChooserMissingText = QStringLiteral("Couldn't open the folder chooser.");

// Waits for the Response signal of one portal request, then hands the answer on once.
class PortalFolderRequest : public QObject {
    Q_OBJECT
public:
    PortalFolderRequest(QDBusConnection bus, std::function<void(FolderChoice)> done)
        : bus_(std::move(bus)), done_(std::move(done)) {}

    bool listen(const QString& path) {
        if (path == path_)
            return true;
        if (!path_.isEmpty())
            bus_.disconnect(kFolderPortalService, path_,
                            QStringLiteral("org.freedesktop.portal.Request"),
                            QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        path_ = path;
        return bus_.connect(kFolderPortalService, path_,
                            QStringLiteral("org.freedesktop.portal.Request"),
                            QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    }

    void finish(FolderChoice choice) {
        if (done_) {
            auto done = std::move(done_);
            done_ = nullptr;
            done(std::move(choice));
        }
        deleteLater();
    }

public slots:
    void onResponse(uint response, const QVariantMap& results) {
        FolderChoice choice;
        if (response == 0) {
            const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
            const QUrl url = uris.isEmpty() ? QUrl() : QUrl(uris.front());
            if (url.isLocalFile())
                choice.folder = std::filesystem::path(url.toLocalFile().toStdString());
        }
        finish(std::move(choice));
    }

private:
    QDBusConnection bus_;
    QString path_;
    std::function<void(FolderChoice)> done_;
};

std::shared_ptr<FolderChooser>& sharedFolderChooserSlot() {
    static std::shared_ptr<FolderChooser> chooser = std::make_shared<PortalFolderChooser>();
    return chooser;
}

}  // namespace

void PortalFolderChooser::choose(const QString& message, std::function<void(FolderChoice)> done) {
    auto bus = bus_;
    if (!bus.isConnected()) {
        done(FolderChoice{std::nullopt, kFolderChooserMissingText});
        return;
    }
    // The request's object path is known in advance from our bus name and a token, so the
    // answer cannot arrive before we listen for it.
    const QString token = QStringLiteral("tidewick%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    auto* request = new PortalFolderRequest(bus, std::move(done));
    request->listen(kFolderPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                    token);

    auto call = QDBusMessage::createMethodCall(kFolderPortalService, kFolderPortalPath,
                                               QStringLiteral("org.freedesktop.portal.FileChooser"),
                                               QStringLiteral("OpenFile"));
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("accept_label"), QStringLiteral("Choose")},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("multiple"), false},
                        {QStringLiteral("directory"), true}};
    call << QString() << message << options;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request,
                     [request](QDBusPendingCallWatcher* finished) {
                         QDBusPendingReply<QDBusObjectPath> reply = *finished;
                         finished->deleteLater();
                         if (reply.isError() || !request->listen(reply.value().path()))
                             request->finish(FolderChoice{std::nullopt, kFolderChooserMissingText});
                     });
}

FolderChooser& sharedFolderChooser() {
    return *sharedFolderChooserSlot();
}

void setSharedFolderChooser(std::shared_ptr<FolderChooser> chooser) {
    if (chooser)
        sharedFolderChooserSlot() = std::move(chooser);
}

void chooseFolder(const QString& message, std::function<void(FolderChoice)> done) {
    sharedFolderChooser().choose(message, std::move(done));
}

}  // namespace tidewick::app

#include "folder_chooser.moc"
