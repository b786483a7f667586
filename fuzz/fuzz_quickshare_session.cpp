// What a phone can send an inbound Quick Share session before any key is agreed: whole frames
// cut from the input by the frame reader, handed to the session in order; and offered file
// names through the cleaning rule.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/quickshare/crypto.h"
#include "kit/quickshare/file_receiver.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/inbound_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)QSFileNames::sanitizedFileName(text);
    (void)QSFileNames::candidate(QSFileNames::truncatedFileName(text, 255), 7);

    static const P256PrivateKey key = P256PrivateKey::generate();
    QSInboundSession session("FUZZ", "Fuzz", QSUkey2Server::fromPrivateKey(key));
    std::size_t events = 0;
    session.onEvent = [&](const QSSessionEvent&) { ++events; };
    QSFrameReader reader;
    reader.append(ByteView(data, size));
    try {
        while (!session.isFinished) {
            auto frame = reader.nextFrame();
            if (!frame)
                break;
            session.receiveFrame(*frame);
        }
    } catch (const QSFrameReadError&) {
    }
    return 0;
}
