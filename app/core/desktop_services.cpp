/*
 * Hands links, files and folders to the desktop and reports failures as alerts. Opening goes
 * through one replaceable opener, by default an xdg-open child process that reports failure later
 * through a callback. Revealing asks the file manager over D-Bus first and falls back to that
 * opener. Received files are sorted by executable permission and detected content type into those
 * opened at once and those only revealed.
 */
#include "app/core/desktop_services.h"

#include "app/core/alerts.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace tidewick::app {

namespace {

// Returned by reference, so that installDesktopOpener can replace the opener for every later call.
DesktopOpener& installedOpener() {
    static DesktopOpener opener = openWithDesktopOpener;
    return opener;
}

QString desktopText(const char* text) {
    return QCoreApplication::translate("DesktopServices", text);
}

// A path ending in a slash has an empty filename; the whole path is shown instead.
QString shownName(const std::filesystem::path& file) {
    const auto name = QString::fromStdString(file.filename().string());
    return name.isEmpty() ? QString::fromStdString(file.string()) : name;
}

}  // namespace

// Returns without waiting for the process, which the application object owns until one of the
// handlers below deletes it.
void openWithDesktopOpener(const QUrl& link, std::function<void()> failed) {
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({link.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Both handlers share this callback. It is emptied before being called, so it runs at most
    // once, and an empty one is skipped.
    auto once = std::make_shared<std::function<void()>>(std::move(failed));
    auto fail = [once] {
        if (auto call = std::exchange(*once, nullptr))
            call();
    };
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, fail](QProcess::ProcessError error) {
                         // A process that never started emits no finished signal, so it must be
                         // reported and deleted here. After a crash finished still follows and
                         // does both.
                         if (error != QProcess::FailedToStart)
                             return;
                         fail();
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, fail](int status, QProcess::ExitStatus how) {
                         if (how != QProcess::NormalExit || status != 0)
                             fail();
                         process->deleteLater();
                     });
    process->start();
}

void installDesktopOpener(DesktopOpener opener) {
    // An empty opener restores the xdg-open default, so the stored function is always callable.
    installedOpener() = opener ? std::move(opener) : DesktopOpener(openWithDesktopOpener);
}

void SystemDesktopServices::copyText(const QString& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

void SystemDesktopServices::reveal(const std::vector<std::filesystem::path>& files) {
    if (files.empty())
        return;
    QStringList uris;
    for (const auto& file : files)
        uris << QUrl::fromLocalFile(QString::fromStdString(file.string()))
                    .toString(QUrl::FullyEncoded);  // URIs: a space is "%20"
    auto bus = bus_ ? *bus_ : QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("/org/freedesktop/FileManager1"),
                                                   QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("ShowItems"));
        call << uris << QString();
        // Blocks the calling thread for up to 3000 ms. An error reply or a timeout falls through
        // to the opener below.
        if (bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage)
            return;
    }
    // The fallback opens only the first file's parent folder, without selecting anything, even
    // when the files lie in several folders.
    const auto& first = files.front();
    installedOpener()(QUrl::fromLocalFile(QString::fromStdString(first.parent_path().string())),
                      [name = shownName(first)] {
                          presentAlert(desktopText("Couldn\u2019t Show \u201C%1\u201D").arg(name),
                                       desktopText("This computer has no file manager to show "
                                                   "its folder in."));
                      });
}

void SystemDesktopServices::open(const std::filesystem::path& file) {
    installedOpener()(QUrl::fromLocalFile(QString::fromStdString(file.string())), [file] {
        presentAlert(desktopText("Couldn\u2019t Open \u201C%1\u201D").arg(shownName(file)),
                     desktopText("This computer has no application that opens this kind of "
                                 "file. Show it in the file manager to choose one."));
    });
}

void SystemDesktopServices::alert(const QString& title, const QString& message) {
    presentAlert(title, message);
}

bool safeToOpenAutomatically(const std::filesystem::path& file) {
    // Anything this user may execute is refused before its type is considered; that includes
    // folders with search permission.
    if (::access(file.c_str(), X_OK) == 0)
        return false;
    static const QMimeDatabase database;
    // The type comes from the content alone, so a script renamed to end in .png isn't taken for an
    // image.
    const auto type = database.mimeTypeForFile(QString::fromStdString(file.string()),
                                               QMimeDatabase::MatchContent);
    const auto name = type.name();
    if (name == QLatin1String("image/svg+xml"))  // may carry script
        return false;
    return name.startsWith(QLatin1String("image/")) || name.startsWith(QLatin1String("audio/")) ||
           name.startsWith(QLatin1String("video/")) || name == QLatin1String("application/pdf") ||
           name == QLatin1String("text/plain");
}

void openReceivedFiles(DesktopServices& desktop, const std::vector<std::filesystem::path>& files) {
    if (files.empty())
        return;
    // Ten files are still judged one by one; eleven are all revealed together, so a large transfer
    // doesn't start an opener for each file.
    if (files.size() > 10) {
        desktop.reveal(files);
        return;
    }
    // Collects the refused files for a single reveal at the end. Two photos and a shell script
    // give two open calls, then one reveal with the script.
    std::vector<std::filesystem::path> shown;
    for (const auto& file : files) {
        if (safeToOpenAutomatically(file))
            desktop.open(file);
        else
            shown.push_back(file);
    }
    if (!shown.empty())
        desktop.reveal(shown);
}

}  // namespace tidewick::app
