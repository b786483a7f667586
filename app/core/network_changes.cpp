/*
 * Listens on a netlink route socket for link and IPv4 address changes and calls back once a burst
 * has been quiet for 300 ms. The messages serve only as a wake-up: they are read and dropped, and
 * the callback must find out itself what changed.
 */
#include "app/core/network_changes.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tidewick::app {

NetworkChangeWatcher::NetworkChangeWatcher(std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
    settle_.setSingleShot(true);
    settle_.setInterval(300);
    QObject::connect(&settle_, &QTimer::timeout, this, [this] { changed_(); });
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket_ < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket_);
        // Keeps isWatching() false and the destructor from closing the descriptor twice.
        socket_ = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[8192];
        // Reads until the non-blocking socket is empty, as leftover data would fire the notifier
        // again.
        while (::recv(socket_, buffer, sizeof buffer, 0) > 0) {
        }
        // Restarts the wait: messages at 0, 100 and 250 ms give one call at about 550 ms.
        settle_.start();
    });
}

NetworkChangeWatcher::~NetworkChangeWatcher() {
    // The notifier goes first, so it never watches a closed descriptor.
    notifier_.reset();
    if (socket_ >= 0)
        ::close(socket_);
}

}  // namespace tidewick::app
