#pragma once
// What decides, once at start, whether updates can run in this build: the feed address (https
// only) and the public key that every downloaded update must be signed with; the feed address
// built from the maker's update base; and the title of an update-available item.

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace tidewick::app {

// The two settings of the application's information dictionary that the updater reads.
inline const QString updateFeedKey = QStringLiteral("TidewickUpdateFeedURL");
inline const QString updatePublicKeyKey = QStringLiteral("TidewickUpdatePublicKey");
// The update framework's name, as failure texts show it.
inline const QString updateFrameworkName = QStringLiteral("Tidewick Updater");

struct UpdaterSetup {
    enum class Kind { ready, disabled };
    Kind kind = Kind::disabled;
    QUrl feedURL;    // ready
    QString reason;  // disabled

    static UpdaterSetup ready(QUrl feedURL) { return {Kind::ready, std::move(feedURL), {}}; }
    static UpdaterSetup disabled(QString reason) { return {Kind::disabled, {}, std::move(reason)}; }
    // The configuration check; the first failing step decides. Reads nothing else.
    static UpdaterSetup resolve(const QJsonObject& infoDictionary,
                                const std::optional<QUrl>& feedURL);

    friend bool operator==(const UpdaterSetup& a, const UpdaterSetup& b) {
        return a.kind == b.kind && a.feedURL == b.feedURL && a.reason == b.reason;
    }
};

// The 32 bytes of an Ed25519 public key from its standard base64 text (trimmed), or nothing.
std::optional<QByteArray> decodeUpdatePublicKey(const QString& text);

namespace QuillionUpdateFeed {
// The maker's update base address, a build setting; nothing when the build has none (or it is
// not an absolute https address ending in "/").
std::optional<QUrl> defaultBase();
// Checks a base address the way defaultBase() does.
std::optional<QUrl> validBase(const QString& text);
// base + slug + "/appcast.xml"; nothing for a slug that is empty, begins with "-" or holds
// anything but a-z, 0-9 and "-".
std::optional<QUrl> url(const QString& slug, const QUrl& base);
}  // namespace QuillionUpdateFeed

// "Update Available (<version>)…", or "Update Available…" for a blank version.
QString updateAvailableTitle(const QString& version);

}  // namespace tidewick::app
