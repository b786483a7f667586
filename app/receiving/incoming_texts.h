#pragma once
// The texts and small rules of the incoming cards, as plain functions: the countdown, the
// summaries, file-name parts, the device symbol, which links may be opened, and how text a
// peer chose is made safe to show (no bidirectional overrides or control characters, bounded
// length).

#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kit/common/timestamp.h"
#include "kit/receive/incoming_request.h"

namespace tidewick::app::incoming {

// Whole seconds left, rounded up; 0 once the moment has passed.
std::int64_t countdownSeconds(Timestamp expiresAt, Timestamp now);
// "Declines in 2:06" (minutes not capped).
QString countdownText(std::int64_t seconds);
// "Declines automatically in 126 seconds".
QString countdownAccessibleText(std::int64_t seconds);

// "wants to send you 3 files · 1.5 MB".
QString summary(const IncomingRequest& request);
// "All selected", or "1 of 3 selected · 12 KB".
QString selectionText(const IncomingRequest& request, const std::set<std::string>& selected);
// The sizes of the selected files, saturating at the largest count; negative sizes count 0.
std::int64_t selectedByteCount(const IncomingRequest& request,
                               const std::set<std::string>& selected);

// As a path's last component and extension read: a trailing "/" is ignored, "a.b.c" has the
// extension "c", ".bashrc" none.
QString lastPathComponent(const QString& name);
QString pathExtension(const QString& name);

// The symbol picturing the sending device.
QString peerSymbolName(const TransferPeer& peer);

// Peer text made safe to show as plain text: bidirectional embeddings, overrides and isolates
// and other control characters become U+FFFD; at most `limit` characters (then "…").
QString displayText(const QString& text, int limit = 4096);
QString displayText(std::string_view utf8, int limit = 4096);

// A text that is one link the user may open from the card: http, https or mailto only.
std::optional<QUrl> openableLink(std::string_view text);
// Whether the text is a link at all (the caption "sent you a link").
bool isLink(std::string_view text);

// The sender's preview as a small image: only "data:image/…,<base64>" of at most
// `maxPreviewBytes`, decoded with bounded memory and scaled to fit `edge` pixels; a null image
// otherwise.
inline constexpr qsizetype maxPreviewBytes = 512 * 1024;
QImage decodePreview(std::string_view preview, int edge = 96);

}  // namespace tidewick::app::incoming
