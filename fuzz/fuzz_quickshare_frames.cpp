// Quick Share bytes from a peer: the first byte chooses the decoder, the rest is the message.
// The frame reader gets the bytes cut in two at a point the first byte also chooses.

#include <cstddef>
#include <cstdint>

#include "kit/common/error.h"
#include "kit/quickshare/endpoint_info.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/offline_frame.h"
#include "kit/quickshare/sharing_frame.h"
#include "kit/quickshare/ukey2_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    if (size == 0)
        return 0;
    const ByteView bytes(data + 1, size - 1);
    try {
        switch (data[0] % 11) {
            case 0: (void)QSOfflineFrame::fromData(bytes); break;
            case 1: (void)QSSharingFrame::fromData(bytes); break;
            case 2: (void)QSEndpointInfo::fromData(bytes); break;
            case 3: (void)QSUkey2ClientInit::decode(bytes); break;
            case 4: (void)QSUkey2ServerInit::decode(bytes); break;
            case 5: (void)decodeUkey2Envelope(bytes); break;
            case 6: (void)decodeClientFinished(bytes); break;
            case 7: (void)decodePublicKeyRecord(bytes); break;
            case 8: (void)decodeDeviceToDeviceMessage(bytes); break;
            case 9: (void)decodeSecureMessage(bytes); break;
            case 10: {
                QSFrameReader reader;
                const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
                reader.append(bytes.subspan(0, cut));
                while (reader.nextFrame()) {
                }
                reader.append(bytes.subspan(cut));
                while (reader.nextFrame()) {
                }
                break;
            }
        }
    } catch (const Error&) {
    }
    return 0;
}
