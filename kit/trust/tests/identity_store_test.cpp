#include "kit/trust/identity_store.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <map>
#include <set>
#include <string>

#include "kit/common/ascii.h"
#include "kit/trust/der.h"
#include "kit/common/sha256.h"
#include "kit/common/tests/scoped_environment.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using Store = TLSIdentityStore;
const std::string kTag = "test.tidewick.device-identity";

Store::Options optionsFor(std::vector<fs::path> folders) {
    Store::Options options;
    options.keychainFolders = std::move(folders);
    options.applicationTag = kTag;
    return options;
}

// Names, modification times and inode numbers of everything in a folder.
std::map<std::string, std::pair<std::int64_t, ino_t>> snapshot(const fs::path& folder) {
    std::map<std::string, std::pair<std::int64_t, ino_t>> out;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0)
        out["."] = {info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, info.st_ino};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        ::lstat(entry.path().c_str(), &info);
        out[entry.path().filename().string()] = {
            info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, info.st_ino};
    }
    return out;
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        out.insert(entry.path().filename().string());
    return out;
}

TEST(TLSIdentityStore, FirstCallMakesPrivateFilesAndSecondCallWritesNothing) {
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
        testing::ScopedUmask umask(mask);
        testing::TempFolder home;
        const fs::path folder = home / "Tidewick" / "identity";
        const auto options = optionsFor({folder});

        const auto first = Store::loadOrCreate(options);
        EXPECT_EQ(testing::modeOf(folder), 0700u);
        EXPECT_EQ(testing::modeOf(home / "Tidewick"), 0700u);
        const fs::path keyFile = folder / (kTag + ".pem");
        const fs::path certificateFile = folder / "Tidewick Device Identity.der";
        EXPECT_EQ(testing::modeOf(keyFile), 0600u) << "umask " << mask;
        EXPECT_EQ(names(folder),
                  (std::set<std::string>{keyFile.filename(), certificateFile.filename()}));
        EXPECT_EQ(testing::readFile(certificateFile), first.certificateDER);
        EXPECT_EQ(first.fingerprint(), StreamingSHA256::hex(testing::readFile(certificateFile)));
        EXPECT_EQ(first.fingerprint().size(), 64u);

        // The key really is an RSA 2048 private key in PKCS #8 PEM, and it matches.
        const auto pem = testing::readFile(keyFile);
        EXPECT_EQ(toString(pem).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
        EXPECT_EQ(EVP_PKEY_get_bits(first.identity.privateKey.get()), 2048);
        EXPECT_EQ(X509_check_private_key(first.identity.certificate.get(),
                                         first.identity.privateKey.get()),
                  1);
        const auto* name = X509_get_subject_name(first.identity.certificate.get());
        char commonName[64] = {};
        X509_NAME_get_text_by_NID(name, NID_commonName, commonName, sizeof commonName);
        EXPECT_STREQ(commonName, "Tidewick");

        const auto before = snapshot(folder);
        const auto second = Store::loadOrCreate(options);
        EXPECT_EQ(second.fingerprint(), first.fingerprint());
        EXPECT_EQ(second.certificateDER, first.certificateDER);
        EXPECT_EQ(snapshot(folder), before);
    }
}

TEST(TLSIdentityStore, DefaultsToTheSupportDirectory) {
    testing::TempFolder data;
    testing::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", data.path().c_str());
    const auto loaded = Store::loadOrCreate();
    EXPECT_EQ(Store::defaultKeychainFolder(), data / "Tidewick" / "identity");
    EXPECT_EQ(names(data / "Tidewick" / "identity"),
              (std::set<std::string>{"Tidewick Device Identity.der",
                                     "app.tidewick.Tidewick.device-identity.pem"}));
    EXPECT_EQ(testing::modeOf(data / "Tidewick" / "identity"), 0700u);
}

TEST(TLSIdentityStore, AWideFolderIsNarrowedAndALinkedFolderIsRefused) {
    testing::TempFolder home;
    const fs::path wide = home / "wide";
    fs::create_directory(wide);
    fs::permissions(wide, fs::perms(0755));
    Store::loadOrCreate(optionsFor({wide}));
    EXPECT_EQ(testing::modeOf(wide), 0700u);

    const fs::path elsewhere = home / "elsewhere";
    fs::create_directory(elsewhere, wide);
    fs::create_directory_symlink(elsewhere, home / "linked");
    try {
        Store::loadOrCreate(optionsFor({home / "linked"}));
        FAIL() << "a linked folder was used";
    } catch (const Store::StoreError& error) {
        EXPECT_EQ(error.kind(), Store::StoreErrorKind::keyGeneration);
        EXPECT_EQ(std::string(error.what()).rfind("Couldn't create a key: ", 0), 0u)
            << error.what();
    }
    EXPECT_TRUE(names(elsewhere).empty());
}

TEST(TLSIdentityStore, LooksInEveryKeychainBeforeMakingOne) {
    testing::TempFolder home;
    const auto existing = Store::loadOrCreate(optionsFor({home / "second"}));
    const auto found = Store::loadOrCreate(optionsFor({home / "first", home / "second"}));
    EXPECT_EQ(found.fingerprint(), existing.fingerprint());
    EXPECT_FALSE(fs::exists(home / "first"));
}

