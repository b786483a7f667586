// Object Push packets from a peer: the first byte chooses the decoder (and, for the packet
// reader, where the bytes are cut in two), the rest is the packet.

#include "fuzz/fuzz_decoders.h"
#include "kit/obex/obex_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    fuzz::decodePeerBytes(data, size, [](std::uint8_t choice, ByteView bytes) {
        switch (choice % 5) {
            case 0: (void)OBEXHeaderCodec::decode(bytes); break;
            case 1: (void)OBEXRequest::decode(bytes); break;
            case 2: (void)OBEXResponse::decode(bytes, false); break;
            case 3: (void)OBEXResponse::decode(bytes, true); break;
            case 4: {
                OBEXPacketReader reader(65'535);
                const std::size_t cut = fuzz::cutPoint(choice, bytes);
                (void)reader.append(bytes.subspan(0, cut));
                (void)reader.append(bytes.subspan(cut));
                break;
            }
        }
    });
    return 0;
}
