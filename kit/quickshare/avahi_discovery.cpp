/*
 * Publishes and browses DNS-SD services with the Avahi client library. publish() and start() store
 * their callbacks and open a connection; the work itself begins in the client's state handler,
 * once the client reports that it is running. The advertiser then fills and commits an entry
 * group, whose own callback reports the outcome, while the browser starts a resolver for each new
 * service and passes on what that finds. Failures inside open() are reported on the caller's
 * thread, later ones from the poll thread. The client owns the group and the browser, so neither
 * class frees them.
 */
#include "kit/quickshare/avahi_discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace tidewick {

std::string avahiErrorText(int error) {
    if (error == AVAHI_ERR_NO_DAEMON)
        return "Quick Share needs the Avahi service (avahi-daemon), which isn't running. Install "
               "the avahi-daemon package or start its service, then turn Quick Share on again.";
    return std::string("mDNS: ") + avahi_strerror(error);
}

namespace {

// False where the system bus's socket is known to be missing, so that no client could reach
// the daemon: the service retries every few seconds, and each attempt would build a poll and
// a bus connection only to learn that again.
bool systemBusMayAnswer() {
    constexpr std::string_view unixPath = "unix:path=";
    const char* variable = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // An empty variable counts as unset.
    const std::string address = variable != nullptr && *variable != '\0'
                                    ? variable
                                    : "unix:path=/run/dbus/system_bus_socket";
    // Other transports, several addresses, options or escapes: only the client can tell.
    if (!address.starts_with(unixPath) || address.find_first_of(",;%") != std::string::npos)
        return true;
    struct stat info {};
    // Skips the ten characters of "unix:path=" and tests the rest as a file path. Success shows
    // only that something exists there, not that a bus is listening.
    return ::stat(address.c_str() + unixPath.size(), &info) == 0;
}

// One Avahi client on its own poll thread. Callbacks run on that thread with the poll locked.
class AvahiConnection {
public:
    using StateHandler = std::function<void(AvahiClient*, AvahiClientState)>;

    // The order matters: stopping the poll ends its thread, so no callback can run during the
    // rest; the client still uses the poll while it is being freed, so the poll goes last. The
    // null checks cover an open() that gave up partway. Must not run on the poll thread itself,
    // which can't wait for its own end.
    ~AvahiConnection() {
        if (poll_ != nullptr)
            avahi_threaded_poll_stop(poll_);
        if (client_ != nullptr)
            avahi_client_free(client_);
        if (poll_ != nullptr)
            avahi_threaded_poll_free(poll_);
    }

    // Gives the failure text, or an empty text when the poll thread runs.
    std::string open(StateHandler onState) {
        // Stored before the client exists, because avahi_client_new() may call stateChanged()
        // before it returns. Call open() only once per object: it doesn't release an earlier poll
        // or client.
        onState_ = std::move(onState);
        if (!systemBusMayAnswer())
            return avahiErrorText(AVAHI_ERR_NO_DAEMON);
        // From here on a failed step may leave the poll or client behind; the destructor frees
        // them.
        poll_ = avahi_threaded_poll_new();
        if (poll_ == nullptr)
            return "Couldn't start the mDNS poll.";
        int error = 0;
        avahi_threaded_poll_lock(poll_);
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiConnection::stateChanged,
                                   this, &error);
        avahi_threaded_poll_unlock(poll_);
        // With no client to ask, the reason comes from `error`.
        if (client_ == nullptr)
            return avahiErrorText(error);
        // Started last, so callbacks from the poll thread find `client_` already set.
        if (avahi_threaded_poll_start(poll_) < 0)
            return "Couldn't start the mDNS poll.";
        return {};
    }

