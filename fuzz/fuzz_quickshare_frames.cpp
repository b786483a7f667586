// Quick Share bytes from a peer: the first byte chooses the decoder, the rest is the message.
// The frame reader gets the bytes cut in two at a point the first byte also chooses.

#include "fuzz/fuzz_decoders.h"
#include "kit/quickshare/endpoint_info.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/offline_frame.h"
#include "kit/quickshare/sharing_frame.h"
#include "kit/quickshare/ukey2_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    fuzz::decodePeerBytes(data, size, [](std::uint8_t choice, ByteView bytes) {
        switch (choice % 11) {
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
                const std::size_t cut = fuzz::cutPoint(choice, bytes);
                reader.append(bytes.subspan(0, cut));
                while (reader.nextFrame()) {
                }
                reader.append(bytes.subspan(cut));
                while (reader.nextFrame()) {
                }
                break;
            }
        }
    });
    return 0;
}
