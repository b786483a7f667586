#pragma once
// Helpers for the Quick Share tests: byte vectors written as spaced hex, and running protoc.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "kit/common/bytes.h"
#include "kit/common/encoding.h"
#include "kit/common/tests/command_output.h"

namespace tidewick::testing {

// "08 96 01" -> {0x08, 0x96, 0x01}; blanks are ignored.
inline Bytes hex(std::string_view text) {
    std::string compact;
    for (const char c : text) {
        if (c != ' ' && c != '\n')
            compact.push_back(c);
    }
    auto bytes = hexDecode(compact);
    if (!bytes)
        ADD_FAILURE() << "bad hex in test: " << text;
    return bytes.value_or(Bytes{});
}

// The `Error` that `call` throws, or nothing when it returns.
template <typename Error, typename Call>
std::optional<Error> thrownError(Call call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

inline Bytes copyOf(ByteView view) { return Bytes(view.begin(), view.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Checks a QR-code send offer's address: the HTTPS page of `host` at "/qrcode", its fragment
// "key=" and the key text, which is the standard Base64 of 35 bytes of key data (00 00, then a
// compressed P-256 point) with "+" as "-", "/" as "_" and no "=". Gives the key text.
inline std::string expectQRCodeAddress(const std::string& address,
                                       std::string_view host = "quickshare.google") {
    const std::string prefix = "https://" + std::string(host) + "/qrcode#key=";
    if (!address.starts_with(prefix)) {
        ADD_FAILURE() << "not an address of " << host << ": " << address;
        return {};
    }
    const std::string key = address.substr(prefix.size());
    EXPECT_EQ(key.size(), 47u) << key;
    EXPECT_EQ(key.find_first_of("+/="), std::string::npos) << key;
    const auto keyData = base64UrlDecode(key);
    if (!keyData || keyData->size() != 35) {
        ADD_FAILURE() << "key text that is not 35 bytes of URL-safe Base64: " << key;
        return key;
    }
    EXPECT_EQ((*keyData)[0], 0);
    EXPECT_EQ((*keyData)[1], 0);
    EXPECT_TRUE((*keyData)[2] == 2 || (*keyData)[2] == 3) << int((*keyData)[2]);
    std::string standard = base64Encode(*keyData);
    std::string translated;
    for (const char c : standard) {
        if (c != '=')
            translated.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
    }
    EXPECT_EQ(key, translated);
    return key;
}

// `protoc --decode_raw` of the bytes, or nullopt-like empty text with a skip when protoc is absent.
inline std::string decodeRaw(const Bytes& message) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tidewick-qs-" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(message.data()),
                  static_cast<std::streamsize>(message.size()));
    }
    auto result = runCommand("protoc --decode_raw < " + path.string() + " 2>&1");
    std::filesystem::remove(path);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// A Python that has the `cryptography` package (the system's first: it starts fastest), or empty.
inline const std::string& qsPython() {
    static const std::string chosen = [] {
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            if (runCommand(std::string(candidate) + " -c 'import cryptography' 2>/dev/null").status == 0)
                return std::string(candidate);
        }
        return std::string();
    }();
    return chosen;
}

}  // namespace tidewick::testing