    AvahiClient* client() const { return client_; }

private:
    // Passes Avahi's C callback on to the stored handler. The handler gets `client` as an argument
    // because `client_` is still null when the first call comes from inside avahi_client_new().
    static void stateChanged(AvahiClient* client, AvahiClientState state, void* self) {
        auto* connection = static_cast<AvahiConnection*>(self);
        if (connection->onState_)
            connection->onState_(client, state);
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    StateHandler onState_;
};

// Reads the client's most recent error, so call it before anything else uses that client.
std::string avahiClientError(AvahiClient* client) {
    return avahiErrorText(avahi_client_errno(client));
}

class AvahiAdvertiser final : public QSServiceAdvertiser {
public:
    // Keeps a copy of the record because registration happens later and may be repeated. Either
    // callback may run before publish() returns or on the poll thread, and onReady runs again
    // whenever the group is established anew.
    void publish(const QSServiceRecord& record, std::function<void()> onReady,
                 std::function<void(std::string)> onFailure) override {
        record_ = record;
        onReady_ = std::move(onReady);
        onFailure_ = std::move(onFailure);
        const auto failure = connection_.open([this](AvahiClient* client, AvahiClientState state) {
            if (state == AVAHI_CLIENT_S_RUNNING)
                addService(client);
            else if (state == AVAHI_CLIENT_FAILURE)
                onFailure_(avahiClientError(client));
            else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
                // The host name is changing, so the records made with it are withdrawn; the next
                // running state finds the group empty and adds them again. The group is null if
                // this state comes before the first running one.
                if (group_ != nullptr)
                    avahi_entry_group_reset(group_);
            }
        });
        if (!failure.empty())
            onFailure_(failure);
    }

private:
    // Runs at every running state. The group is made once and reused, since a reset empties it
    // without destroying it.
    void addService(AvahiClient* client) {
        if (group_ == nullptr)
            group_ = avahi_entry_group_new(client, &AvahiAdvertiser::groupChanged, this);
        if (group_ == nullptr) {
            onFailure_(avahiClientError(client));
            return;
        }
        // Already filled: the client reported running again without a reset, and adding the same
        // service twice would fail.
        if (!avahi_entry_group_is_empty(group_))
            return;
        AvahiStringList* txt = nullptr;
        // avahi_string_list_add() puts each string at the front, so walking backwards keeps the
        // record's order: for {a, b} it adds b, then a, giving a, b.
        for (auto it = record_.txt.rbegin(); it != record_.txt.rend(); ++it)
            txt = avahi_string_list_add(txt, it->c_str());
        // Unspecified interface and protocol publish on all of them; the null domain and host
        // stand for the defaults, the host being this machine.
        const int status = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), record_.instanceName.c_str(),
            record_.type.c_str(), nullptr, nullptr, record_.port, txt);
        // Freed before the status is looked at, so success and failure both release it.
        avahi_string_list_free(txt);
        // A good commit only means that registration has begun; groupChanged() hears how it ends.
        if (status < 0 || avahi_entry_group_commit(group_) < 0)
            onFailure_(avahiClientError(client));
    }

    // The states in between, uncommitted and registering, are passed over. A name collision is
    // reported as a failure; no other name is tried.
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        auto* advertiser = static_cast<AvahiAdvertiser*>(self);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED)
            advertiser->onReady_();
        else if (state == AVAHI_ENTRY_GROUP_COLLISION)
            advertiser->onFailure_("mDNS: the service name is taken on the network.");
        else if (state == AVAHI_ENTRY_GROUP_FAILURE)
            advertiser->onFailure_(avahiClientError(avahi_entry_group_get_client(group)));
    }

    QSServiceRecord record_;
    std::function<void()> onReady_;
    std::function<void(std::string)> onFailure_;
    AvahiEntryGroup* group_ = nullptr;  // freed with the client
    AvahiConnection connection_;        // declared last: stops the poll thread first
};

// One service can give several results, since Avahi reports it separately for each interface and
// protocol.
class AvahiBrowser final : public QSServiceBrowser {
public:
    void start(const std::string& type, std::function<void(QSBrowseResult)> onResult,
               std::function<void(std::string)> onFailure) override {
        type_ = type;
        onResult_ = std::move(onResult);
        onFailure_ = std::move(onFailure);
        const auto failure = connection_.open([this](AvahiClient* client, AvahiClientState state) {
            // The null check keeps a repeated running state from starting a second browser.
            if (state == AVAHI_CLIENT_S_RUNNING && browser_ == nullptr) {
                browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                                     nullptr, AvahiLookupFlags(0), &AvahiBrowser::found, this);
                if (browser_ == nullptr)
                    onFailure_(avahiClientError(client));
            } else if (state == AVAHI_CLIENT_FAILURE) {
                onFailure_(avahiClientError(client));
            }
        });
        if (!failure.empty())
            onFailure_(failure);
    }

private:
    static void found(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                      AvahiLookupResultFlags, void* self) {
        auto* owner = static_cast<AvahiBrowser*>(self);
        if (event == AVAHI_BROWSER_FAILURE) {
            owner->onFailure_(avahiClientError(avahi_service_browser_get_client(browser)));
            return;
        }
        // Removals and the end-of-batch events are dropped, so the owner never learns that a
        // service has gone.
        if (event != AVAHI_BROWSER_NEW)
            return;
        // Freed in its callback.
        (void)avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type,
                                         domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &AvahiBrowser::resolved,
                                         owner);
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                         const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* self) {
        auto* owner = static_cast<AvahiBrowser*>(self);
        // A service that can't be resolved is skipped without a call to onFailure_, so one stale
        // entry doesn't look like a failed browse.
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            QSBrowseResult result{name, text, port, {}};
            // A link-local IPv6 address needs its interface to be reachable.
            if (address->proto == AVAHI_PROTO_INET6 && result.host.starts_with("fe80")) {
                char interfaceName[IF_NAMESIZE];
                // For example, fe80::1 seen on eth0 becomes fe80::1%eth0. If the index no longer
                // names an interface, the address stays as it is.
                if (if_indextoname(static_cast<unsigned>(interface), interfaceName) != nullptr)
                    result.host += std::string("%") + interfaceName;
            }
            // Built from pointer and size, because a TXT string may contain NUL bytes.
            for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item))
                result.txt.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                        avahi_string_list_get_size(item));
            owner->onResult_(std::move(result));
        }
        // Done last and on every path: the name, address and TXT list belong to the resolver and
        // must be copied before this.
        avahi_service_resolver_free(resolver);
    }

    std::string type_;
    std::function<void(QSBrowseResult)> onResult_;
    std::function<void(std::string)> onFailure_;
    AvahiServiceBrowser* browser_ = nullptr;  // freed with the client
    // Last here too, so the poll thread has stopped before the callbacks and `type_` are
    // destroyed.
    AvahiConnection connection_;
};

}  // namespace

// Each call to a factory makes a new object; nothing contacts Avahi until publish() or start().
QSDiscovery avahiDiscovery() {
    return {[] { return std::make_unique<AvahiAdvertiser>(); }, [] { return std::make_unique<AvahiBrowser>(); }};
}

}  // namespace tidewick
