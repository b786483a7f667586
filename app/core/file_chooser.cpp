/*
 * Asks the user for files or folders and hands the result to a callback. FallbackFileChooser tries
 * the portal first and opens Qt's dialog only when the portal's answer carries an error; an answer
 * with neither paths nor error counts as a cancel and ends there. The portal route sends a D-Bus
 * call and leaves a PortalRequest waiting for the Response signal, while the dialog route waits
 * for the dialog's finished signal. The folder remembered between choices belongs to the dialog
 * route alone.
 */
#include "app/core/file_chooser.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileDialog>
#include <QObject>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>

#include <utility>

#include "app/core/brand.h"
#include "design/environment.h"
#include "design/qt_colour.h"
#include "design/system_appearance.h"
#include "design/theme_store.h"
#include "design/window_palette.h"
#include "design/window_palette_rules.h"

namespace tidewick::app {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Waits for the Response signal of one portal request, then hands the answer on once.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, QString missing, std::function<void(ChooserAnswer)> done)
        : bus_(std::move(bus)), missing_(std::move(missing)), done_(std::move(done)) {}

    // Moves the subscription to the given path and drops the former one, so one request path at a
    // time can deliver an answer. Asking for the current path again changes nothing.
    bool listen(const QString& path) {
        if (path == path_)
            return true;
        if (!path_.isEmpty())
            bus_.disconnect(kPortalService, path_, QStringLiteral("org.freedesktop.portal.Request"),
                            QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        path_ = path;
        return bus_.connect(kPortalService, path_, QStringLiteral("org.freedesktop.portal.Request"),
                            QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    }

    void finish(ChooserAnswer answer) {
        // The callback is emptied before it is called, so a second finish, such as a failed reply
        // after a Response, reports nothing. Deletion is deferred because this object's own slot
        // may still be running.
        if (done_)
            std::exchange(done_, nullptr)(std::move(answer));
        deleteLater();
    }
    void fail() { finish(ChooserAnswer{{}, missing_}); }

public slots:
    // The SLOT strings in listen find this method by its name and parameter types at run time, so
    // a change here must be made there too.
    void onResponse(uint response, const QVariantMap& results) {
        ChooserAnswer answer;
        if (response == 0)
            for (const auto& uri : results.value(QStringLiteral("uris")).toStringList()) {
                const QUrl url(uri);
                if (url.isLocalFile())
                    answer.paths.emplace_back(url.toLocalFile().toStdString());
            }
        finish(std::move(answer));
    }

private:
    QDBusConnection bus_;
    QString missing_;
    QString path_;
    std::function<void(ChooserAnswer)> done_;
};

// The folder the last choice through Qt's dialog was made in, for the next one.
std::filesystem::path& lastChooserFolder() {
    static std::filesystem::path folder;
    return folder;
}

// The palette of the application's windows: their theme in the scheme they show, the
// selection in its tint.
QPalette themedWidgetPalette() {
    const auto& store = QuillionThemeStore::shared();
    const std::string theme = store.resolvedThemeID().toStdString();
    // A forced scheme wins over the system's; any forced value other than "dark" counts as light.
    const bool dark = store.forcedScheme().isEmpty()
                          ? QuillionSystemAppearance::shared().dark()
                          : store.forcedScheme() == QLatin1String("dark");
    QuillionEnvironment environment;
    environment.setThemeID(QString::fromStdString(theme));
    environment.setDark(dark);
    environment.setAccentDark(toQColor(brandAccent().dark));
    return toQPalette(windowPaletteColors(theme, dark, fromQColor(environment.tint())));
}

}  // namespace

std::filesystem::path chooserStartFolder(const std::filesystem::path& requested,
                                         const std::filesystem::path& lastUsed,
                                         const std::filesystem::path& home) {
    // With an error code, a folder that is missing or can't be examined gives false instead of an
    // exception, and the next candidate is tried. If /mnt/usb is requested but gone and /tmp/music
    // was used last, the result is /tmp/music. The home folder is returned unchecked.
    std::error_code error;
    for (const auto& folder : {requested, lastUsed})
        if (!folder.empty() && folder.is_absolute() && std::filesystem::is_directory(folder, error))
            return folder;
    return home;
}

QString chooserMissingText(const ChooserRequest& request) {
    return request.folders ? QStringLiteral("Couldn't open the folder chooser.")
                           : QStringLiteral("Couldn't open the file chooser.");
}

