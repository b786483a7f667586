#pragma once
// Puts the "tidewick" command on the user's command line: a link named "tidewick" in
// "/usr/local/bin" (for everyone, with an administrator's password) or in "~/.local/bin" (for
// this user), pointing at this copy's tool; removes such links again; and publishes where the
// command is installed. The Automation settings page shows it.

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/alerts.h"

namespace tidewick::app {

// A modal question: the index of the chosen button (the last one answers Escape).
struct InstallerAlert {
    using Kind = AlertKind;
    QString message;
    QString informative;
    QStringList buttons;
    Kind kind = Kind::warning;
    friend bool operator==(const InstallerAlert&, const InstallerAlert&) = default;
};
using InstallerDialogs = std::function<int(const InstallerAlert&)>;

// Runs one program with administrator rights (the system's password prompt), as an argument
// vector: no shell ever reads the paths.
class PrivilegedRunner {
public:
    struct Result {
        int status = 0;
        std::string errorText;
    };
    // The prompt was dismissed: nothing to report.
    static constexpr int dismissed = 126;
    virtual ~PrivilegedRunner() = default;
    virtual Result run(const std::vector<std::string>& arguments) = 0;
};
// Where Debian's policykit-1 puts pkexec.
inline constexpr std::string_view pkexecProgram = "/usr/bin/pkexec";
// Through the pkexec at `program`, an absolute path (none for another).
std::shared_ptr<PrivilegedRunner> pkexecRunner(
    const std::filesystem::path& program = pkexecProgram);
// The application's own alert windows (askAlert).
InstallerDialogs alertDialogs();

class CLIInstaller : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayPath READ displayPathText NOTIFY changed)
    Q_PROPERTY(bool installed READ installed NOTIFY changed)

public:
    struct Options {
        std::string systemDirectory = "/usr/local/bin";
        std::string home;
        std::optional<std::string> toolPath;  // this copy's tool; none: missing
        std::optional<std::string> pathVariable;
        InstallerDialogs dialogs;
        std::shared_ptr<PrivilegedRunner> runner;
        // Whether a link for every user may point at the tool: only when no one but the
        // administrator can change it.
        std::function<bool(const std::string& toolPath)> systemLinkAllowed;
        // Whether this process may write into a folder (default: the access check).
        std::function<bool(const std::string& folder)> writable;
    };

    explicit CLIInstaller(Options options, QObject* parent = nullptr);
    // The desktop: this program's tool, the real folders, message boxes, pkexec.
    static Options standardOptions();

    const std::optional<std::string>& installedPath() const { return installedPath_; }
    std::optional<std::string> displayPath() const;
    QString displayPathText() const { return QString::fromStdString(displayPath().value_or("")); }
    bool installed() const { return installedPath_.has_value(); }

    std::string systemLink() const;
    std::string userLink() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void install();
    Q_INVOKABLE void uninstall();
    bool toolExists() const;

    // True when no one but root can write the file or any folder above it.
    static bool ownedByAdministrator(const std::string& path);

signals:
    void changed();

private:
    void runPrivileged(const std::vector<std::vector<std::string>>& commands,
                       const std::string& linkPath);
    void alert(const QString& message, const QString& informative,
               InstallerAlert::Kind kind = InstallerAlert::Kind::warning);

    Options options_;
    std::optional<std::string> installedPath_;
};

}  // namespace tidewick::app