// A first keychain that can make the key but cannot hold the certificate: the identity is
// made in the second, and the first keeps no stale key.
TEST(TLSIdentityStore, FallsBackAndLeavesNoStaleItems) {
    testing::TempFolder home;
    const fs::path blocked = home / "blocked";
    fs::create_directories(blocked / "Tidewick Device Identity.der");  // a folder in the way
    const auto loaded = Store::loadOrCreate(optionsFor({blocked, home / "good"}));
    EXPECT_EQ(names(blocked), (std::set<std::string>{"Tidewick Device Identity.der"}));
    EXPECT_EQ(names(home / "good").size(), 2u);
    EXPECT_EQ(loaded.certificateDER,
              testing::readFile(home / "good" / "Tidewick Device Identity.der"));
}

TEST(TLSIdentityStore, WhenEveryAttemptFailsTheLastErrorIsThrown) {
    testing::TempFolder home;
    testing::writeFile(home / "file", toBytes("not a folder"));
    const fs::path noFolder = home / "file" / "identity";  // ENOTDIR: the key cannot be made
    const fs::path blocked = home / "blocked";
    fs::create_directories(blocked / "Tidewick Device Identity.der");

    struct Case {
        std::vector<fs::path> folders;
        Store::StoreErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {{noFolder, blocked}, Store::StoreErrorKind::keychain, "Keychain error -25300"},
        {{blocked, noFolder}, Store::StoreErrorKind::keyGeneration, ""},
        {{}, Store::StoreErrorKind::keychain, "Keychain error -25300"},
    };
    for (const auto& c : cases) {
        try {
            Store::loadOrCreate(optionsFor(c.folders));
            ADD_FAILURE() << "no error";
        } catch (const Store::StoreError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            if (!c.text.empty()) {
                EXPECT_EQ(error.what(), c.text);
            }
        }
        EXPECT_EQ(names(blocked), (std::set<std::string>{"Tidewick Device Identity.der"}));
    }
}

TEST(TLSIdentityStore, ErrorTexts) {
    EXPECT_STREQ(Store::StoreError::keychain(-25300).what(), "Keychain error -25300");
    EXPECT_EQ(Store::StoreError::keychain(-25300).status(), -25300);
    EXPECT_STREQ(Store::StoreError::keyGeneration("unknown error").what(),
                 "Couldn't create a key: unknown error");
    EXPECT_STREQ(Store::StoreError::signing("invalid certificate encoding").what(),
                 "Couldn't sign the certificate: invalid certificate encoding");
}

TEST(TLSIdentityStore, AnExpiredCertificateIsKeptButABrokenOneIsReplaced) {
    testing::TempFolder home;
    const fs::path folder = home / "identity";
    const auto options = optionsFor({folder});
    const auto original = Store::loadOrCreate(options);

    // Re-sign an expired certificate with the same key.
    const fs::path certificateFile = folder / "Tidewick Device Identity.der";
    auto builder = SelfSignedCertificateBuilder::standard(
        "Tidewick", KeyAlgorithm::rsa,
        platform::rsaPublicKeyData(original.identity.privateKey.get()),
        timestampFromUnix(1'000'000'000));
    const Bytes expired = builder.certificate(
        platform::signPKCS1SHA256(original.identity.privateKey.get(), builder.tbsCertificate()));
    fs::remove(certificateFile);
    testing::writeFile(certificateFile, expired);
    EXPECT_EQ(Store::loadOrCreate(options).certificateDER, expired);

    // A truncated certificate is no identity: a new one is made.
    testing::writeFile(certificateFile, Bytes(expired.begin(), expired.begin() + 100));
    const auto remade = Store::loadOrCreate(options);
    EXPECT_NE(remade.fingerprint(), original.fingerprint());
    EXPECT_EQ(testing::readFile(certificateFile), remade.certificateDER);
    EXPECT_EQ(testing::modeOf(folder / (kTag + ".pem")), 0600u);
}

// The stored key and certificate serve real TLS: OpenSSL's server presents them to OpenSSL's
// client and to Python's ssl module, and both see the certificate whose digest is the
// fingerprint.
TEST(TLSIdentityStore, TheStoredIdentityServesTLS) {
    testing::TempFolder home;
    const fs::path folder = home / "identity";
    const auto loaded = Store::loadOrCreate(optionsFor({folder}));

    testing::ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "2",
                                  "-certform", "DER", "-cert",
                                  (folder / "Tidewick Device Identity.der").string(), "-key",
                                  (folder / (kTag + ".pem")).string()});
    const std::string accept = server.waitForLine("ACCEPT ");
    ASSERT_FALSE(accept.empty());
    const std::string port = accept.substr(accept.rfind(':') + 1);

    const auto client =
        testing::runCommand("openssl s_client -connect 127.0.0.1:" + port +
                     " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256");
    ASSERT_EQ(client.status, 0);
    std::string seen = client.output.substr(client.output.find('=') + 1);
    std::erase_if(seen, [](char c) { return c == ':' || c == '\n'; });
    EXPECT_EQ(ascii::lowercased(seen), loaded.fingerprint());

    const auto python = testing::runCommand(
        "python3 -c '\n"
        "import hashlib, socket, ssl, sys\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)\n"
        "context.check_hostname = False\n"
        "context.verify_mode = ssl.CERT_NONE\n"
        "with socket.create_connection((\"127.0.0.1\", int(sys.argv[1])), timeout=20) as raw:\n"
        "    with context.wrap_socket(raw) as tls:\n"
        "        print(hashlib.sha256(tls.getpeercert(binary_form=True)).hexdigest())\n"
        "' " +
        port);
    ASSERT_EQ(python.status, 0);
    EXPECT_EQ(python.output, loaded.fingerprint() + "\n");
}

}  // namespace
}  // namespace tidewick
