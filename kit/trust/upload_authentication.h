#pragma once
// Signing of prepare-upload requests between paired devices: an authentication block in the
// sender's extension block binds sender, receiver, time, a fresh nonce and the offered files
// to the pair key the two devices share.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "kit/common/bytes.h"
#include "kit/common/timestamp.h"
#include "kit/http/localsend.h"

namespace tidewick {

class TrustedDeviceStore;

struct UploadAuthentication {
    // The largest difference in seconds between the signer's timestamp and the verifier's clock.
    static constexpr double maxSkew = 300;
    // How long an accepted nonce is remembered against replays (twice the skew).
    static constexpr double replayWindow = 600;

    enum class Result { absent, valid, invalid };

    // The request with a fresh auth block; unchanged when it has no extension block. For an
    // LSPrepareUploadRequest or an LSPrepareUploadOffer.
    template <typename Request>
    static Request sign(Request request, ByteView key, std::string_view receiverFingerprint,
                        Timestamp now, std::string nonce);
    // Checks the block against `key`, the verifier's own fingerprint and its clock.
    static Result verify(const LSPrepareUploadRequest& request, ByteView key,
                         std::string_view receiverFingerprint, Timestamp now);
};

std::string_view description(UploadAuthentication::Result result);

// Replay memory: "<sender fingerprint>|<nonce>" to the time the request was accepted.
using SeenNonces = std::map<std::string, Timestamp>;

// Signs for the paired device `receiverFingerprint` when it is reached over HTTPS and the
// store holds its pair key; otherwise gives the request unchanged.
template <typename Request>
Request signForPairedDevice(Request request, std::string_view receiverFingerprint,
                            LSScheme receiverScheme, const TrustedDeviceStore& trust,
                            Timestamp now);
// Verifies an incoming request from a paired device, remembering accepted nonces in `seen`
// and recording the sender as seen.
UploadAuthentication::Result verifyPairedSender(const LSPrepareUploadRequest& request,
                                                TrustedDeviceStore& trust,
                                                std::string_view ownFingerprint, Timestamp now,
                                                SeenNonces& seen);

}  // namespace tidewick
