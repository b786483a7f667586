/*
 * Reads an RSS update feed, picks the newest entry above the running version, and checks a
 * downloaded package. parseAppcast turns the XML into items and drops incomplete ones, and
 * newestUpdate ranks them with compareVersions, which works on the tokens from versionTokens.
 * Parsing only requires that a signature is present; verifyUpdateSignature tests it against the
 * data, and debianPackageVersion asks dpkg-deb which version a package declares. The functions
 * keep no state between calls.
 */
#include "app/updates/appcast.h"

#include <QProcess>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <memory>

#include "kit/common/encoding.h"

namespace tidewick::app {

namespace {

// Either a number, with its value set and text empty, or a run of letters held in text.
struct VersionToken {
    bool number = false;
    qulonglong value = 0;
    QString text;
};

// Splits at each change between digits and letters as well as at separators: "1.0b2" gives 1, 0,
// "b", 2. Separators leave no token, so "1.0" and "1-0" come out the same.
std::vector<VersionToken> versionTokens(const QString& version) {
    std::vector<VersionToken> out;
    int i = 0;
    while (i < version.size()) {
        const QChar c = version[i];
        if (c.isDigit()) {
            int j = i;
            while (j < version.size() && version[j].isDigit())
                ++j;
            out.push_back({true, version.mid(i, j - i).toULongLong(), {}});
            i = j;
        } else if (c.isLetter()) {
            int j = i;
            while (j < version.size() && version[j].isLetter())
                ++j;
            out.push_back({false, 0, version.mid(i, j - i)});
            i = j;
        } else {
            ++i;  // separators only split
        }
    }
    return out;
}

}  // namespace

// Returns -1, 0 or 1 as a is older than, equal to or newer than b. The first differing token
// decides, and numbers compare by value: "1.10" is above "1.9" because 10 > 9.
int compareVersions(const QString& a, const QString& b) {
    const auto left = versionTokens(a);
    const auto right = versionTokens(b);
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        const VersionToken& l = left[i];
        const VersionToken& r = right[i];
        if (l.number && r.number) {
            if (l.value != r.value)
                return l.value < r.value ? -1 : 1;
        } else if (l.number != r.number) {
            return l.number ? 1 : -1;  // "1.0.1" after "1.0b"
        } else if (const int order = l.text.compare(r.text, Qt::CaseInsensitive); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    // All common tokens match from here on. "1.0" against "1.0b1" leaves "b" over on the right and
    // gives 1; against "1.0.1" it leaves a number and gives -1.
    if (left.size() == right.size())
        return 0;
    // The longer one is newer when it goes on with a number, older when with letters (1.0b1).
    if (left.size() > right.size())
        return left[common].number ? 1 : -1;
    return right[common].number ? -1 : 1;
}

// Returns an error for the feed as a whole, while an unusable item is left out silently. A
// well-formed feed without items gives an empty list, not an error.
std::variant<std::vector<UpdateItem>, AppcastError> parseAppcast(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    std::vector<UpdateItem> items;
    std::optional<UpdateItem> item;
    bool sawRSS = false;
    // atEnd is also true after a parse error, so malformed input ends the loop and is told apart
    // below.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            // Compared by namespace, not prefix, so the feed may bind any prefix to it. It also
            // keeps a namespaced title or item from being taken for the plain RSS one.
            const bool ours = reader.namespaceUri() == appcastNamespace;
            if (!sawRSS) {
                if (name != QLatin1String("rss"))
                    return AppcastError{QStringLiteral("The update feed is not an appcast.")};
                sawRSS = true;
            } else if (name == QLatin1String("item") && !ours) {
                item = UpdateItem{};
            } else if (item && name == QLatin1String("title") && !ours) {
                // readElementText moves on to the closing tag and raises a reader error if it
                // meets a child element, which then fails the feed.
                item->title = reader.readElementText().trimmed();
            } else if (item && ours && name == QLatin1String("version")) {
                item->version = reader.readElementText().trimmed();
            } else if (item && ours && name == QLatin1String("shortVersionString")) {
                item->displayVersion = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("enclosure")) {
                const auto attributes = reader.attributes();
                // Strict mode makes a malformed address an invalid QUrl, and the item is dropped
                // when it closes.
                item->downloadURL = QUrl(attributes.value(QLatin1String("url")).toString().trimmed(),
                                         QUrl::StrictMode);
                item->length = attributes.value(QLatin1String("length")).toLongLong();
                // Unlike url and length, the signature attribute is looked up in the appcast
                // namespace.
                item->signature = attributes.value(appcastNamespace, QLatin1String("signature"))
                                      .toString()
                                      .trimmed();
            }
        } else if (reader.isEndElement() && item && reader.name() == QLatin1String("item") &&
                   reader.namespaceUri() != appcastNamespace) {
            if (item->displayVersion.isEmpty())
                item->displayVersion = item->version;
            // The item is complete only at its closing tag, since its children may come in any
            // order. It needs a version, a signature, an https address with a host, and a length
            // that is not negative.
            if (!item->version.isEmpty() && !item->signature.isEmpty() &&
                item->downloadURL.isValid() && item->downloadURL.scheme() == QLatin1String("https") &&
                !item->downloadURL.host().isEmpty() && item->length >= 0)
                items.push_back(*item);
            item.reset();
        }
    }
    // An error late in the document discards the items already collected, so a truncated feed
    // offers nothing.
    if (reader.hasError() || !sawRSS)
        return AppcastError{QStringLiteral("The update feed is not valid XML.")};
    return items;
}

