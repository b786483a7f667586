/*
 * Composes small PDF and AVI files in memory and writes each in one go. The PDF writer notes where
 * each object begins, because the table at the end lists those positions. The AVI writer builds
 * its chunks from the inside out, since a chunk's size stands before its content. A failed write
 * is not reported, so a test would notice it only when it reads the file.
 */
#pragma once
// Files for the thumbnail tests, written by hand so that no sample comes from elsewhere: a
// one-page PDF, a PDF that breaks off, a Motion-JPEG AVI of a few frames; and the build tree's
// renderer for test programs, which do not sit beside it.

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/desktop_thumbnails.h"

namespace tidewick::app::testing {

// <build>/app/tidewick-thumbnailer, from this program's place <build>/<test folder>/<program>.
inline std::filesystem::path builtThumbnailer() {
    auto at = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // Goes up one level for each part of the test folder: with "app/tests" the program's folder
    // <build>/app/tests becomes <build> after two steps. A trailing slash in the macro would count
    // as one more part and lead too far up.
    for (const auto& part : std::filesystem::path(TIDEWICK_TEST_FOLDER)) {
        (void)part;
        at = at.parent_path();
    }
    return at / "app" / "tidewick-thumbnailer";
}
inline void useBuiltThumbnailer() { setThumbnailerProgram(builtThumbnailer()); }

// One page of `width` by `height` points, filled with the colour.
inline void writeTinyPdf(const std::filesystem::path& file, int width, int height, QColor fill) {
    // redF() and its siblings give 0 to 1, the range that the rg operator takes. Red on 200 by 100
    // becomes "1.000000 0.000000 0.000000 rg 0 0 200 100 re f".
    const std::string content = std::to_string(fill.redF()) + " " + std::to_string(fill.greenF()) + " " +
                                std::to_string(fill.blueF()) + " rg 0 0 " + std::to_string(width) + " " +
                                std::to_string(height) + " re f\n";
    // An object's number is its place in this list plus one, and references such as "3 0 R" rely
    // on it, so the order must not change.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
            std::to_string(height) + "] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Noted before the object is appended, so it is the position of its first byte. The header
        // takes 9 bytes, so the first offset is 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const auto xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        const auto number = std::to_string(offset);
        // Each entry must be exactly 20 bytes long, because readers find entries by calculation:
        // offset 9 becomes "0000000009 00000 n " and a line end.
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(file, std::ios::binary) << pdf;
}

// A PDF's header and the start of its first object, then nothing.
inline void writeBrokenPdf(const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary) << "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pa";
}

// `frames` frames of `width` by `height` pixels at 10 per second, each a JPEG of the colour.
inline void writeMotionJpegAvi(const std::filesystem::path& file, int width, int height, QColor colour,
                               int frames = 10) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG", 90);
    }
    // Padded here, before frameSize is taken, so that chunk() adds no byte of its own and the
    // index offsets below stay exact.
    if (jpeg.size() % 2)
        jpeg.append('\0');
    std::string out;
    const auto u32 = [](std::string& to, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            to.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [](std::string& to, std::uint16_t v) {
        to.push_back(static_cast<char>(v & 0xFF));
        to.push_back(static_cast<char>(v >> 8));
    };
    // The size field counts the body only, not the id, the size itself or the padding byte: a body
    // of 3 bytes is recorded as 3 but takes up 12.
    const auto chunk = [&](const std::string& id, const std::string& body) {
        std::string made = id;
        u32(made, static_cast<std::uint32_t>(body.size()));
        made += body;
        if (body.size() % 2)
            made.push_back('\0');
        return made;
    };
    const auto list = [&](const std::string& type, const std::string& body) { return chunk("LIST", type + body); };
    const auto frameSize = static_cast<std::uint32_t>(jpeg.size());
    std::string avih;
    // 100'000 microseconds per frame are 10 frames per second; this has to agree with the 1 and 10
    // in the stream header below.
    for (std::uint32_t v : {100'000u, frameSize * 10, 0u, 0x10u, std::uint32_t(frames), 0u, 1u, frameSize,
                            std::uint32_t(width), std::uint32_t(height), 0u, 0u, 0u, 0u})
        u32(avih, v);
    std::string strh = "vidsMJPG";
    u32(strh, 0);  // flags
    u16(strh, 0);  // priority
    u16(strh, 0);  // language
    for (std::uint32_t v : {0u, 1u, 10u, 0u, std::uint32_t(frames), frameSize, 0xFFFFFFFFu, 0u})
        u32(strh, v);
    for (std::uint16_t v : {std::uint16_t(0), std::uint16_t(0), std::uint16_t(width), std::uint16_t(height)})
        u16(strh, v);
    std::string strf;
    u32(strf, 40);
    u32(strf, std::uint32_t(width));
    u32(strf, std::uint32_t(height));
    u16(strf, 1);
    u16(strf, 24);
    strf += "MJPG";
    for (std::uint32_t v : {std::uint32_t(width * height * 3), 0u, 0u, 0u, 0u})
        u32(strf, v);
    const auto header = list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
    std::string movie, index;
    // Each frame takes 8 bytes of chunk header plus its data. With a frameSize of 700 the offsets
    // are 4, 712 and 1420.
    std::uint32_t offset = 4;  // from the "movi" type
    const std::string frame(jpeg.constData(), static_cast<std::size_t>(jpeg.size()));
    for (int i = 0; i < frames; ++i) {
        movie += chunk("00dc", frame);
        index += "00dc";
        u32(index, 0x10);  // key frame
        u32(index, offset);
        u32(index, frameSize);
        offset += 8 + frameSize;
    }
    const auto body = "AVI " + header + list("movi", movie) + chunk("idx1", index);
    out = chunk("RIFF", body);
    std::ofstream(file, std::ios::binary) << out;
}

}  // namespace tidewick::app::testing
