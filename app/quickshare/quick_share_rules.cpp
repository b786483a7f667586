/*
 * Turns the kit's transfer statuses, offers and advertising states into the sentences, symbol
 * names, tones and screen choices that Quick Share shows. The functions keep no state between
 * calls: each answer follows from the arguments plus the language and locale in force at the time.
 * Sentences pass through `qsText` for translation. `quickShareOutcome` is the hinge for transfers:
 * it gives a sentence and tone once a transfer has ended and nullopt before that, and both the
 * followed title and the send screen build on it. Offers go through `offeredCounts`, which the
 * request summary and the waiting title share.
 */
#include "app/quickshare/quick_share_rules.h"

#include <QCoreApplication>
#include <QUrl>

#include <unicode/listformatter.h>

#include <algorithm>
#include <memory>

#include "app/mainwindow/diruziz_rules.h"
#include "app/mainwindow/qr_code.h"
#include "kit/common/checked.h"

namespace tidewick::app {

// The English text is both the lookup key and the fallback when no translation is found, so
// rewording a literal also detaches its existing translations.
QString qsText(const char* text) { return QCoreApplication::translate("QuickShare", text); }

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

QString bytesText(std::int64_t count) { return fromStd(QuickShareFormatting::bytes(count)); }

// The locale's "and" list in its narrow width ("6 files, 1 link" in English).
QString narrowList(const QStringList& items) {
    // Must start as success: ICU calls do nothing when handed a status that already holds a
    // failure.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(
        icu::Locale::getDefault(), ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_NARROW, status));
    // Without a formatter the items are still listed, joined by plain commas.
    if (U_FAILURE(status) || !formatter)
        return items.join(QStringLiteral(", "));
    std::vector<icu::UnicodeString> parts;
    // QString and ICU both hold UTF-16, so the code units are handed over without conversion; the
    // length counts units, not characters.
    for (const auto& item : items)
        parts.emplace_back(reinterpret_cast<const char16_t*>(item.utf16()),
                           static_cast<int32_t>(item.size()));
    icu::UnicodeString joined;
    formatter->format(parts.data(), static_cast<int32_t>(parts.size()), joined, status);
    if (U_FAILURE(status))
        return items.join(QStringLiteral(", "));
    // The length is passed because ICU's buffer need not end in a null character.
    return QString::fromUtf16(joined.getBuffer(), joined.length());
}

using Phase = QuickShareTransferPhase::Kind;

}  // namespace

// With no default case, a compiler can warn when a tone is added but not named here; the empty
// string after the switch covers a value outside the enumerators.
QString toneName(QuickShareTone tone) {
    switch (tone) {
        case QuickShareTone::success: return QStringLiteral("success");
        case QuickShareTone::neutral: return QStringLiteral("neutral");
        case QuickShareTone::failure: return QStringLiteral("failure");
    }
    return {};
}

QString toneSymbol(QuickShareTone tone) {
    switch (tone) {
        case QuickShareTone::success: return QStringLiteral("checkmark.circle.fill");
        case QuickShareTone::neutral: return QStringLiteral("xmark.circle");
        case QuickShareTone::failure: return QStringLiteral("exclamationmark.triangle.fill");
    }
    return {};
}

// Covers the waiting stages before any bytes move as well as the transfer itself. A kind not
// listed counts as not under way, which makes `quickShareSendScreen` offer Done instead of Cancel.
bool isUnderWay(const QuickShareTransferPhase& phase) {
    switch (phase.kind) {
        case Phase::waitingForScan:
        case Phase::connecting:
        case Phase::awaitingAcceptance:
        case Phase::transferring:
            return true;
        default:
            return false;
    }
}

// Three items sent to "Phone" give "Sent 3 items to Phone." with the success tone; the same status
// with direction incoming gives "Received 3 items." A cancel reads the same in both directions.
// Nullopt means there is no result yet.
std::optional<QuickShareOutcome> quickShareOutcome(const QuickShareTransferStatus& status) {
    const auto name = status.peerName.empty() ? qsText("The phone") : fromStd(status.peerName);
    const bool outgoing = status.direction == QuickShareDirection::outgoing;
    const auto items = itemCountText(status.fileCount);
    switch (status.phase.kind) {
        case Phase::completed:
            // Both values go into one `arg` call, so a peer name that itself contains "%1" is left
            // as it is.
            if (outgoing)
                return QuickShareOutcome{qsText("Sent %1 to %2.").arg(items, name),
                                         QuickShareTone::success};
            return QuickShareOutcome{qsText("Received %1.").arg(items), QuickShareTone::success};
        case Phase::declined:
            if (outgoing)
                return QuickShareOutcome{qsText("%1 declined.").arg(name), QuickShareTone::neutral};
            return QuickShareOutcome{qsText("Declined."), QuickShareTone::neutral};
        case Phase::cancelled:
            return QuickShareOutcome{qsText("Cancelled."), QuickShareTone::neutral};
        // A missing error and an error with an empty description both end in the general sentence,
        // so a failure never shows blank text.
        case Phase::failed: {
            QString text;
            if (status.phase.error)
                text = fromStd(status.phase.error->errorDescription());
            if (text.isEmpty())
                text = qsText("Something went wrong.");
            return QuickShareOutcome{text, QuickShareTone::failure};
        }
        default:
            return std::nullopt;
    }
}

