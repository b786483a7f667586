/*
 * Translates the phone's metadata kinds into the application's, builds errors with their
 * user-facing sentences, and turns sizes and statuses into progress figures and display text. An
 * incoming request holds a responder that can be used once: accept, decline and takeResponder all
 * remove it under the same lock, so the first of them settles the request. The kind mappings and
 * formatting helpers keep no state.
 */
#include "kit/quickshare/quick_share_model.h"

#include <algorithm>

#include "kit/common/checked.h"
#include "kit/common/format.h"

namespace tidewick {

QuickShareFile::Kind QuickShareFile::kindFrom(QSFileMetadata::Kind kind) {
    // Leaving out a default lets the compiler warn when a new metadata kind is not handled. The
    // return after the switch covers values outside the enumeration.
    switch (kind) {
        case QSFileMetadata::Kind::image: return Kind::image;
        case QSFileMetadata::Kind::video: return Kind::video;
        case QSFileMetadata::Kind::androidApp: return Kind::app;
        case QSFileMetadata::Kind::audio: return Kind::audio;
        case QSFileMetadata::Kind::document: return Kind::document;
        case QSFileMetadata::Kind::unknown:
        case QSFileMetadata::Kind::contactCard: return Kind::other;
    }
    return Kind::other;
}

QuickShareText::Kind QuickShareText::kindFrom(QSTextMetadata::Kind kind) {
    switch (kind) {
        case QSTextMetadata::Kind::url: return Kind::url;
        case QSTextMetadata::Kind::address: return Kind::address;
        case QSTextMetadata::Kind::phoneNumber: return Kind::phoneNumber;
        // An unknown kind is shown as plain text, so it is not treated as a link, address or phone
        // number.
        case QSTextMetadata::Kind::unknown:
        case QSTextMetadata::Kind::text: return Kind::text;
    }
    return Kind::text;
}

QuickShareError QuickShareError::writeFailed(std::string detail) {
    // The detail goes in twice: inside the sentence for the user and alone as the payload.
    // Equality compares kind and payload, so rewording the sentence does not affect it.
    return {QuickShareErrorKind::writeFailed, "Couldn't save the files. " + detail, detail};
}
QuickShareError QuickShareError::readFailed(std::string fileName) {
    return {QuickShareErrorKind::readFailed, "Couldn't read \u201C" + fileName + "\u201D.", fileName};
}
QuickShareError QuickShareError::advertisingFailed(std::string detail) {
    return {QuickShareErrorKind::advertisingFailed, "Couldn't appear in Quick Share. " + detail,
            detail};
}
QuickShareError QuickShareError::handshakeFailed() {
    // With no payload, two errors of this kind always compare equal; the same holds for the other
    // factories without an argument.
    return {QuickShareErrorKind::handshakeFailed,
            "Couldn't set up a secure connection with the phone. Quick Share may have changed; try "
            "again or use LocalSend.",
            {}};
}
QuickShareError QuickShareError::timedOut() {
    return {QuickShareErrorKind::timedOut, "The phone stopped responding.", {}};
}
QuickShareError QuickShareError::connectionLost() {
    return {QuickShareErrorKind::connectionLost, "The connection to the phone was lost.", {}};
}
QuickShareError QuickShareError::cancelledByPeer() {
    return {QuickShareErrorKind::cancelledByPeer, "The transfer was cancelled on the phone.", {}};
}
QuickShareError QuickShareError::declinedByPeer() {
    return {QuickShareErrorKind::declinedByPeer, "The phone declined the files.", {}};
}
QuickShareError QuickShareError::notEnoughSpaceOnPeer() {
    return {QuickShareErrorKind::notEnoughSpaceOnPeer, "The phone doesn't have enough free space.", {}};
}
QuickShareError QuickShareError::unsupportedContent() {
    return {QuickShareErrorKind::unsupportedContent,
            "Quick Share can only send files, links and text to this computer.",
            {}};
}

bool QuickShareTransferPhase::isFinished() const {
    // The four remaining kinds are still under way. A newly added Kind counts as unfinished until
    // it is listed here.
    return kind == Kind::completed || kind == Kind::declined || kind == Kind::cancelled ||
           kind == Kind::failed;
}

double QuickShareTransferStatus::fractionCompleted() const {
    // A transfer without bytes would divide by zero, so the phase decides: 0 until completed, then
    // 1.
    if (totalBytes <= 0)
        return phase.kind == QuickShareTransferPhase::Kind::completed ? 1.0 : 0.0;
    // Converting before dividing keeps the fraction; integers would give 0 for 50 of 200 instead
    // of 0.25. The clamp holds 210 of 200 at 1.0.
    const double fraction = static_cast<double>(completedBytes) / static_cast<double>(totalBytes);
    return std::clamp(fraction, 0.0, 1.0);
}

// Parameters and members share names: in id(id) the outer one is the member. The public members
// are const and can be read from several threads without lock_, which guards only responder_. An
// empty responder makes the request count as answered from the start.
QuickShareIncomingRequest::QuickShareIncomingRequest(Uuid id, std::string senderName,
                                                     QuickShareDeviceType deviceType,
                                                     std::string pin,
                                                     std::vector<QuickShareFile> files,
                                                     std::vector<QuickShareText> texts,
                                                     Responder responder)
    : id(id),
      senderName(std::move(senderName)),
      deviceType(deviceType),
      pin(std::move(pin)),
      files(std::move(files)),
      texts(std::move(texts)),
      responder_(std::move(responder)) {}

void QuickShareIncomingRequest::accept() { answer(true); }
void QuickShareIncomingRequest::decline() { answer(false); }

bool QuickShareIncomingRequest::isAnswered() const {
    std::lock_guard guard(lock_);
    // Also true once takeResponder has been called for the deadline, even though nobody accepted
    // or declined.
    return !responder_;
}

QuickShareIncomingRequest::Responder QuickShareIncomingRequest::takeResponder() {
    std::lock_guard guard(lock_);
    Responder taken = std::move(responder_);
    // A moved-from std::function has an unspecified state, so it is cleared explicitly; isAnswered
    // and later calls rely on it being empty.
    responder_ = nullptr;
    return taken;
}

// Accepting and then declining calls the responder once, with true; the second call finds it
// empty. As lock_ is not recursive, a responder run under it would deadlock on calling isAnswered.
void QuickShareIncomingRequest::answer(bool accepted) {
    // Called outside the lock, so the responder may touch the request.
    if (Responder responder = takeResponder())
        responder(accepted);
}

std::int64_t QuickShareIncomingRequest::totalBytes() const {
    std::int64_t total = 0;
    // Plain addition of sizes stated by the peer could overflow a signed integer, which is
    // undefined behaviour.
    for (const auto& file : files)
        total = saturatingAdd(total, file.size);
    for (const auto& text : texts)
        total = saturatingAdd(total, text.size);
    return total;
}

namespace QuickShareFormatting {

std::string bytes(std::int64_t count) { return formatByteCount(count); }

std::string summary(const std::vector<QuickShareFile>& files,
                    const std::vector<QuickShareText>& texts) {
    std::vector<std::string> parts;
    // The singular is a complete phrase, the plural only a suffix with its leading space: 1 gives
    // "1 file", 3 gives "3 files".
    const auto counted = [](std::size_t count, const char* one, const char* many) {
        return count == 1 ? std::string(one) : std::to_string(count) + many;
    };
    if (!files.empty())
        parts.push_back(counted(files.size(), "1 file", " files"));
    const auto links = static_cast<std::size_t>(std::count_if(
        texts.begin(), texts.end(),
        [](const QuickShareText& text) { return text.kind == QuickShareText::Kind::url; }));
    if (links > 0)
        parts.push_back(counted(links, "1 link", " links"));
    // Links are a subset of texts, so the subtraction cannot wrap. Addresses and phone numbers are
    // counted as texts here.
    if (texts.size() > links)
        parts.push_back(counted(texts.size() - links, "1 text", " texts"));
    if (parts.empty())
        return "Nothing";
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i)
        line += (i == 0 ? "" : ", ") + parts[i];
    // The size covers files only, unlike totalBytes. Two files, a link and an address give "2
    // files, 1 link, 1 text" plus a dot and the files' size; without files the line ends after the
    // counts.
    if (!files.empty()) {
        std::int64_t size = 0;
        for (const auto& file : files)
            size = saturatingAdd(size, file.size);
        line += " \u00B7 " + bytes(size);
    }
    return line;
}

std::string progress(const QuickShareTransferStatus& status) {
    // Both counts appear as stored, without the clamp of fractionCompleted.
    return bytes(status.completedBytes) + " of " + bytes(status.totalBytes);
}

std::string_view symbolName(QuickShareDeviceType type) {
    // The views returned by the symbolName overloads point to string literals, so they stay valid
    // for the whole run.
    switch (type) {
        case QuickShareDeviceType::tablet: return "ipad.landscape";
        case QuickShareDeviceType::laptop: return "laptopcomputer";
        case QuickShareDeviceType::car: return "car";
        case QuickShareDeviceType::xr: return "eyeglasses";
        // Covers the unknown type too, so a device of unstated type is drawn as a phone.
        default: return "smartphone";
    }
}

std::string_view symbolName(QuickShareFile::Kind kind) {
    switch (kind) {
        case QuickShareFile::Kind::image: return "photo";
        case QuickShareFile::Kind::video: return "film";
        case QuickShareFile::Kind::audio: return "waveform";
        case QuickShareFile::Kind::app: return "shippingbox";
        // Documents and files of kind other share this symbol.
        default: return "doc";
    }
}

std::string_view symbolName(QuickShareText::Kind kind) {
    switch (kind) {
        case QuickShareText::Kind::text: return "text.alignleft";
        case QuickShareText::Kind::url: return "link";
        case QuickShareText::Kind::address: return "mappin.and.ellipse";
        case QuickShareText::Kind::phoneNumber: return "phone";
    }
    // Reached only for a value outside the enumeration; it matches the symbol for plain text.
    return "text.alignleft";
}

}  // namespace QuickShareFormatting

}  // namespace tidewick
