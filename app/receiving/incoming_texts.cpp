/*
 * Turns what a sender supplied and what the user selected into things the incoming cards can show:
 * short phrases, a countdown, cleaned text, a link or a small picture. The functions work from
 * their arguments and answer unusable input with an empty value, a null image or a fallback, not
 * with an error. Some build on others: the selection line takes its byte total from
 * selectedByteCount, and the extension is read from the last path component. Peer text passes one
 * character filter, code point by code point, and a preview must pass several size limits before
 * its pixels are decoded.
 */
#include "app/receiving/incoming_texts.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cmath>
#include <limits>

#include "kit/common/format.h"
#include "kit/engine/outgoing_text.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick::app::incoming {

std::int64_t countdownSeconds(Timestamp expiresAt, Timestamp now) {
    const double remaining = (expiresAt - now).count();
    // The negated comparison sends NaN here as well, which a plain "remaining <= 0" would let
    // through.
    if (!(remaining > 0))
        return 0;
    // Rounding up keeps 1 on display until the moment itself: 0.2 gives 1, 125.3 gives 126. The
    // clamp must come before the cast, because converting a double that the integer type cannot
    // hold is undefined.
    const double up = std::ceil(remaining);
    if (up >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(up);
}

QString countdownText(std::int64_t seconds) {
    // The seconds are padded to two digits, so 126 gives 2:06; there is no hour field, so 3600
    // gives 60:00.
    const auto clock =
        QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("Declines in %1").arg(clock);
}

QString countdownAccessibleText(std::int64_t seconds) {
    return QStringLiteral("Declines automatically in %1 seconds").arg(seconds);
}

static QString bytes(std::int64_t count) {
    return QString::fromStdString(formatByteCount(count));
}

QString summary(const IncomingRequest& request) {
    return QStringLiteral("wants to send you %1 \u00B7 %2")
        .arg(QString::fromStdString(
                 TransferFileGroup::fileCountText(static_cast<std::int64_t>(request.files.size()))),
             bytes(request.totalSize()));
}

std::int64_t selectedByteCount(const IncomingRequest& request,
                               const std::set<std::string>& selected) {
    std::int64_t sum = 0;
    for (const auto& file : request.files) {
        // The loop runs over the request's files, so a selected id that matches none of them adds
        // nothing.
        if (!selected.contains(file.id) || file.size <= 0)
            continue;
        if (__builtin_add_overflow(sum, file.size, &sum))
            return std::numeric_limits<std::int64_t>::max();
    }
    return sum;
}

QString selectionText(const IncomingRequest& request, const std::set<std::string>& selected) {
    // Just the two counts are compared, so `selected` must hold ids of this request's files and no
    // others.
    if (selected.size() == request.files.size())
        return QStringLiteral("All selected");
    return QStringLiteral("%1 of %2 selected \u00B7 %3")
        .arg(QString::fromStdString(formatNumber(static_cast<std::int64_t>(selected.size()))),
             QString::fromStdString(formatNumber(static_cast<std::int64_t>(request.files.size()))),
             bytes(selectedByteCount(request, selected)));
}

QString lastPathComponent(const QString& name) {
    QString trimmed = name;
    // The size check keeps a lone "/" from being emptied: "a/b//" becomes "a/b" and then "b",
    // while "//" ends as "/".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const auto slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || trimmed.size() == 1)
        return trimmed;
    return trimmed.mid(slash + 1);
}

QString pathExtension(const QString& name) {
    const auto last = lastPathComponent(name);
    const auto dot = last.lastIndexOf(QLatin1Char('.'));
    // One test covers no dot (-1) and a leading dot (0), the other a trailing dot, as in "a.". A
    // dot in a folder name does not count, since the folder part is already gone.
    if (dot <= 0 || dot == last.size() - 1)
        return {};
    return last.mid(dot + 1);
}

QString peerSymbolName(const TransferPeer& peer) {
    switch (peer.deviceType) {
        case LSDeviceType::mobile:
            return QStringLiteral("iphone");
        case LSDeviceType::web:
            return QStringLiteral("globe");
        case LSDeviceType::headless:
            return QStringLiteral("terminal");
        case LSDeviceType::server:
            return QStringLiteral("server.rack");
        case LSDeviceType::desktop:
            break;
    }
    return QStringLiteral("desktopcomputer");
}

static bool unsafeCharacter(char32_t c) {
    // Bidirectional embeddings, overrides and isolates, and the marks that steer them.
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
        c == 0x200F || c == 0x061C)
        return true;
    // C0 and C1 controls (a tab counts as one too: names and captions are one line) and
    // line or paragraph separators.
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

QString displayText(const QString& text, int limit) {
    QString shown;
    shown.reserve(std::min<qsizetype>(text.size(), limit + 1));
    int count = 0;
    for (auto it = text.cbegin(); it != text.cend();) {
        char32_t c = it->unicode();
        const bool pair =
            it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate();
        if (pair)
            c = QChar::surrogateToUcs4(*it, *(it + 1));
        // Tested before appending, so a text of exactly `limit` characters gets no ellipsis: with
        // a limit of 3, "abc" stays and "abcd" becomes "abc…". The count is in code points, so a
        // surrogate pair counts once and is not cut in half.
        if (count == limit) {
            shown.append(QChar(0x2026));
            break;
        }
        // A surrogate without its partner is not a character and is replaced too. Each replacement
        // still counts toward the limit.
        if (unsafeCharacter(c) || (!pair && it->isSurrogate()))
            shown.append(QChar(0xFFFD));
        else if (pair)
            shown.append(*it).append(*(it + 1));
        else
            shown.append(*it);
        ++count;
        it += pair ? 2 : 1;
    }
    return shown;
}

QString displayText(std::string_view utf8, int limit) {
    // Invalid UTF-8 becomes U+FFFD on the way in.
    return displayText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), limit);
}

