/*
 * Turns build settings into a decision to run the updater or a readable reason not to.
 * UpdaterSetup::resolve checks the feed address first and then the public key, so a build lacking
 * both reports the feed. The feed functions validate a base address and build a product's feed
 * address from it, which a caller can pass to resolve as the given one.
 */
#include "app/updates/update_setup.h"

#include <QRegularExpression>

#include "kit/common/encoding.h"

namespace tidewick::app {

UpdaterSetup UpdaterSetup::resolve(const QJsonObject& info, const std::optional<QUrl>& given) {
    std::optional<QUrl> feed = given;
    // A given address wins outright: the dictionary's feed is not read, even if the given one
    // fails the https test below.
    if (!feed) {
        const auto value = info.value(updateFeedKey);
        if (value.isString()) {
            const QString text = value.toString().trimmed();
            const QUrl parsed(text, QUrl::StrictMode);
            // Blank or malformed text counts as no setting, so it ends in the missing-feed reason.
            if (!text.isEmpty() && parsed.isValid())
                feed = parsed;
        }
    }
    if (!feed)
        return disabled(QStringLiteral("No ") + updateFeedKey +
                        QStringLiteral(" in Info.plist and no feed URL passed to start(feedURL:)."));
    if (feed->scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        feed->host().isEmpty())
        return disabled(QStringLiteral("Feed URL must be https: ") + feed->toString());
    const auto key = info.value(updatePublicKeyKey);
    if (!key.isString())
        return disabled(QStringLiteral("No ") + updatePublicKeyKey + QStringLiteral(" in Info.plist."));
    if (!decodeUpdatePublicKey(key.toString()))
        return disabled(updatePublicKeyKey +
                        QStringLiteral(" is a placeholder or not a base64 ed25519 public key."));
    return ready(*feed);
}

std::optional<QByteArray> decodeUpdatePublicKey(const QString& text) {
    const auto decoded = base64Decode(text.trimmed().toStdString());
    // An Ed25519 public key is exactly 32 bytes, which is 44 characters of padded base64.
    if (!decoded || decoded->size() != 32)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(decoded->data()),
                      static_cast<qsizetype>(decoded->size()));
}

namespace QuillionUpdateFeed {

std::optional<QUrl> validBase(const QString& text) {
    const QUrl base(text, QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty() ||
        !base.path().endsWith(QLatin1Char('/')) || base.hasQuery() || base.hasFragment())
        return std::nullopt;
    return base;
}

std::optional<QUrl> defaultBase() {
#ifdef TIDEWICK_UPDATE_BASE
    static const auto base = validBase(QStringLiteral(TIDEWICK_UPDATE_BASE));
    return base;
#else
    return std::nullopt;
#endif
}

std::optional<QUrl> url(const QString& slug, const QUrl& base) {
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9-]+$"));
    if (slug.isEmpty() || slug.startsWith(QLatin1Char('-')) || !allowed.match(slug).hasMatch())
        return std::nullopt;
    QString path = base.path();
    // This function also accepts a base that validBase would refuse: the path /updates with slug
    // demo gives /updates/demo/appcast.xml, the same as /updates/ does.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QUrl feed = base;
    feed.setPath(path + slug + QStringLiteral("/appcast.xml"));
    return feed;
}

}  // namespace QuillionUpdateFeed

QString updateAvailableTitle(const QString& version) {
    const QString trimmed = version.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Update Available\u2026");
    return QStringLiteral("Update Available (") + trimmed + QStringLiteral(")\u2026");
}

}  // namespace tidewick::app
