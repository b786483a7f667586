#pragma once
// The device's long-lived TLS identity: an RSA 2048 key and a self-signed certificate, made
// once and reused on every start. Its certificate fingerprint is the device fingerprint.

#include <filesystem>
#include <string>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "platform/identity_keychain.h"

namespace tidewick {

class TLSIdentityStore {
public:
    inline static const std::string kLabel = "Tidewick Device Identity";
    inline static const std::string kCommonName = "Tidewick";
    static constexpr int kKeyBits = 2048;

    struct Loaded {
        platform::StoredIdentity identity;  // key plus certificate, as the TLS layer takes it
        Bytes certificateDER;               // exactly as stored
        std::string fingerprint() const;
    };

    enum class StoreErrorKind { keyGeneration, signing, keychain };
    class StoreError : public KindError<StoreErrorKind> {
    public:
        static StoreError keyGeneration(const std::string& message);
        static StoreError signing(const std::string& message);
        static StoreError keychain(int status);
        // The keychain status for `keychain`, 0 otherwise.
        int status() const noexcept { return status_; }

    private:
        StoreError(StoreErrorKind kind, std::string message, int status)
            : KindError(kind, std::move(message)), status_(status) {}
        int status_ = 0;
    };

    // Where the identity lives: one keychain folder per entry, tried in order.
    struct Options {
        std::vector<std::filesystem::path> keychainFolders = {defaultKeychainFolder()};
        std::string applicationTag = defaultApplicationTag();
    };

    // Finds the identity in the keychains in order or, when none holds it, makes it in the
    // first that can. Blocks on file I/O. Throws StoreError (the last attempt's).
    static Loaded loadOrCreate(const Options& options);
    static Loaded loadOrCreate();

    // "identity" inside the support directory (~/.local/share/Tidewick).
    static std::filesystem::path defaultKeychainFolder();
    static std::string defaultApplicationTag();

private:
    static std::optional<Loaded> lookup(const platform::FileKeychain& keychain,
                                        const std::string& tag);
    static void deleteStale(const platform::FileKeychain& keychain, const std::string& tag);
    static Loaded create(const platform::FileKeychain& keychain, const std::string& tag);
};

}  // namespace tidewick
