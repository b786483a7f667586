#include "app/core/desktop_services.h"

#include "app/core/alerts.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QStringList>
#include <QUrl>

#include <unistd.h>

#include <cstdio>

namespace tidewick::app {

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
        if (bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage)
            return;
    }
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(files.front().parent_path().string())));
}

void SystemDesktopServices::open(const std::filesystem::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

void SystemDesktopServices::alert(const QString& title, const QString& message) {
    presentAlert(title, message);
}

bool safeToOpenAutomatically(const std::filesystem::path& file) {
    if (::access(file.c_str(), X_OK) == 0)
        return false;
    static const QMimeDatabase database;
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
    if (files.size() > 10) {
        desktop.reveal(files);
        return;
    }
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
