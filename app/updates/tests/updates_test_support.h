#pragma once
// What the updater's tests share: Ed25519 keys made for the test, a fake framework that records
// what the updater asks of it, and a log that keeps its lines.

#include <openssl/evp.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

#include "app/updates/quillion_updater.h"
#include "app/updates/update_framework.h"

namespace tidewick::app::testing {

// A fresh key pair: the raw 32-byte public key and a signer.
class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
    QByteArray publicKey() const {
        std::size_t length = 32;
        QByteArray out(32, '\0');
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()), &length);
        return out;
    }
    QString publicKeyBase64() const { return QString::fromLatin1(publicKey().toBase64()); }
    QString sign(const QByteArray& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        std::size_t length = 64;
        QByteArray signature(64, '\0');
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<std::size_t>(data.size()));
        return QString::fromLatin1(signature.toBase64());
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

struct RecordingLog final : UpdaterLog {
    void write(Level level, const QString& message) override { lines.push_back({level, message}); }
    std::vector<std::pair<Level, QString>> lines;
};

// A framework whose answers the test sets and whose calls it counts.
struct FakeFramework final : UpdateFramework {
    FakeFramework(UpdaterDelegate& feed, UserDriverDelegate& reminders)
        : feed(feed), reminders(reminders) {}
    bool startUpdater(QString* error) override {
        ++starts;
        if (!startError.isEmpty() && error)
            *error = startError;
        return startError.isEmpty();
    }
    bool canCheckForUpdates() const override { return canCheck; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override {
        ++automaticWrites;
        automatic = on;
    }
    void checkForUpdates() override { ++checks; }

    UpdaterDelegate& feed;
    UserDriverDelegate& reminders;
    QString startError;
    bool canCheck = true;
    std::optional<QDateTime> lastCheck;
    bool automatic = true;
    int starts = 0;
    int checks = 0;
    int automaticWrites = 0;
};

// Installs a factory that makes FakeFrameworks and keeps a pointer to the last one.
inline void useFakeFramework(QuillionUpdater& updater, FakeFramework*& made,
                             QString startError = {}) {
    updater.frameworkFactory = [&made, startError](UpdaterDelegate& feed, UserDriverDelegate& reminders) {
        auto framework = std::make_unique<FakeFramework>(feed, reminders);
        framework->startError = startError;
        made = framework.get();
        return std::unique_ptr<UpdateFramework>(std::move(framework));
    };
}

}  // namespace tidewick::app::testing