QString itemCountText(std::int64_t count) {
    // English has one singular form; other plurals belong to the translations.
    if (count == 1)
        return qsText("1 item");
    return qsText("%1 items").arg(count);
}

QString quickShareByteProgress(const QuickShareTransferStatus& status) {
    return qsText("%1 of %2").arg(bytesText(status.completedBytes), bytesText(status.totalBytes));
}

// Each pixel of the encoded image becomes an 8 by 8 block, so 33 pixels a side become 264. The
// fast transformation keeps the edges hard, where smoothing would blur them for a scanner. Text
// that can't be encoded gives a null image.
QImage quickShareQRImage(const QString& text) {
    const auto code = encodeQRCode(text);
    if (code.isNull())
        return {};
    return code.scaled(code.width() * 8, code.height() * 8, Qt::IgnoreAspectRatio,
                       Qt::FastTransformation);
}

// Spaces between the characters make speech read them one at a time: "1234" becomes "Code 1 2 3 4"
// rather than a number in the thousands.
QString pinAccessibleLabel(const QString& pin) {
    QStringList characters;
    for (const auto& c : pin)
        characters << QString(c);
    return qsText("Code %1").arg(characters.join(QLatin1Char(' ')));
}

QString deviceSymbol(QuickShareDeviceType type) {
    return QString::fromLatin1(QuickShareFormatting::symbolName(type));
}
QString fileSymbol(QuickShareFile::Kind kind) {
    return QString::fromLatin1(QuickShareFormatting::symbolName(kind));
}
QString textSymbol(QuickShareText::Kind kind) {
    return QString::fromLatin1(QuickShareFormatting::symbolName(kind));
}

namespace {

// "6 files, 1 link": the counts of files, links and texts as a list; empty for none.
QString offeredCounts(const std::vector<QuickShareFile>& files, const std::vector<QuickShareText>& texts) {
    QStringList parts;
    if (!files.empty())
        parts << fileCountText(static_cast<std::int64_t>(files.size()));
    // Links arrive among the texts and are told apart only by kind. Three texts, one of them a
    // URL, count as "1 link" and "2 texts".
    const auto links = std::count_if(texts.begin(), texts.end(), [](const QuickShareText& text) {
        return text.kind == QuickShareText::Kind::url;
    });
    if (links > 0)
        parts << (links == 1 ? qsText("1 link") : qsText("%1 links").arg(links));
    const auto others = static_cast<std::int64_t>(texts.size()) - links;
    if (others > 0)
        parts << (others == 1 ? qsText("1 text") : qsText("%1 texts").arg(others));
    return parts.isEmpty() ? QString() : narrowList(parts);
}

}  // namespace

QString quickShareRequestSummary(const std::vector<QuickShareFile>& files,
                                 const std::vector<QuickShareText>& texts) {
    auto summary = offeredCounts(files, texts);
    if (summary.isEmpty())
        return qsText("Nothing");
    // Only files carry a size here, so an offer of texts alone shows its counts without a total.
    if (!files.empty()) {
        std::int64_t total = 0;
        // The sizes come with the request, and a plain sum could overflow the signed 64-bit total,
        // which is undefined behaviour; hence `saturatingAdd`.
        for (const auto& file : files)
            total = saturatingAdd(total, file.size);
        summary += QStringLiteral(" \u00B7 ") + bytesText(total);
    }
    return summary;
}

// Files come first, then texts, each in the request's order. The prefix keeps row IDs distinct
// when a file and a text share a number: "f7" and "t7".
std::vector<QuickShareItemRow> quickShareItemRows(const QuickShareIncomingRequest& request) {
    std::vector<QuickShareItemRow> rows;
    for (const auto& file : request.files)
        rows.push_back({QStringLiteral("f%1").arg(file.id), fileSymbol(file.kind),
                        fromStd(file.name), bytesText(file.size)});
    for (const auto& text : request.texts)
        rows.push_back({QStringLiteral("t%1").arg(text.id), textSymbol(text.kind),
                        fromStd(text.title), QString()});
    return rows;
}

// The comparison comes before the subtraction because both counts are unsigned and would wrap
// round. Two rows over the limit give "and 2 more".
QString moreItemsText(std::size_t rowCount) {
    if (rowCount <= shownItemRows)
        return {};
    return qsText("and %1 more").arg(static_cast<qulonglong>(rowCount - shownItemRows));
}

QString moreWaitingText(std::int64_t queued) {
    if (queued < 1)
        return {};
    return qsText("%1 more waiting").arg(queued);
}

// Texts without content are left out, so callers can read the content of each one returned; the
// order is kept.
std::vector<QuickShareText> shownReceivedTexts(const QuickShareTransferStatus& status) {
    std::vector<QuickShareText> shown;
    for (const auto& text : status.receivedTexts)
        if (text.content)
            shown.push_back(text);
    return shown;
}

