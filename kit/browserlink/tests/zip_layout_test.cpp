/*
 * Checks CRC-32 values and the zip layout planner, first by arithmetic and then with real
 * archives. The layout tests build a ZipLayout from names, sizes and dates and compare its offsets
 * and header bytes with numbers worked out by hand, so sizes past 4 GiB need no data. The interop
 * fixture writes source files, streams them through streamZip into an archive and has unzip,
 * bsdtar and Python read it back. An archive must be checked before makeFiles runs again, because
 * that replaces both the sources and the expected entries.
 */
#include "kit/browserlink/zip_layout.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kit/browserlink/crc32.h"
#include "kit/browserlink/tests/zip_stream_support.h"
#include "kit/common/random.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;

// timegm reads the fields as UTC; mktime would use the machine's own zone and make the expected
// DOS dates depend on it.
Timestamp utc(const char* iso) {
    std::tm tm{};
    ::strptime(iso, "%Y-%m-%dT%H:%M:%S", &tm);
    return timestampFromUnix(static_cast<double>(::timegm(&tm)));
}

// Zip numbers are little-endian: the bytes 0x50 0x4B read as 0x4B50. The wider readers build on
// this one, low half first.
std::uint16_t read16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t read32(const Bytes& b, std::size_t at) { return read16(b, at) | static_cast<std::uint32_t>(read16(b, at + 2)) << 16; }
std::uint64_t read64(const Bytes& b, std::size_t at) { return read32(b, at) | static_cast<std::uint64_t>(read32(b, at + 4)) << 32; }

// The ZIP64 end record, its locator and the end record, field by field, at the end of `trailer`
// (the archive from its central directory on). Readers locate the central directory through
// the end record's own fields and ignore the locator's offset, so only this shows it wrong.
void expectZip64EndRecords(const Bytes& trailer, const ZipLayout& layout) {
    // The subtractions below are unsigned, so a trailer that is too short would wrap to a huge
    // index. The assertion ends only this helper; the calling test goes on.
    ASSERT_GE(trailer.size(), 22u + 20u + 76u);
    // The three records have fixed sizes (56, 20 and 22 bytes) and are found by counting back from
    // the end, which works only while the end record carries no comment; the last check covers
    // that. As `trailer` starts at the central directory, `record` is also that directory's
    // length.
    const std::size_t record = trailer.size() - 22 - 20 - 56;
    const std::size_t locator = trailer.size() - 22 - 20;
    const std::size_t end = trailer.size() - 22;
    const std::uint64_t count = layout.entries.size();
    EXPECT_EQ(read32(trailer, record), 0x06064B50u);
    // The size field leaves out the signature and itself: 56 - 12 = 44.
    EXPECT_EQ(read64(trailer, record + 4), 44u);
    EXPECT_EQ(read16(trailer, record + 12), 0x032D);
    EXPECT_EQ(read16(trailer, record + 14), 45);
    EXPECT_EQ(read32(trailer, record + 16), 0u);
    EXPECT_EQ(read32(trailer, record + 20), 0u);
    EXPECT_EQ(read64(trailer, record + 24), count);
    EXPECT_EQ(read64(trailer, record + 32), count);
    EXPECT_EQ(read64(trailer, record + 40), record);  // the central directory's size
    EXPECT_EQ(read64(trailer, record + 48), layout.centralDirectoryOffset);
    EXPECT_EQ(read32(trailer, locator), 0x07064B50u);
    EXPECT_EQ(read32(trailer, locator + 4), 0u);
    // The locator holds a position in the whole archive, not in `trailer`, hence the added
    // directory offset.
    EXPECT_EQ(read64(trailer, locator + 8), layout.centralDirectoryOffset + record);
    EXPECT_EQ(read32(trailer, locator + 16), 1u);
    EXPECT_EQ(read32(trailer, end), 0x06054B50u);
    // Both counts, the size and the offset must be saturated here even when the real values would
    // fit, as in the five-entry archive below.
    EXPECT_EQ(read16(trailer, end + 8), 0xFFFF);
    EXPECT_EQ(read16(trailer, end + 10), 0xFFFF);
    EXPECT_EQ(read32(trailer, end + 12), 0xFFFFFFFFu);
    EXPECT_EQ(read32(trailer, end + 16), 0xFFFFFFFFu);
    EXPECT_EQ(read16(trailer, end + 20), 0);
}

