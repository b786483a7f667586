#pragma once
// The seams between the Quick Share service and mDNS: an advertiser that announces one service
// with its TXT record and a browser that reports resolved services of one type. The service
// runs on these interfaces; the Avahi implementation and an in-memory fake stand behind them.
// Callbacks may come from any thread; the service moves them onto its own strand.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tidewick {

struct QSServiceRecord {
    std::string instanceName;
    std::string type;
    std::uint16_t port = 0;
    std::vector<std::string> txt;  // "key=value" strings
};

struct QSBrowseResult {
    std::string instanceName;
    std::string host;  // a numeric address
    std::uint16_t port = 0;
    std::vector<std::string> txt;
};

// Withdraws the service when destroyed.
class QSServiceAdvertiser {
public:
    virtual ~QSServiceAdvertiser() = default;
    virtual void publish(const QSServiceRecord& record, std::function<void()> onReady,
                         std::function<void(std::string error)> onFailure) = 0;
};

// Stops browsing when destroyed.
class QSServiceBrowser {
public:
    virtual ~QSServiceBrowser() = default;
    virtual void start(const std::string& type, std::function<void(QSBrowseResult)> onResult,
                       std::function<void(std::string error)> onFailure) = 0;
};

struct QSDiscovery {
    std::function<std::unique_ptr<QSServiceAdvertiser>()> makeAdvertiser;
    std::function<std::unique_ptr<QSServiceBrowser>()> makeBrowser;
};

}  // namespace tidewick
