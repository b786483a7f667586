/*
 * Keeps the device's private key and certificate as files in a private folder, and offers the RSA
 * and X.509 operations that go with them. Both writers, createRSAKey and addCertificate, run
 * prepareFolder first and store nothing if the folder is unsuitable. findIdentity reads the two
 * files back and returns them only as a matching pair. Failures surface in three ways: as a status
 * number, as an empty result or as KeyOperationError, and OpenSSL's error queue is emptied where
 * its calls fail.
 */
#include "platform/identity_keychain.h"

#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tidewick::platform {
namespace fs = std::filesystem;

// A shared_ptr built from a null pointer and a deleter still calls the deleter. OpenSSL's free
// functions ignore null, so a failed parse or key generation needs no special case.
void KeyDeleter::operator()(EVP_PKEY* key) const noexcept {
    EVP_PKEY_free(key);
}
void CertificateDeleter::operator()(X509* certificate) const noexcept {
    X509_free(certificate);
}

namespace {

// Larger than any key or certificate of ours; a bigger file is not one of our items.
constexpr std::size_t kMaxItemSize = 1 << 20;

// EEXIST gets its own status because addCertificate relies on it to report an occupied label.
// Errors not listed here become io.
int statusForErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return keychain_status::writePermission;
        case EEXIST:
            return keychain_status::duplicateItem;
        default:
            return keychain_status::io;
    }
}

// The text of OpenSSL's most recent error, or "unknown error"; empties the error queue.
std::string openSSLFailure() {
    const unsigned long code = ERR_peek_last_error();
    std::string text = "unknown error";
    if (code != 0) {
        // OpenSSL may have no text for a code; the default then stays.
        if (const char* reason = ERR_reason_error_string(code))
            text = reason;
    }
    ERR_clear_error();
    return text;
}

// Owns one descriptor and closes it on every way out of a scope. A failed open leaves -1, which is
// not closed. Copying is disabled because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads a regular file that is not a symbolic link; nullopt when it is missing or odd.
std::optional<std::vector<std::uint8_t>> readItem(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when the file itself is a link, and O_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat info {};
    // Asks the open descriptor, not the path, so the file checked is the file read. A negative
    // size would turn into a huge unsigned one and be refused too.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxItemSize)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A read may return less than asked: for 1700 bytes it can give 1000 and then 700. An
        // interrupted call is repeated. Zero means the file shrank after fstat, and refusing it
        // avoids returning a tail of zero bytes.
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace

FileKeychain::FileKeychain(fs::path folder) : folder_(std::move(folder)) {}

fs::path FileKeychain::keyPath(std::string_view tag) const {
    return folder_ / (std::string(tag) + ".pem");
}

fs::path FileKeychain::certificatePath(std::string_view label) const {
    return folder_ / (std::string(label) + ".der");
}

int FileKeychain::prepareFolder() const noexcept {
    if (auto problem = makePrivateFolders(folder_))
        return statusForErrno(problem->error);
    struct stat info {};
    // lstat looks at the last path component itself, so a link to a folder is seen as a link and
    // fails the next test.
    if (::lstat(folder_.c_str(), &info) != 0)
        return statusForErrno(errno);
    // A link or a folder of another user could hand our key to someone else.
    if (!S_ISDIR(info.st_mode))
        return keychain_status::io;
    if (info.st_uid != ::geteuid())
        return keychain_status::writePermission;
    // 077 selects the group and other bits. Mode 0755 leaves 055 and is narrowed; 0700 leaves 0
    // and needs no chmod.
    if ((info.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0)
        return statusForErrno(errno);
    return keychain_status::success;
}

std::optional<StoredIdentity> FileKeychain::findIdentity(std::string_view label,
                                                         std::string_view tag) const noexcept {
    try {
        // The certificate comes first, so key bytes are not loaded when there is no usable
        // certificate.
        auto der = readItem(certificatePath(label));
        if (!der)
            return std::nullopt;
        Certificate certificate = parseCertificate(*der);
        if (!certificate)
            return std::nullopt;
        auto pem = readItem(keyPath(tag));
        if (!pem)
            return std::nullopt;
        // The BIO reads straight from the vector without copying it, so the vector must outlive it
        // and stay unwiped until parsing is done. The size limit in readItem keeps the cast to int
        // in range.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), &BIO_free);
        EVP_PKEY* raw =
            bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
        // Wipes the PEM text before the result is examined, so the failure path below is covered
        // as well.
        OPENSSL_cleanse(pem->data(), pem->size());
        PrivateKey key(raw, KeyDeleter{});
        // Both files can be intact and still not belong together; such a pair is treated as not
        // found.
        if (!key || X509_check_private_key(certificate.get(), key.get()) != 1) {
            ERR_clear_error();
            return std::nullopt;
        }
        return StoredIdentity{std::move(key), std::move(certificate), std::move(*der)};
    } catch (...) {
        // Exceptions such as a failed allocation must not leave a noexcept function. Clearing the
        // queue keeps old errors from being mistaken for those of a later OpenSSL call.
        ERR_clear_error();
        return std::nullopt;
    }
}

void FileKeychain::deleteCertificate(std::string_view label) const noexcept {
    ::unlink(certificatePath(label).c_str());
}

void FileKeychain::deleteKey(std::string_view tag) const noexcept {
    ::unlink(keyPath(tag).c_str());
}

PrivateKey FileKeychain::createRSAKey(int bits, std::string_view tag) const {
    // Checked before key generation, which is slow and would be wasted if the key could not be
    // stored.
    if (const int status = prepareFolder(); status != keychain_status::success)
        throw KeyOperationError(folder_.string() + ": the key folder is unusable (status " +
                                std::to_string(status) + ")");
    // The trailing argument is variadic, so nothing converts it: for RSA, OpenSSL reads a size_t,
    // and passing the plain int would be undefined.
    PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)),
                   KeyDeleter{});
    if (!key)
        throw KeyOperationError(openSSLFailure());

    // A secure-memory BIO, because the unencrypted PEM text of the key passes through it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_secmem()), &BIO_free);
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw KeyOperationError(openSSLFailure());
    char* pem = nullptr;
    // This gives a pointer into the BIO's own buffer, so the BIO must live until the write and the
    // wipe are done.
    const long size = BIO_get_mem_data(bio.get(), &pem);
    auto problem = writePrivateFile(
        keyPath(tag),
        std::span(reinterpret_cast<const std::uint8_t*>(pem), static_cast<std::size_t>(size)));
    // Runs before the error check so that the text is wiped after a failed write too.
    OPENSSL_cleanse(pem, static_cast<std::size_t>(size));
    if (problem)
        throw KeyOperationError(keyPath(tag).string() + ": " + std::strerror(problem->error));
    return key;
}

