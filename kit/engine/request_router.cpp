// The handler the engine installs in its HTTP server: the extension's finish route and the
// LocalSend upload routes go to the receiver, the other extension routes to the pairing
// service, info and register are answered here. Runs off the actor, one call per request.
// A body the route does not use is left unread: the server answers at once and then closes
// the connection, rather than waiting on a body that may be huge or never come.

#include "kit/common/bytes.h"
#include "kit/common/json.h"
#include "kit/engine/transfer_engine.h"
#include "kit/http/tidewick_extension.h"
#include "kit/trust/pairing_service.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick {

namespace request_router {

// What the router keeps: the receiver, the gate and the pairing service strongly, the engine
// only for its device info and the register callback.
struct RouterState {
    std::shared_ptr<LocalSendReceiver> receiver;
    std::shared_ptr<VisibilityGate> gate;
    std::shared_ptr<PairingService> pairing;
    std::weak_ptr<TransferEngine> engine;
};

const std::string kPost = "POST";

HTTPResponse refusal(int status, std::string message) {
    return HTTPResponse::fromStatus(status, std::move(message));
}

// 405 with neither headers nor body.
HTTPResponse wrongMethod() {
    return HTTPResponse::fromStatus(405);
}

// This machine's device info without the announce field; a bare record once the engine is gone.
asio::awaitable<LSDeviceInfo> deviceInfo(const RouterState& state) {
    if (auto engine = state.engine.lock())
        co_return (co_await engine->currentIdentity()).info(std::nullopt);
    LSDeviceInfo bare;
    bare.version = std::string(LSDefaults::protocolVersion);
    bare.download = false;
    co_return bare;
}

asio::awaitable<HTTPResponse> answerRegister(std::shared_ptr<const RouterState> state,
                                             HTTPBodyReader& body, std::string remoteHost) {
    std::optional<LSDeviceInfo> info;
    try {
        auto bytes = co_await body.collect(TransferEngine::maxRegisterBody);
        info = decodeJson<LSDeviceInfo>(toString(bytes));
    } catch (...) {
    }
    if (!info)
        co_return refusal(400, "Invalid body");
    // Recorded before the visibility check: a refused sender is still a peer.
    if (auto engine = state->engine.lock())
        co_await engine->handleRegister(*info, remoteHost);
    if (!state->gate->shouldAnswerRegister(info->fingerprint))
        co_return refusal(403, "Hidden");
    co_return HTTPResponse::json(co_await deviceInfo(*state));
}

asio::awaitable<HTTPResponse> route(std::shared_ptr<const RouterState> state, HTTPRequestHead head,
                                    HTTPBodyReader& body, std::string remoteHost) {
    const auto path = head.path();
    const bool isPost = head.method == kPost;  // exactly, letter case included

    if (tidewickRouteFromPath(path) == TidewickRoute::finish) {
        if (!isPost)
            co_return wrongMethod();
        co_return co_await state->receiver->finish(std::move(head), std::move(remoteHost));
    }
    if (state->pairing && path.starts_with(tidewickRoutePrefix))
        co_return co_await state->pairing->handle(std::move(head), body, std::move(remoteHost));

    const auto lsRoute = lsRouteFromPath(path);
    if (!lsRoute)
        co_return refusal(404, "Not found");
    switch (*lsRoute) {
        case LSRoute::info:
            if (!state->gate->shouldAnswerInfo())
                co_return refusal(403, "Hidden");
            co_return HTTPResponse::json(co_await deviceInfo(*state));
        case LSRoute::register_:
            if (!isPost)
                co_return wrongMethod();
            co_return co_await answerRegister(state, body, std::move(remoteHost));
        case LSRoute::prepareUpload:
            if (!isPost)
                co_return wrongMethod();
            co_return co_await state->receiver->prepareUpload(std::move(head), body,
                                                              std::move(remoteHost));
        case LSRoute::upload:
            if (!isPost)
                co_return wrongMethod();
            co_return co_await state->receiver->upload(std::move(head), body,
                                                       std::move(remoteHost));
        case LSRoute::cancel:
            if (!isPost)
                co_return wrongMethod();
            co_return co_await state->receiver->cancel(std::move(head), std::move(remoteHost));
        case LSRoute::prepareDownload:
        case LSRoute::download:
            co_return refusal(404, "Download API not active");
    }
    co_return refusal(404, "Not found");
}

}  // namespace request_router

HTTPServerTransport::Handler TransferEngine::makeRouter() {
    auto state = std::make_shared<const request_router::RouterState>(
        request_router::RouterState{receiver_, visibility_, pairing_, weak_from_this()});
    // The coroutine takes its own copy of the state: the handler object may go before it ends.
    return [state](HTTPRequestHead head, HTTPBodyReader& body, std::string remoteHost) {
        return request_router::route(state, std::move(head), body, std::move(remoteHost));
    };
}

}  // namespace tidewick