std::optional<QUrl> openableLink(std::string_view text) {
    const auto link = TextLink::url(text);
    if (!link)
        return std::nullopt;
    QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
    // A text can be a link for isLink and still be refused here, because the scheme must be one of
    // these three.
    const auto scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                           scheme != QLatin1String("mailto")))
        return std::nullopt;
    return url;
}

bool isLink(std::string_view text) {
    return TextLink::url(text).has_value();
}

QImage decodePreview(std::string_view preview, int edge) {
    constexpr std::string_view prefix = "data:image/";
    if (!preview.starts_with(prefix))
        return {};
    const auto comma = preview.find(',');
    if (comma == std::string_view::npos)
        return {};
    // What stands between the prefix and the comma is not examined; the payload is taken as Base64
    // and the reader finds the image format from the data.
    const auto payload = preview.substr(comma + 1);
    // Base64 turns 3 bytes into 4 characters, so 524288 bytes need about 699050; the extra 4096
    // leaves room for padding and line breaks. Checking here avoids copying and decoding an
    // oversized payload.
    if (static_cast<qsizetype>(payload.size()) > maxPreviewBytes * 4 / 3 + 4096)
        return {};
    // Characters outside the Base64 alphabet (line breaks) are skipped.
    const auto data =
        QByteArray::fromBase64(QByteArray(payload.data(), static_cast<qsizetype>(payload.size())));
    if (data.isEmpty() || data.size() > maxPreviewBytes)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // QImageReader's limit is static, so this sets it for the whole process and not just for this
    // reader.
    reader.setAllocationLimit(64);  // MiB
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The dimensions are checked before read() decodes the pixels. At 4 bytes a pixel, 16,000,000
    // pixels take 64,000,000 bytes, just under the 64 MiB limit. The cast keeps the product from
    // overflowing int.
    if (!size.isValid() || size.isEmpty() ||
        static_cast<qint64>(size.width()) * size.height() > 16'000'000)
        return {};
    // Larger pictures shrink in proportion, so 4000 x 3000 becomes 96 x 72 for an edge of 96;
    // smaller ones are not enlarged. The box is square, so a quarter turn from the automatic
    // transform still fits.
    if (size.width() > edge || size.height() > edge)
        reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio));
    return reader.read();
}

}  // namespace tidewick::app::incoming