int FileKeychain::addCertificate(std::span<const std::uint8_t> der,
                                 std::string_view label) const noexcept {
    if (const int status = prepareFolder(); status != keychain_status::success)
        return status;
    // keepExisting leaves a certificate already stored under the label in place, so replacing one
    // takes a deleteCertificate first. The bytes are not parsed here; findIdentity does that when
    // reading.
    auto problem = writePrivateFile(certificatePath(label), der, Placement::keepExisting);
    return problem ? statusForErrno(problem->error) : keychain_status::success;
}

std::vector<std::uint8_t> rsaPublicKeyData(EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        throw KeyOperationError("not an RSA key");
    // A null output pointer tells OpenSSL to allocate the buffer, which is why it is copied and
    // then released with OPENSSL_free.
    unsigned char* out = nullptr;
    const int size = i2d_PublicKey(key, &out);
    if (size <= 0)
        throw KeyOperationError(openSSLFailure());
    std::vector<std::uint8_t> bytes(out, out + size);
    OPENSSL_free(out);
    return bytes;
}

std::vector<std::uint8_t> signPKCS1SHA256(EVP_PKEY* key, std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // Owned by the digest context and released with it, so it must not be freed separately.
    EVP_PKEY_CTX* keyContext = nullptr;
    std::size_t size = 0;
    if (!context ||
        EVP_DigestSignInit_ex(context.get(), &keyContext, "SHA256", nullptr, nullptr, key,
                              nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, message.data(), message.size()) != 1)
        throw KeyOperationError(openSSLFailure());
    // The call with a null buffer gave the largest possible size, and the next one sets the real
    // length. A 2048-bit key gives 256 bytes.
    std::vector<std::uint8_t> signature(size);
    if (EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1)
        throw KeyOperationError(openSSLFailure());
    signature.resize(size);
    return signature;
}

Certificate parseCertificate(std::span<const std::uint8_t> der) {
    // d2i_X509 moves the cursor past what it parsed. With an 880-byte certificate in a 900-byte
    // buffer it stops 20 bytes before the end, and the buffer is refused.
    const unsigned char* cursor = der.data();
    Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())),
                            CertificateDeleter{});
    // Trailing bytes would make the stored bytes differ from what the parser read.
    if (!certificate || cursor != der.data() + der.size()) {
        ERR_clear_error();
        return nullptr;
    }
    return certificate;
}

}  // namespace tidewick::platform