TEST(CRC32Test, StandardCheckValueAndPiecesAgree) {
    EXPECT_EQ(CRC32::checksum(asBytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(CRC32::checksum({}), 0u);
    EXPECT_EQ(CRC32().value, 0u);

    SeededRandom random(7);
    Bytes data(1000);
    for (auto& byte : data)
        byte = static_cast<std::uint8_t>(random.next());
    const std::uint32_t whole = CRC32::checksum(data);
    // The sizes split the 1000 bytes evenly and unevenly: 8 leaves no remainder, 333 leaves a last
    // piece of one byte. The running state has to survive each split.
    for (std::size_t piece : {1, 7, 8, 9, 64, 80, 333}) {
        CRC32 crc;
        for (std::size_t at = 0; at < data.size(); at += piece)
            crc.update(ByteView(data).subspan(at, std::min(piece, data.size() - at)));
        EXPECT_EQ(crc.value, whole) << piece;
    }
}

TEST(CRC32Test, EqualsZlibOnRandomData) {
    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    testing::TempFolder folder;
    const Bytes data = secureRandomBytes(3 * 1'048'576 + 5);
    testing::writeFile(folder / "data", data);
    const auto result = testing::runCommand(
        "python3 -c 'import sys, zlib; print(zlib.crc32(open(sys.argv[1], \"rb\").read()))' " +
        testing::quoted(folder / "data"));
    EXPECT_EQ(result.output, std::to_string(CRC32::checksum(data)) + "\n");
}

TEST(ZipLayoutTest, EmptyArchiveIsOnlyTheEndRecord) {
    const ZipLayout layout({}, ZipLayout::standardThreshold, "UTC");
    EXPECT_EQ(layout.centralDirectoryOffset, 0u);
    EXPECT_EQ(layout.totalSize, 22u);
    const Bytes trailer = layout.trailer({});
    ASSERT_EQ(trailer.size(), 22u);
    EXPECT_EQ(read32(trailer, 0), 0x06054B50u);
    for (std::size_t at = 4; at < 22; ++at)
        EXPECT_EQ(trailer[at], 0) << at;
    // trailer needs one CRC for each entry, so one entry with no CRC is refused.
    EXPECT_THROW(ZipLayout({{"a", 1, {}}}, ZipLayout::standardThreshold, "UTC").trailer({}),
                 std::invalid_argument);
}

TEST(ZipLayoutTest, OneSmallEntry) {
    const ZipLayout layout({{"a.txt", 5, utc("2024-03-05T13:45:59")}}, ZipLayout::standardThreshold, "UTC");
    // The local header is 30 + 5 name bytes = 35, data runs to 40, the descriptor of 16 to 56, the
    // central record of 46 + 5 to 107, and the end record of 22 to 129.
    EXPECT_EQ(layout.localHeaderOffsets, std::vector<std::uint64_t>{0});
    EXPECT_EQ(layout.dataOffsets, std::vector<std::uint64_t>{35});
    EXPECT_EQ(layout.centralDirectoryOffset, 56u);
    EXPECT_EQ(layout.totalSize, 129u);
    const Bytes header = layout.localHeader(0);
    ASSERT_EQ(header.size(), 35u);
    EXPECT_EQ(read16(header, 4), 20);
    EXPECT_EQ(read16(header, 6), 0x0808);
    // DOS time stores half seconds, so 59 becomes 29 and the odd second is lost. The date counts
    // years from 1980: 2024 gives 44.
    EXPECT_EQ(read16(header, 10), 13 * 2048 + 45 * 32 + 29);
    EXPECT_EQ(read16(header, 12), 44 * 512 + 3 * 32 + 5);
    EXPECT_EQ(layout.dataDescriptor(0, 0x12345678).size(), 16u);
    const Bytes trailer = layout.trailer({0x12345678});
    ASSERT_EQ(trailer.size(), 51u + 22u);
    EXPECT_EQ(read16(trailer, 4), 0x0314);
    EXPECT_EQ(read32(trailer, 16), 0x12345678u);
    EXPECT_EQ(read32(trailer, 38), 0x81A40000u);
}

TEST(ZipLayoutTest, Zip64BoundariesNeedNoData) {
    // This is the largest size that fits the short form, because 4,294,967,295 itself is the
    // marker that sends a reader to the ZIP64 field.
    const ZipLayout small({{"a", 4'294'967'294ULL, {}}}, ZipLayout::standardThreshold, "UTC");
    EXPECT_EQ(small.zip64Entries, std::vector<bool>{false});
    EXPECT_EQ(small.localHeader(0).size(), 31u);

    const ZipLayout big({{"a", 4'294'967'295ULL, {}}, {"b", 1, {}}}, ZipLayout::standardThreshold, "UTC");
    EXPECT_EQ(big.zip64Entries, (std::vector<bool>{true, false}));
    const Bytes header = big.localHeader(0);
    // 30 fixed bytes + 1 name byte + 20 of extra, which is a 4-byte extra header and two 8-byte
    // sizes.
    ASSERT_EQ(header.size(), 51u);
    EXPECT_EQ(read16(header, 4), 45);
    EXPECT_EQ(read32(header, 18), 0xFFFFFFFFu);
    EXPECT_EQ(read16(header, 28), 20);
    EXPECT_EQ(big.dataDescriptor(0, 0).size(), 24u);
    // The second entry lies beyond 4 GiB: short local forms, a 12-byte central extra.
    EXPECT_EQ(big.localHeaderOffsets[1], 51u + 4'294'967'295ULL + 24u);
    EXPECT_EQ(big.localHeader(1).size(), 31u);
    EXPECT_EQ(big.dataDescriptor(1, 0).size(), 16u);
    const Bytes trailer = big.trailer({0, 0});
    // The second central record starts at 67, after the first one's fixed bytes, name and extra.
    // The first extra holds sizes only, since its entry starts at offset 0.
    const std::size_t second = 46 + 1 + 20;
    EXPECT_EQ(read16(trailer, 30), 20);                // first record's extra
    EXPECT_EQ(read32(trailer, 20), 0xFFFFFFFFu);       // first record's sizes
    EXPECT_EQ(read16(trailer, second + 6), 45);        // second record's version
    EXPECT_EQ(read16(trailer, second + 30), 12);       // second record's extra
    EXPECT_EQ(read32(trailer, second + 42), 0xFFFFFFFFu);
    EXPECT_EQ(read64(trailer, second + 46 + 1 + 4), big.localHeaderOffsets[1]);
    EXPECT_EQ(big.totalSize, big.centralDirectoryOffset + second + 46 + 1 + 12 + 76 + 22);
    EXPECT_EQ(trailer.size(), big.totalSize - big.centralDirectoryOffset);
    expectZip64EndRecords(trailer, big);
}

TEST(ZipLayoutTest, EntryCountForcesZip64EndRecords) {
    // 65,535 is the marker in the 16-bit count field, so it is the first count that needs the
    // ZIP64 records. The archive is only about 6 MB, so no size or offset can trigger them
    // instead.
    for (const std::size_t count : {65'534u, 65'535u}) {
        std::vector<ZipLayout::Entry> entries(count, ZipLayout::Entry{"x", 0, {}});
        const ZipLayout layout(std::move(entries), ZipLayout::standardThreshold, "UTC");
        const Bytes trailer = layout.trailer(std::vector<std::uint32_t>(count, 0));
        EXPECT_EQ(trailer.size(), layout.totalSize - layout.centralDirectoryOffset);
        const bool zip64 = count == 65'535u;
        // Each empty entry costs 31 bytes of local header, 16 of descriptor and 47 of central
        // record. The ZIP64 record and locator add 56 + 20 once.
        EXPECT_EQ(layout.totalSize, count * (31u + 16u + 47u) + (zip64 ? 76u : 0u) + 22u);
        EXPECT_EQ(read16(trailer, trailer.size() - 12), zip64 ? 0xFFFF : count);
        if (zip64)
            expectZip64EndRecords(trailer, layout);
    }
}

TEST(ZipLayoutTest, DosDatesClampAndHalveSeconds) {
    using D = ZipLayout::DosDateTime;
    // A date out of range takes the nearest end's time of day as well: 1979 becomes midnight on
    // 1980-01-01, and 0 * 512 + 1 * 32 + 1 is 0x0021.
    EXPECT_EQ(ZipLayout::dosDateTime(utc("1979-12-31T23:59:59"), "UTC"), (D{0x0021, 0}));
    // The upper end is 2107-12-31 at 23:59:58; 127 * 512 + 12 * 32 + 31 is 0xFF9F.
    EXPECT_EQ(ZipLayout::dosDateTime(utc("2200-01-01T00:00:00"), "UTC"), (D{0xFF9F, 0xBF7D}));
    EXPECT_EQ(ZipLayout::dosDateTime(utc("2107-12-31T23:59:59"), "UTC"), (D{0xFF9F, 0xBF7D}));
    EXPECT_EQ(ZipLayout::dosDateTime(utc("1980-01-01T00:00:00"), "UTC"), (D{0x0021, 0}));
    EXPECT_EQ(ZipLayout::dosDateTime(utc("2024-06-01T13:45:59"), "UTC").time, 13 * 2048 + 45 * 32 + 29);
    // The zone moves the wall clock: 23:30 UTC is already the next day in Berlin.
    EXPECT_EQ(ZipLayout::dosDateTime(utc("2024-06-01T23:30:00"), "Europe/Berlin"),
              (D{static_cast<std::uint16_t>(44 * 512 + 6 * 32 + 2), static_cast<std::uint16_t>(1 * 2048 + 30 * 32)}));
    EXPECT_EQ(ZipLayout::dosDateTime(timestampFromUnix(-1e13), "UTC"), (D{0x0021, 0}));
}

// Real archives of small files, with the ZIP64 threshold lowered so that every ZIP64 branch
// (local extra, long descriptor, central extras of 12, 20 and 28 bytes, ZIP64 end records)
// runs, checked by three independent readers.
class ZipInteropTest : public ::testing::Test {
protected:
    // Sources get plain names (src0, src1), and the archive's own names live only in entries_, so
    // those can hold folders and non-ASCII letters.
    std::vector<fs::path> makeFiles(const std::vector<std::pair<std::string, std::size_t>>& specs) {
        std::vector<fs::path> files;
        entries_.clear();
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const fs::path file = folder_ / ("src" + std::to_string(i));
            Bytes data(specs[i].second);
            // The pattern shifts by one letter per file, so swapped contents show up: file 0
            // starts "aho", file 1 "bip".
            for (std::size_t k = 0; k < data.size(); ++k)
                data[k] = static_cast<std::uint8_t>('a' + (k * 7 + i) % 26);
            testing::writeFile(file, data);
            files.push_back(file);
            entries_.push_back({specs[i].first, data.size(), utc("2024-05-06T07:08:10")});
        }
        return files;
    }

    // `next` advances only when the running offset equals the predicted one, so one misplaced
    // header stops the count. The output stream closes on return, and only then is the archive
    // complete for readers.
    fs::path writeArchive(const ZipLayout& layout, const std::vector<fs::path>& files, const std::string& name) {
        const fs::path archive = folder_ / name;
        std::ofstream out(archive, std::ios::binary);
        std::uint64_t offset = 0;
        std::size_t next = 0;
        const std::uint64_t streamed = testing::streamZip(layout, files, [&](ByteView piece) {
            // Every local header starts where the layout said.
            if (next < layout.localHeaderOffsets.size() && offset == layout.localHeaderOffsets[next] &&
                piece.size() >= 4 && piece[0] == 0x50 && piece[2] == 0x03)
                ++next;
            // The piece may view a buffer that streamZip fills again, so it is written before the
            // callback returns.
            out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            offset += piece.size();
        });
        EXPECT_EQ(next, files.size());
        EXPECT_EQ(streamed, layout.totalSize);
        return archive;
    }

    void expectReadersAgree(const fs::path& archive, const std::vector<fs::path>& files) {
        const std::string zip = testing::quoted(archive);
        EXPECT_EQ(testing::runCommand("unzip -tq " + zip + " >/dev/null 2>&1").status, 0) << "unzip -t";
        EXPECT_EQ(testing::runCommand("bsdtar -tf " + zip + " >/dev/null 2>&1").status, 0) << "bsdtar -t";
        // Every reader gives back the original bytes under the original names.
        for (const std::string tool : {"unzip", "bsdtar"}) {
            // Each tool and archive gets its own folder, so one reader's output can't pass for
            // another's.
            const fs::path out = folder_ / ("out-" + tool + "-" + archive.filename().string());
            fs::create_directories(out);
            const std::string command = tool == "unzip"
                                            ? "unzip -qo " + zip + " -d " + testing::quoted(out)
                                            : "bsdtar -xf " + zip + " -C " + testing::quoted(out);
            ASSERT_EQ(testing::runCommand(command + " 2>&1").status, 0) << command;
            for (std::size_t i = 0; i < files.size(); ++i)
                EXPECT_EQ(testing::readFile(out / entries_[i].path), testing::readFile(files[i]))
                    << tool << " " << entries_[i].path;
        }
        // testzip returns None when the stored CRCs match. If that assertion fails, the listing is
        // not printed and the comparison below fails with it.
        const auto listed = testing::runCommand(
            "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
            "assert z.testzip() is None; "
            "[print(i.filename, i.file_size, len(z.read(i))) for i in z.infolist()]' " + zip);
        std::string expected;
        for (const auto& entry : entries_)
            expected += entry.path + " " + std::to_string(entry.size) + " " + std::to_string(entry.size) + "\n";
        EXPECT_EQ(listed.output, expected);
    }

    void SetUp() override {
        for (const char* tool : {"unzip", "bsdtar", "python3"})
            if (!testing::haveTool(tool))
                GTEST_SKIP() << tool << " missing";
    }

    testing::TempFolder folder_;
    // Entry i describes file i of the list that the latest makeFiles call returned.
    std::vector<ZipLayout::Entry> entries_;
};

TEST_F(ZipInteropTest, StandardArchiveOpensEverywhere) {
    const auto files = makeFiles({{"Trip/a.txt", 5}, {"Trip/empty", 0}, {"Trip/\u00FCber \u2713.bin", 70'000}});
    const ZipLayout layout(entries_, ZipLayout::standardThreshold, "UTC");
    EXPECT_EQ(layout.zip64Entries, (std::vector<bool>{false, false, false}));
    expectReadersAgree(writeArchive(layout, files, "standard.zip"), files);
}

TEST_F(ZipInteropTest, LoweredThresholdTakesEveryZip64Path) {
    // Threshold 64: a small entry near the start (no extra), a big one below the threshold's
    // offset (20), a small one beyond it (12), a big one beyond it (28), an empty one.
    const auto files = makeFiles({{"a.txt", 3}, {"b.bin", 100}, {"c.txt", 5}, {"d.bin", 200}, {"e", 0}});
    const ZipLayout layout(entries_, 64, "UTC");
    // Only the sizes 100 and 200 reach 64. A far offset alone does not set this flag, as c.txt
    // shows.
    EXPECT_EQ(layout.zip64Entries, (std::vector<bool>{false, true, false, true, false}));
    // a.txt takes 35 + 3 + 16 = 54 bytes, so b.bin starts at 54. It takes 55 + 100 + 24 more,
    // which puts c.txt at 233.
    EXPECT_LT(layout.localHeaderOffsets[1], 64u);
    EXPECT_GE(layout.localHeaderOffsets[2], 64u);
    const fs::path archive = writeArchive(layout, files, "zip64.zip");
    expectReadersAgree(archive, files);
    // The ZIP64 end record and its locator stand before the end record.
    const Bytes bytes = testing::readFile(archive);
    // The slice below starts at a predicted offset, so the file must have the predicted length
    // first.
    ASSERT_EQ(bytes.size(), layout.totalSize);
    expectZip64EndRecords(
        Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(layout.centralDirectoryOffset),
              bytes.end()),
        layout);

    // Threshold 1: every entry that holds a byte is ZIP64, and so is every offset but the first.
    const auto tiny = makeFiles({{"x/1", 1}, {"x/2", 2}, {"x/3", 0}});
    const ZipLayout all(entries_, 1, "UTC");
    const Bytes allBytes = testing::readFile(writeArchive(all, tiny, "zip64-all.zip"));
    expectReadersAgree(folder_ / "zip64-all.zip", tiny);
    expectZip64EndRecords(
        Bytes(allBytes.begin() + static_cast<std::ptrdiff_t>(all.centralDirectoryOffset),
              allBytes.end()),
        all);
}

}  // namespace
}  // namespace tidewick
