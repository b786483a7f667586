/*
 * Maps the link's modes and expiries to their raw texts and back through one table per enum, and
 * works out an upload batch's size and progress. A new enum value needs a row in its table and a
 * larger row count.
 */
#include "kit/browserlink/model.h"

#include <algorithm>

namespace tidewick {

namespace link_model {

constexpr RawTable<BrowserLinkMode, 2> modes{{
    {BrowserLinkMode::share, "share"},
    {BrowserLinkMode::receive, "receive"},
}};
constexpr RawTable<BrowserLinkExpiry, 3> expiries{{
    {BrowserLinkExpiry::once, "once"},
    {BrowserLinkExpiry::tenMinutes, "tenMinutes"},
    {BrowserLinkExpiry::untilClosed, "untilClosed"},
}};
// allCases() hands out a span, so the values have to live for the whole program.
constexpr auto expiryCases = raw_table::cases(expiries);

}  // namespace link_model

std::string_view rawValue(BrowserLinkMode mode) { return raw_table::text(link_model::modes, mode); }

template <>
std::optional<BrowserLinkMode> fromRaw<BrowserLinkMode>(std::string_view text) {
    return raw_table::match(link_model::modes, text);
}

std::string_view rawValue(BrowserLinkExpiry expiry) { return raw_table::text(link_model::expiries, expiry); }

template <>
std::optional<BrowserLinkExpiry> fromRaw<BrowserLinkExpiry>(std::string_view text) {
    return raw_table::match(link_model::expiries, text);
}

template <>
std::span<const BrowserLinkExpiry> allCases<BrowserLinkExpiry>() {
    return link_model::expiryCases;
}

std::uint64_t BrowserLinkUploadBatch::totalBytes() const {
    std::uint64_t total = 0;
    for (const auto& file : files) {
        // On overflow the sum stops at the maximum; wrapping would make a huge batch look small.
        if (__builtin_add_overflow(total, file.size, &total))
            return UINT64_MAX;
    }
    return total;
}

double BrowserLinkUploadBatch::fractionCompleted() const {
    const std::uint64_t total = totalBytes();
    // Bytes beyond the announced sizes are capped: 150 received of 100 gives 1.0. The state counts
    // just for a total of zero, which also avoids dividing by it.
    if (total > 0)
        return std::min(1.0, static_cast<double>(bytesReceived) / static_cast<double>(total));
    return state.kind == State::Kind::finished ? 1.0 : 0.0;
}

}  // namespace tidewick
