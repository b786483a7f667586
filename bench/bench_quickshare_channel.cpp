// Quick Share's secure channel: sealing and opening 512 KiB payload chunks (the size the sender
// cuts files into), beside OpenSSL doing only AES-256-CBC and HMAC-SHA256 on the same bytes in
// the same run. The gap is what the record layers and their copies cost.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "kit/quickshare/crypto.h"
#include "kit/quickshare/secure_channel.h"

namespace {

using tidewick::Bytes;

constexpr std::size_t chunkSize = 512 * 1024;

Bytes chunk() { return tidewick::randomByteData(chunkSize); }

tidewick::QSSessionKeys keys(bool server) {
    return tidewick::QSSessionKeys::fromNextSecret(Bytes(32, 7), server);
}

void Seal(benchmark::State& state) {
    const Bytes payload = chunk();
    tidewick::QSSecureChannel channel(keys(true));
    for (auto _ : state)
        benchmark::DoNotOptimize(channel.encrypt(payload));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunkSize));
}

void Open(benchmark::State& state) {
    const Bytes payload = chunk();
    tidewick::QSSecureChannel sender(keys(true));
    tidewick::QSSecureChannel receiver(keys(false));
    const Bytes sealed = sender.encrypt(payload);
    for (auto _ : state) {
        // The same message every time: rewind the counter it checks.
        receiver.receiveSequence = 0;
        benchmark::DoNotOptimize(receiver.decrypt(sealed));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunkSize));
}

// The reference: one AES-256-CBC pass and one HMAC-SHA256, nothing else.
Bytes cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int moved = 0;
    int last = 0;
    EVP_CipherInit_ex2(context, EVP_aes_256_cbc(), key.data(), iv.data(), encrypt ? 1 : 0, nullptr);
    EVP_CipherUpdate(context, out.data(), &moved, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(context, out.data() + moved, &last);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<std::size_t>(moved + last));
    return out;
}

Bytes mac(const Bytes& key, const Bytes& data) {
    Bytes out(32);
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &size);
    return out;
}

void OpenSSLEncryptThenMAC(benchmark::State& state) {
    const Bytes payload = chunk();
    const Bytes key(32, 1);
    const Bytes macKey(32, 2);
    for (auto _ : state) {
        const Bytes iv = tidewick::randomByteData(16);
        const Bytes sealed = cbc(true, key, iv, payload);
        benchmark::DoNotOptimize(mac(macKey, sealed));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunkSize));
}

void OpenSSLMACThenDecrypt(benchmark::State& state) {
    const Bytes key(32, 1);
    const Bytes macKey(32, 2);
    const Bytes iv(16, 3);
    const Bytes sealed = cbc(true, key, iv, chunk());
    for (auto _ : state) {
        benchmark::DoNotOptimize(mac(macKey, sealed));
        benchmark::DoNotOptimize(cbc(false, key, iv, sealed));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunkSize));
}

}  // namespace

BENCHMARK(Seal);
BENCHMARK(OpenSSLEncryptThenMAC);
BENCHMARK(Open);
BENCHMARK(OpenSSLMACThenDecrypt);