// Accepts only http and https addresses that name a host; empty text, a file or mail link, or
// ordinary prose gives nullopt. The result is the parsed URL written out again, not the received
// string, so surrounding spaces are gone.
std::optional<QString> openableLink(const QString& content) {
    const auto url = QUrl(content.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const auto scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url.toString();
}

// The fallback is in lower case because callers place it inside a sentence, as in "Connecting to
// the phone…".
QString quickSharePeerLabel(const QuickShareTransferStatus& status) {
    return status.peerName.empty() ? qsText("the phone") : fromStd(status.peerName);
}

// Names the counts without the total size, for example "Phone wants to send 6 files, 1 link". An
// offer with no items falls back to the sender alone.
QString quickShareWaitingTitle(const QuickShareIncomingRequest& request) {
    const auto counts = offeredCounts(request.files, request.texts);
    const auto sender = fromStd(request.senderName);
    if (counts.isEmpty())
        return qsText("Offer from %1").arg(sender);
    return qsText("%1 wants to send %2").arg(sender, counts);
}

// An outcome means the transfer has ended, so its sentence follows the peer: "From Phone: Received
// 3 items." Without one the transfer is still running.
QString quickShareFollowedTitle(const QuickShareTransferStatus& status) {
    const auto peer = quickSharePeerLabel(status);
    if (const auto outcome = quickShareOutcome(status))
        return qsText("From %1: %2").arg(peer, outcome->text);
    return qsText("Receiving from %1").arg(peer);
}

// An error wins over any offer or status, then the spinner holds until both offer and status
// exist, and only then does the phase choose the content. The buttons are settled afterwards:
// Cancel while under way, otherwise Done, with Try Again beside it in some cases.
QuickShareSendScreen quickShareSendScreen(const std::optional<QString>& sendError,
                                          const std::optional<QuickShareService::SendOffer>& offer,
                                          const std::optional<QuickShareTransferStatus>& status) {
    using Content = QuickShareSendScreen::Content;
    QuickShareSendScreen screen;
    if (sendError) {
        screen.content = Content::failure;
        screen.text = *sendError;
    } else if (!offer || !status) {
        screen.content = Content::spinner;
    } else {
        const auto peer = quickSharePeerLabel(*status);
        switch (status->phase.kind) {
            case Phase::waitingForScan:
                screen.content = Content::qrCode;
                break;
            case Phase::connecting:
                screen.content = Content::connecting;
                screen.text = qsText("Connecting to %1\u2026").arg(peer);
                break;
            case Phase::awaitingAcceptance:
                screen.content = Content::waiting;
                screen.text = qsText("Waiting for %1 to accept\u2026").arg(peer);
                break;
            case Phase::transferring:
                screen.content = Content::transferring;
                break;
            // Reached once the transfer has ended; the outcome supplies both the sentence and its
            // tone.
            default:
                screen.content = Content::finished;
                screen.outcome = quickShareOutcome(*status);
                break;
        }
    }
    // Returning here keeps Cancel from appearing together with Done or Try Again.
    if (!sendError && offer && status && isUnderWay(status->phase)) {
        screen.cancel = true;
        return screen;
    }
    // Only a declined or failed transfer can be tried again from here. A completed or cancelled
    // one, a send error and the spinner get Done alone.
    screen.tryAgain = !sendError && offer && status &&
                      (status->phase.kind == Phase::declined || status->phase.kind == Phase::failed);
    screen.done = true;
    return screen;
}

QString sendContentName(QuickShareSendScreen::Content content) {
    using Content = QuickShareSendScreen::Content;
    switch (content) {
        case Content::failure: return QStringLiteral("failure");
        case Content::spinner: return QStringLiteral("spinner");
        case Content::qrCode: return QStringLiteral("qrCode");
        case Content::connecting: return QStringLiteral("connecting");
        case Content::waiting: return QStringLiteral("waiting");
        case Content::transferring: return QStringLiteral("transferring");
        case Content::finished: return QStringLiteral("finished");
    }
    return {};
}

// Nullopt means there is no footer to show. The flag in the result is true only for the error
// text.
std::optional<QuickShareFooter> quickShareFooter(bool enabled,
                                                 const QuickShareService::AdvertisingState& state,
                                                 const QString& deviceName) {
    using Kind = QuickShareService::AdvertisingState::Kind;
    if (!enabled)
        return std::nullopt;
    switch (state.kind) {
        // Starting already reads like on, so the footer's text stays the same when the
        // announcement comes up.
        case Kind::starting:
        case Kind::on:
            return QuickShareFooter{
                qsText("Android phones on this network see \u201C%1\u201D in Quick Share.").arg(deviceName),
                false};
        case Kind::failed:
            // A failure that carries no error has nothing to say, so it shows no footer.
            if (state.error)
                return QuickShareFooter{fromStd(state.error->errorDescription()), true};
            return std::nullopt;
        case Kind::off:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tidewick::app
