// Object Push packets from a peer: the first byte chooses the decoder (and, for the packet
// reader, where the bytes are cut in two), the rest is the packet.

#include <cstddef>
#include <cstdint>

#include "kit/common/error.h"
#include "kit/obex/obex_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    if (size == 0)
        return 0;
    const ByteView bytes(data + 1, size - 1);
    try {
        switch (data[0] % 5) {
            case 0: (void)OBEXHeaderCodec::decode(bytes); break;
            case 1: (void)OBEXRequest::decode(bytes); break;
            case 2: (void)OBEXResponse::decode(bytes, false); break;
            case 3: (void)OBEXResponse::decode(bytes, true); break;
            case 4: {
                OBEXPacketReader reader(65'535);
                const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
                (void)reader.append(bytes.subspan(0, cut));
                (void)reader.append(bytes.subspan(cut));
                break;
            }
        }
    } catch (const Error&) {
    }
    return 0;
}
