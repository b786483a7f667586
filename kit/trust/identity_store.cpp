/*
 * Finds the device's TLS identity in file keychains or makes one from a new RSA key and a
 * self-signed certificate. loadOrCreate searches every folder before it creates anything, so an
 * identity in a later folder is used rather than replaced by a new one in the first. Certificates
 * are filed under a fixed label and keys under the application tag, so lookup, creation and
 * cleanup must agree on both.
 */
#include "kit/trust/identity_store.h"

#include "kit/foundations/paths.h"
#include "kit/trust/der.h"
#include "kit/common/sha256.h"

namespace tidewick {

using platform::FileKeychain;
namespace status = platform::keychain_status;

std::string TLSIdentityStore::Loaded::fingerprint() const {
    return certificateFingerprint(certificateDER);
}

TLSIdentityStore::StoreError TLSIdentityStore::StoreError::keyGeneration(
    const std::string& message) {
    return StoreError(StoreErrorKind::keyGeneration, "Couldn't create a key: " + message, 0);
}

TLSIdentityStore::StoreError TLSIdentityStore::StoreError::signing(const std::string& message) {
    return StoreError(StoreErrorKind::signing, "Couldn't sign the certificate: " + message, 0);
}

TLSIdentityStore::StoreError TLSIdentityStore::StoreError::keychain(int code) {
    return StoreError(StoreErrorKind::keychain, "Keychain error " + std::to_string(code), code);
}

std::filesystem::path TLSIdentityStore::defaultKeychainFolder() {
    return TidewickPaths::supportDirectory() / "identity";
}

std::string TLSIdentityStore::defaultApplicationTag() {
    std::string tag;
    // The suffix is 16 characters long, so the two appends fit the reserved space.
    tag.reserve(TidewickPaths::bundleIdentifier.size() + 16);
    tag.append(TidewickPaths::bundleIdentifier).append(".device-identity");
    return tag;
}

std::optional<TLSIdentityStore::Loaded> TLSIdentityStore::lookup(const FileKeychain& keychain,
                                                                 const std::string& tag) {
    auto found = keychain.findIdentity(kLabel, tag);
    if (!found)
        return std::nullopt;
    // Copied first, because the next line moves the whole identity out of found, certificate bytes
    // included.
    Bytes der = found->certificateDER;
    return Loaded{std::move(*found), std::move(der)};
}

void TLSIdentityStore::deleteStale(const FileKeychain& keychain, const std::string& tag) {
    keychain.deleteCertificate(kLabel);
    keychain.deleteKey(tag);
}

TLSIdentityStore::Loaded TLSIdentityStore::create(const FileKeychain& keychain,
                                                  const std::string& tag) {
    // This has to come before the key is created: the new key is stored under the same tag and
    // would be deleted with the old one.
    deleteStale(keychain, tag);
    platform::PrivateKey key;
    Bytes publicKey;
    try {
        key = keychain.createRSAKey(kKeyBits, tag);
        publicKey = platform::rsaPublicKeyData(key.get());
    } catch (const platform::KeyOperationError& error) {
        throw StoreError::keyGeneration(error.what());
    }

    const auto builder = SelfSignedCertificateBuilder::standard(
        kCommonName, KeyAlgorithm::rsa, std::move(publicKey), wallClockNow());
    Bytes signature;
    try {
        signature = platform::signPKCS1SHA256(key.get(), builder.tbsCertificate());
    } catch (const platform::KeyOperationError& error) {
        throw StoreError::signing(error.what());
    }
    const Bytes der = builder.certificate(signature);
    // Reading the finished bytes back before they are stored keeps an encoding the platform can't
    // parse out of the keychain.
    if (!platform::parseCertificate(der))
        throw StoreError::signing("invalid certificate encoding");

    const int added = keychain.addCertificate(der, kLabel);
    // A duplicate isn't treated as a failure, since the lookup below decides whether a complete
    // identity is there.
    if (added != status::success && added != status::duplicateItem)
        throw StoreError::keychain(added);
    // The result is read back from the keychain instead of being built from the local key and
    // certificate, so a first start returns what later starts will find.
    if (auto found = lookup(keychain, tag))
        return std::move(*found);
    throw StoreError::keychain(status::itemNotFound);
}

TLSIdentityStore::Loaded TLSIdentityStore::loadOrCreate() {
    return loadOrCreate(Options());
}

TLSIdentityStore::Loaded TLSIdentityStore::loadOrCreate(const Options& options) {
    std::vector<FileKeychain> keychains;
    for (const auto& folder : options.keychainFolders)
        keychains.emplace_back(folder);
    for (const auto& keychain : keychains) {
        if (auto found = lookup(keychain, options.applicationTag))
            return std::move(*found);
    }
    // Thrown unchanged when the folder list is empty; otherwise each failed attempt overwrites it.
    StoreError pending = StoreError::keychain(status::itemNotFound);
    for (const auto& keychain : keychains) {
        try {
            return create(keychain, options.applicationTag);
        } catch (const StoreError& error) {
            pending = error;
            // No half-made identity stays behind.
            deleteStale(keychain, options.applicationTag);
        }
    }
    throw pending;
}

}  // namespace tidewick