void PortalFileChooser::choose(const ChooserRequest& request,
                               std::function<void(ChooserAnswer)> done) {
    auto bus = bus_;
    if (!bus.isConnected()) {
        // Here the callback runs before choose returns, unlike the answers that come by signal.
        done(ChooserAnswer{{}, chooserMissingText(request)});
        return;
    }
    // The request's object path is known in advance from our bus name and a token, so the
    // answer cannot arrive before we listen for it.
    const QString token = QStringLiteral("tidewick%1").arg(QRandomGenerator::global()->generate());
    // A bus name of :1.42 becomes 1_42, the form the portal uses in request paths. The random
    // token keeps requests from the same connection apart.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // The request has no parent and is freed through finish. It holds its own bus handle, callback
    // and error text, so it needs neither this chooser nor the caller's request later.
    auto* pending = new PortalRequest(bus, chooserMissingText(request), std::move(done));
    pending->listen(kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

    auto call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                               QStringLiteral("org.freedesktop.portal.FileChooser"),
                                               QStringLiteral("OpenFile"));
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("multiple"), request.multiple},
                        {QStringLiteral("directory"), request.folders}};
    if (!request.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    // The portal takes the folder as bytes ending in a zero.
    if (!request.startFolder.empty()) {
        QByteArray folder = QByteArray::fromStdString(request.startFolder.string());
        folder.append('\0');
        options.insert(QStringLiteral("current_folder"), folder);
    }
    call << QString() << request.title << options;
    // As a child of the request, the watcher goes away with it if the Response arrives before the
    // reply.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pending,
                     [pending](QDBusPendingCallWatcher* finished) {
                         QDBusPendingReply<QDBusObjectPath> reply = *finished;
                         finished->deleteLater();
                         // A good reply is not the answer yet: it only names the request's path.
                         // If that differs from the predicted one, listen moves to it; an error or
                         // a failed subscription ends the request with the error text.
                         if (reply.isError() || !pending->listen(reply.value().path()))
                             pending->fail();
                     });
}

void DialogFileChooser::choose(const ChooserRequest& request,
                               std::function<void(ChooserAnswer)> done) {
    // The dialog is a widget: only a widget application can show it.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        done(ChooserAnswer{{}, chooserMissingText(request)});
        return;
    }
    const auto start = chooserStartFolder(request.startFolder, lastChooserFolder(),
                                          QDir::homePath().toStdString());
    auto* dialog = new QFileDialog(nullptr, request.title, QString::fromStdString(start.string()));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setPalette(themedWidgetPalette());
    // The palette set above is meant for Qt's own widgets; a platform dialog would draw its own
    // colours.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (request.folders) {
        // This mode yields a single folder, so the request's multiple flag has no effect here.
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
    }
    if (!request.acceptLabel.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    dialog->setWindowModality(Qt::ApplicationModal);
    // The answer is gathered while the dialog still exists. After a cancel it stays empty and the
    // remembered folder is left as it was.
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, done = std::move(done)](int result) mutable {
                         ChooserAnswer answer;
                         if (result == QDialog::Accepted) {
                             for (const auto& file : dialog->selectedFiles())
                                 answer.paths.emplace_back(file.toStdString());
                             lastChooserFolder() = dialog->directory().absolutePath().toStdString();
                         }
                         if (done)
                             std::exchange(done, nullptr)(std::move(answer));
                     });
    // Returns at once without a nested event loop; the callback runs later, when the dialog
    // finishes.
    dialog->open();
}

void FallbackFileChooser::choose(const ChooserRequest& request,
                                 std::function<void(ChooserAnswer)> done) {
    // The first chooser may answer long after this call returns, so the callback keeps its own
    // copies of the request and the second chooser instead of relying on this object.
    first_->choose(
        request, [request, second = second_, done = std::move(done)](ChooserAnswer answer) mutable {
            // Without a second chooser the first one's error is passed on to the caller. Either
            // branch hands the callback on just once.
            if (answer.error.isEmpty() || !second) {
                done(std::move(answer));
                return;
            }
            second->choose(request, std::move(done));
        });
}

std::shared_ptr<FileChooser> desktopFileChooser(QDBusConnection bus) {
    return std::make_shared<FallbackFileChooser>(
        std::make_shared<PortalFileChooser>(std::move(bus)), std::make_shared<DialogFileChooser>());
}

}  // namespace tidewick::app

#include "file_chooser.moc"
