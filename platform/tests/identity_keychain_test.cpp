/*
 * Exercises the file-based keychain against OpenSSL's command-line tool, so keys, certificates and
 * signatures are checked by a second program. Each test works in its own temporary folder, with
 * the keychain in a subfolder and scratch files beside it. The tests need openssl on the path, and
 * the signature check also needs bash.
 */
#include "platform/identity_keychain.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tidewick::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Must be declared before whatever uses its path: locals are destroyed in reverse order, so the
// folder goes last, with its contents.
class Folder {
public:
    Folder() {
        // mkdtemp() writes the chosen name over the X characters, so it needs a mutable string,
        // which afterwards holds the real path.
        std::string pattern = (fs::temp_directory_path() / "tidewick-keychain-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A key and a self-signed certificate made by OpenSSL's own tool, stored as our items.
void storeWithTool(const FileKeychain& keychain, const fs::path& work, const std::string& name) {
    const std::string key = (work / (name + ".key")).string();
    const std::string der = (work / (name + ".der")).string();
    // A failed ASSERT returns from this helper only; the calling test carries on and is marked as
    // failed.
    ASSERT_EQ(
        std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=T -days 2 -outform DER"
                     " -keyout '" +
                     key + "' -out '" + der + "' 2>/dev/null")
                        .c_str()),
        0);
    ASSERT_EQ(keychain.addCertificate(readAll(der), name), keychain_status::success);
    // The certificate goes in through the keychain, while the key is copied straight to the path
    // the keychain expects. That makes the lookup read a PEM file which the keychain did not write
    // itself.
    fs::create_directories(keychain.folder());
    fs::copy_file(key, keychain.keyPath(name), fs::copy_options::overwrite_existing);
}

TEST(FileKeychain, FindsOnlyAMatchingPairOfPlainFiles) {
    Folder work;
    const FileKeychain keychain(work.path / "keychain");
    storeWithTool(keychain, work.path, "a");
    storeWithTool(keychain, work.path, "b");
    EXPECT_TRUE(keychain.findIdentity("a", "a"));
    EXPECT_TRUE(keychain.findIdentity("b", "b"));
    EXPECT_FALSE(keychain.findIdentity("a", "b"));  // the key is not the certificate's
    EXPECT_FALSE(keychain.findIdentity("a", "missing"));
    EXPECT_FALSE(keychain.findIdentity("missing", "a"));

    // A linked key file is not ours to read.
    fs::rename(keychain.keyPath("a"), work.path / "a-moved.pem");
    // The link leads to the same key that matched before, so the link itself is the only thing
    // left that can make the lookup fail.
    fs::create_symlink(work.path / "a-moved.pem", keychain.keyPath("a"));
    EXPECT_FALSE(keychain.findIdentity("a", "a"));

    keychain.deleteKey("b");
    keychain.deleteCertificate("b");
    // Deleting a name that was never stored has to pass quietly.
    keychain.deleteCertificate("never there");
    EXPECT_FALSE(fs::exists(keychain.keyPath("b")));
    EXPECT_FALSE(fs::exists(keychain.certificatePath("b")));
}

TEST(FileKeychain, AddingKeepsTheFirstCertificate) {
    Folder work;
    const FileKeychain keychain(work.path / "keychain");
    storeWithTool(keychain, work.path, "a");
    const Bytes first = readAll(keychain.certificatePath("a"));
    // The three bytes are no certificate, yet the expected answer is the duplicate status: the
    // name is already taken, and the stored bytes must stay as they were.
    EXPECT_EQ(keychain.addCertificate(Bytes{1, 2, 3}, "a"), keychain_status::duplicateItem);
    EXPECT_EQ(readAll(keychain.certificatePath("a")), first);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(keychain.folder()), fs::directory_iterator()),
              2);
}

TEST(FileKeychain, ParsesExactlyOneCertificate) {
    Folder work;
    const FileKeychain keychain(work.path / "keychain");
    storeWithTool(keychain, work.path, "a");
    Bytes der = readAll(keychain.certificatePath("a"));
    EXPECT_TRUE(parseCertificate(der));
    // One byte after a complete certificate must make the parse fail, so the parser has to check
    // that it used up its whole input.
    der.push_back(0);
    EXPECT_FALSE(parseCertificate(der));
    EXPECT_FALSE(parseCertificate(Bytes{}));
}

TEST(FileKeychain, SignsWithPKCS1AndExportsThePublicKey) {
    Folder work;
    const FileKeychain keychain(work.path / "keychain");
    const auto key = keychain.createRSAKey(2048, "k");
    const Bytes publicKey = rsaPublicKeyData(key.get());
    // PKCS #1 RSAPublicKey: SEQUENCE { INTEGER modulus (257 bytes), INTEGER 65537 }.
    ASSERT_GE(publicKey.size(), 270u);
    // The 270 bytes are a 4-byte SEQUENCE header, 4 + 257 bytes of modulus and 5 of exponent. The
    // modulus takes 257 bytes rather than 256 because its top bit is set, and DER puts a zero byte
    // in front to keep the number positive.
    EXPECT_EQ(publicKey[0], 0x30);
    EXPECT_EQ(Bytes(publicKey.end() - 5, publicKey.end()), (Bytes{0x02, 0x03, 0x01, 0x00, 0x01}));

    const Bytes message = {'h', 'i'};
    const Bytes signature = signPKCS1SHA256(key.get(), message);
    // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
    EXPECT_EQ(signature.size(), 256u);
    // Check with the tool: the public half from our PEM file, the signature over the message.
    const fs::path messageFile = work.path / "message", signatureFile = work.path / "signature";
    // The temporary streams are destroyed at the end of their statements, which flushes both files
    // before the tool reads them.
    std::ofstream(messageFile, std::ios::binary).write("hi", 2);
    std::ofstream(signatureFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(signature.data()),
               static_cast<std::streamsize>(signature.size()));
    // The <( ) substitution is a bash feature and std::system() runs sh, so the command is handed
    // to bash explicitly. The tool exits with 0 only if the signature verifies.
    const std::string command = "openssl dgst -sha256 -verify <(openssl pkey -pubout -in '" +
                                keychain.keyPath("k").string() + "') -signature '" +
                                signatureFile.string() + "' '" + messageFile.string() +
                                "' >/dev/null";
    EXPECT_EQ(std::system(("bash -c \"" + command + "\"").c_str()), 0);
}

}  // namespace
}  // namespace tidewick::platform
