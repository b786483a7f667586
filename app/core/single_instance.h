#pragma once
// One running application per user. The first start listens on a Unix socket in the user's
// runtime folder (folder 0700, socket 0600); a later start hands its arguments (URLs of the
// scheme, files to send) and working directory to it and ends. The listener answers only
// connections from the same user (SO_PEERCRED).

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace tidewick::app {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,    // this process listens: it is the application
        forwarded,  // a running application took the arguments
        busy,       // an application listens but did not take them in time
        failed,     // neither: the folder or the socket could not be used
    };

    // `replyMillis`: how long a start waits for the running application to take its arguments
    // (it may still be starting up itself).
    explicit SingleInstance(std::filesystem::path socketFile, int replyMillis = 15000,
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/tidewick/app.socket"; without a runtime folder, a folder of this user's
    // own under the temporary folder.
    static std::filesystem::path defaultSocketFile();

    // Hands the arguments to a running instance, or becomes the one that listens.
    Role claim(const QStringList& arguments, const QString& workingDirectory);
    const QString& error() const { return error_; }

    // The longest message a start may send.
    static constexpr std::size_t messageLimit = 256 * 1024;

signals:
    void received(const QStringList& arguments, const QString& workingDirectory);

private:
    enum class Forwarding { handed, unanswered, nobody };
    Forwarding forward(const std::string& message);
    bool listen();
    void accept();
    void readFrom(int fd);
    void drop(int fd);

    std::filesystem::path socketFile_;
    int replyMillis_;
    QString error_;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    struct Connection {
        std::unique_ptr<QSocketNotifier> notifier;
        std::string buffer;
        std::uint64_t serial = 0;
    };
    std::uint64_t nextSerial_ = 0;
    std::map<int, Connection> connections_;
};

}  // namespace tidewick::app