// Feed order does not matter: with 1.2 running and 1.1, 1.3 and 1.10 on offer, 1.1 is skipped and
// 1.10 replaces 1.3. Of equal versions the earlier item stays, and without a newer one the result
// is empty.
std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items,
                                       const QString& runningVersion) {
    std::optional<UpdateItem> best;
    for (const auto& item : items) {
        if (compareVersions(item.version, runningVersion) <= 0)
            continue;
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

// Also true for an empty array, since all_of holds on an empty range.
bool isPlaceholderKey(const QByteArray& publicKey) {
    return std::all_of(publicKey.begin(), publicKey.end(), [](char c) { return c == 0; });
}

std::optional<QString> debianPackageVersion(const std::filesystem::path& package) {
    QProcess reader;
    // Keeps dpkg-deb's warnings on standard error out of the version text.
    reader.setProcessChannelMode(QProcess::SeparateChannels);
    reader.start(QStringLiteral("dpkg-deb"),
                 {QStringLiteral("--field"), QString::fromStdString(package.string()),
                  QStringLiteral("Version")});
    // Blocks the caller for up to 30 seconds. The wait also fails when dpkg-deb could not be
    // started, so a missing tool gives an empty result as well.
    if (!reader.waitForFinished(30'000) || reader.exitStatus() != QProcess::NormalExit ||
        reader.exitCode() != 0) {
        reader.kill();
        return std::nullopt;
    }
    const QString version = QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
    // Trimming has removed the final newline; one still inside means the output is not a single
    // version.
    if (version.isEmpty() || version.contains(QLatin1Char('\n')))
        return std::nullopt;
    return version;
}

bool verifyUpdateSignature(const QByteArray& publicKey, const QByteArray& data,
                           const QString& signatureBase64) {
    const auto signature = base64Decode(signatureBase64.trimmed().toStdString());
    // Ed25519 signatures are 64 bytes and public keys 32, so any other size is refused before
    // OpenSSL is called.
    if (!signature || signature->size() != 64 || publicKey.size() != 32 || isPlaceholderKey(publicKey))
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    static_cast<std::size_t>(publicKey.size())),
        EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing. It also works in one shot,
    // so the whole data has to be in memory.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match; OpenSSL reports a mismatch as 0 and may return negative values for
    // other errors, which a plain truth test would accept.
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<std::size_t>(data.size())) == 1;
}

}  // namespace tidewick::app
