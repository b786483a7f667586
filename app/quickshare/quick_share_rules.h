#pragma once
// What the Quick Share cards show, as plain values computed from the kit's statuses and
// requests: outcomes, counts and sizes, the request card's item rows, the send view's screen and
// buttons, the settings footer, and the QR-code image of a send offer. No state; main thread.

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "kit/quickshare/quick_share_model.h"
#include "kit/quickshare/quick_share_service.h"

namespace tidewick::app {

// A text of Quick Share's own, through its translation context.
QString qsText(const char* text);

enum class QuickShareTone { success, neutral, failure };

struct QuickShareOutcome {
    QString text;
    QuickShareTone tone = QuickShareTone::neutral;
    friend bool operator==(const QuickShareOutcome&, const QuickShareOutcome&) = default;
};

QString toneName(QuickShareTone tone);
// The tone's symbol: "checkmark.circle.fill", "xmark.circle" or "exclamationmark.triangle.fill".
QString toneSymbol(QuickShareTone tone);

// Whether a phase is one of a transfer still under way.
bool isUnderWay(const QuickShareTransferPhase& phase);

// The outcome of a finished transfer; none while it runs.
std::optional<QuickShareOutcome> quickShareOutcome(const QuickShareTransferStatus& status);
// "<count> items".
QString itemCountText(std::int64_t count);
// "<completed> of <total>".
QString quickShareByteProgress(const QuickShareTransferStatus& status);
// The QR code of the text's UTF-8 bytes at level M, eight pixels a module; null when it does
// not fit into a code.
QImage quickShareQRImage(const QString& text);
// "Code 1 2 3 4": each character of the PIN on its own for a screen reader.
QString pinAccessibleLabel(const QString& pin);
// The symbol of a device type, a file kind or a text kind.
QString deviceSymbol(QuickShareDeviceType type);
QString fileSymbol(QuickShareFile::Kind kind);
QString textSymbol(QuickShareText::Kind kind);

// The request card's detail line: the counts of files, links and texts joined as a list, then
// " · " and the files' total size; "Nothing" for an empty offer.
QString quickShareRequestSummary(const std::vector<QuickShareFile>& files,
                                 const std::vector<QuickShareText>& texts);

struct QuickShareItemRow {
    QString id;
    QString symbol;
    QString name;
    QString size;
    friend bool operator==(const QuickShareItemRow&, const QuickShareItemRow&) = default;
};
// Files first, then texts.
std::vector<QuickShareItemRow> quickShareItemRows(const QuickShareIncomingRequest& request);
// The card lists at most this many rows, then "and N more".
inline constexpr std::size_t shownItemRows = 4;
QString moreItemsText(std::size_t rowCount);  // empty for up to four rows
QString moreWaitingText(std::int64_t queued);  // empty when none waits

// Received texts worth showing: those whose content arrived, in order.
std::vector<QuickShareText> shownReceivedTexts(const QuickShareTransferStatus& status);
// The link that "Open" may hand to the browser: http or https only, after trimming.
std::optional<QString> openableLink(const QString& content);

// "the phone" when the peer has not told its name.
QString quickSharePeerLabel(const QuickShareTransferStatus& status);
// What the tray lists of the incoming panel: an offer waiting for an answer ("Pixel wants to
// send 2 files, 1 link"), or a received transfer the person put out of the way ("Receiving
// from Pixel", then "From Pixel: " and its outcome).
QString quickShareWaitingTitle(const QuickShareIncomingRequest& request);
QString quickShareFollowedTitle(const QuickShareTransferStatus& status);

// What the send view shows for the controller's state.
struct QuickShareSendScreen {
    enum class Content { failure, spinner, qrCode, connecting, waiting, transferring, finished };
    Content content = Content::spinner;
    QString text;  // the failure text, or the connecting or waiting line
    std::optional<QuickShareOutcome> outcome;
    bool cancel = false;
    bool tryAgain = false;
    bool done = false;
    friend bool operator==(const QuickShareSendScreen&, const QuickShareSendScreen&) = default;
};
QuickShareSendScreen quickShareSendScreen(const std::optional<QString>& sendError,
                                          const std::optional<QuickShareService::SendOffer>& offer,
                                          const std::optional<QuickShareTransferStatus>& status);
QString sendContentName(QuickShareSendScreen::Content content);

// The settings section's footer: none, the name phones see, or the advertising error.
struct QuickShareFooter {
    QString text;
    bool warning = false;
    friend bool operator==(const QuickShareFooter&, const QuickShareFooter&) = default;
};
std::optional<QuickShareFooter> quickShareFooter(bool enabled,
                                                 const QuickShareService::AdvertisingState& state,
                                                 const QString& deviceName);

}  // namespace tidewick::app
