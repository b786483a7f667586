// The updater's own framework against a real HTTPS server on 127.0.0.1 with a certificate made
// for the test and trusted only by it: versions, signatures, the hand-over to the installer,
// and the feeds it must refuse. Also the pure rules of the feed: versions and signatures.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/updates/appcast.h"
#include "app/updates/appcast_updater.h"
#include "app/updates/quillion_updater.h"
#include "app/updates/update_setup.h"
#include "app/updates/tests/updates_test_support.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/common/tests/test_paths.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::SigningKey;

// Replaces whatever the file held before. The stream is a temporary that closes at the end of the
// statement, so the bytes are on disk before the caller starts a server or a tool that reads them.
// The folder must already exist.
void writeFile(const fs::path& file, const QByteArray& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.constData(), bytes.size());
}

TEST(AppcastRules, VersionsCompareByTheirNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The parts compare as numbers, so "1.10" beats "1.9" although as text it would sort first.
    // Letters mark a release before the plain one: "1.0b1" is older than "1.0", and "1.0b" is
    // older than "1.0.1".
    const Case cases[] = {{"1.10", "1.9", 1},  {"2.0", "2.0", 0},   {"2.0", "2.0.1", -1},
                          {"45", "46", -1},     {"1.0", "1.0b1", 1}, {"1.0b2", "1.0b1", 1},
                          {"1.0.1", "1.0b", 1}, {"3", "2.9.9", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.order)
            << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result. Both checks compare for equality, so
        // compareVersions has to return exactly -1, 0 or 1, not just a value of the right sign.
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.order)
            << c.b << " vs " << c.a;
    }
}

// Wraps the items in the smallest RSS document the tests need. The tw prefix declared here is the
// one item() writes, and the items go in as they are, without escaping.
QByteArray appcast(const QString& items) {
    return (QStringLiteral("<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:tw=\"urn:tidewick:updates\">"
                           "<channel><title>Tidewick</title>") +
            items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

QString item(const QString& version, const QString& display, const QString& url, qint64 length,
             const QString& signature) {
    // The five texts are filled in by one arg() call, which replaces all markers in a single pass,
    // so a percent sign inside the URL or the signature is not taken for a marker. That overload
    // takes only strings, hence QString::number for the length.
    return QStringLiteral("<item><title>Version %2</title><tw:version>%1</tw:version>"
                          "<tw:shortVersionString>%2</tw:shortVersionString>"
                          "<enclosure url=\"%3\" length=\"%4\" type=\"application/vnd.debian.binary-package\" "
                          "tw:signature=\"%5\"/></item>")
        .arg(version, display, url, QString::number(length), signature);
}

TEST(AppcastRules, FeedItemsAndTheNewestUpdate) {
    // Sixty-four bytes made without any key. The items that carry them are still kept below, which
    // shows that parsing looks at the signature's form only and that verification comes later,
    // with the package.
    const QString sig = QString(QByteArray(64, 's').toBase64());
    // Version 47 stands between 45 and 46, so neither the first nor the last item of the feed is
    // the right answer for the newest update.
    const auto parsed = parseAppcast(appcast(
        item("45", "1.0", "https://h.example/a.deb", 10, sig) +
        item("47", "1.2", "https://h.example/c.deb", 30, sig) +
        item("48", "1.3", "http://h.example/plain.deb", 30, sig) +  // not https: left out
        item("49", "1.4", "https://h.example/e.deb", 30, "") +      // unsigned: left out
        item("46", "1.1", "https://h.example/b.deb", 20, sig)));
    const auto* items = std::get_if<std::vector<UpdateItem>>(&parsed);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 3u);
    // Index 1 is version 47, since the kept items stay in feed order: 45, 47, 46. The parser does
    // not sort them.
    EXPECT_EQ((*items)[1].displayVersion, QStringLiteral("1.2"));
    EXPECT_EQ((*items)[1].downloadURL, QUrl(QStringLiteral("https://h.example/c.deb")));
    EXPECT_EQ((*items)[1].length, 30);
    // From build 45, both 46 and 47 are newer and 47 wins. From build 47 nothing is strictly
    // newer, so the result is empty rather than the equal version.
    EXPECT_EQ(newestUpdate(*items, QStringLiteral("45"))->version, QStringLiteral("47"));
    EXPECT_EQ(newestUpdate(*items, QStringLiteral("47")), std::nullopt);

    // In turn: no XML at all, XML that is cut off, well-formed XML that is not a feed, and no
    // bytes. Each must give an AppcastError, not an empty list, which would read as "no updates".
    for (const char* bad : {"{\"not\": \"xml\"}", "<rss><channel><item>", "<html><body/></html>", ""}) {
        const auto refused = parseAppcast(QByteArray(bad));
        EXPECT_TRUE(std::holds_alternative<AppcastError>(refused)) << bad;
    }
}

TEST(AppcastRules, SignaturesVerifyOnlyWithTheirKeyAndTheirBytes) {
    SigningKey key;
    SigningKey other;
    const QByteArray package("package bytes");
    const QString signature = key.sign(package);
    EXPECT_TRUE(verifyUpdateSignature(key.publicKey(), package, signature));
    EXPECT_FALSE(verifyUpdateSignature(other.publicKey(), package, signature));
    // The copy shares its bytes with the package until the write through altered[0] detaches it,
    // so the package itself stays as it was signed.
    QByteArray altered = package;
    altered[0] = 'P';
    EXPECT_FALSE(verifyUpdateSignature(key.publicKey(), altered, signature));
    EXPECT_FALSE(verifyUpdateSignature(key.publicKey(), package, QStringLiteral("not base64")));
    EXPECT_FALSE(verifyUpdateSignature(QByteArray(32, '\0'), package, signature));
    // The all-zero key is a point of small order: under it the all-zero signature passes the
    // curve's check for about one message in four, this one among them. Only the refusal of
    // the placeholder key stops it.
    const QString zeros = QString::fromLatin1(QByteArray(64, '\0').toBase64());
    EXPECT_FALSE(verifyUpdateSignature(QByteArray(32, '\0'), QByteArray("package bytes 0"), zeros));
}

// A certificate for 127.0.0.1 made for one test.
struct TestCertificate {
    // Runs openssl to make a self-signed certificate and its unencrypted key in the folder, which
    // must exist. The address is given as a subjectAltName of type IP because clients match an IP
    // host against that entry. The name keeps the files of two certificates in one folder apart.
    explicit TestCertificate(const fs::path& folder, const std::string& name) {
        cert = folder / (name + "-cert.pem");
        key = folder / (name + "-key.pem");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                       QString::fromStdString(key.string()), QStringLiteral("-out"),
                       QString::fromStdString(cert.string())});
        openssl.waitForFinished(60000);
        // The exit code means nothing if openssl could not be started, so the certificate file
        // must exist as well.
        made = openssl.exitCode() == 0 && fs::exists(cert);
    }
    fs::path cert;
    fs::path key;
    bool made = false;
};

// The feed server: serves `folder` over HTTPS (or plain HTTP without a certificate).
class FeedServer {
public:
    // Starts the Python server and blocks until it prints its first line, which is the port it
    // listens on. Without a certificate both file arguments are "-". If the script does not start
    // or stays silent for 30 seconds, port_ remains 0, and SetUp() checks for that.
    FeedServer(const fs::path& folder, const TestCertificate* certificate) {
        process_.setProgram(QStringLiteral("python3"));
        process_.setArguments(
            {QString::fromStdString(tidewick::testing::sourceDir() + "/" TIDEWICK_TEST_FOLDER "/feed_server.py"),
             QString::fromStdString(folder.string()),
             certificate ? QString::fromStdString(certificate->cert.string()) : QStringLiteral("-"),
             certificate ? QString::fromStdString(certificate->key.string()) : QStringLiteral("-")});
        process_.start();
        if (process_.waitForStarted(30000) && process_.waitForReadyRead(30000))
            port_ = process_.readLine().trimmed().toInt();
    }
    ~FeedServer() {
        // Closing the script's standard input comes first and gives it ten seconds to end by
        // itself. Only then is it killed, and the last wait collects the killed process before the
        // QProcess goes away.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(10000);
    }
    int port() const { return port_; }
    // Each arg() fills the lowest marker left, so scheme, port and path must be given in this
    // order. The path comes without a leading slash, since the pattern already has one.
    QString url(const QString& scheme, const QString& path) const {
        return QStringLiteral("%1://127.0.0.1:%2/%3").arg(scheme).arg(port_).arg(path);
    }
    // The paths asked for so far.
    QStringList requests() {
        // Reading drains the process's output, so it is added to log_ and the whole log is parsed
        // again at each call. A line that arrived in two pieces is thus complete the next time.
        // The port line was already taken by the constructor.
        log_ += QString::fromUtf8(process_.readAllStandardOutput());
        QStringList out;
        for (const auto& line : log_.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.startsWith(QStringLiteral("GET ")))
                out << line.mid(4);
        return out;
    }

private:
    QProcess process_;
    int port_ = 0;
    QString log_;
};

// Keeps the paths it is given and starts nothing. The fixture shares one instance with the
// framework through AppcastUpdaterOptions, so a test can see whether a package got as far as the
// installer.
struct RecordingInstaller final : UpdateInstaller {
    void install(const fs::path& package) override { handed.push_back(package); }
    std::vector<fs::path> handed;
};

// Joins a real updater to a local HTTPS server over a scratch folder. A test first writes the feed
// with serveFeed(), then sets feedURL, then calls start(), because start() reads feedURL and
// checkTimeout at that moment. To run several cases it calls renew() before each start(). Packages
// and feeds are plain files in the site folder, so they can be replaced while the server runs.
class AppcastLive : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificate is made when the fixture is constructed, before SetUp() runs. A machine
        // without a usable openssl skips these tests instead of failing them.
        if (!certificate.made)
            GTEST_SKIP() << "openssl could not make a certificate";
        fs::create_directories(site);
        server = std::make_unique<FeedServer>(site, &certificate);
        // A fatal failure in SetUp() keeps the test's body from running, so the tests can rely on
        // a listening server and a built package.
        ASSERT_GT(server->port(), 0);
        package = makePackage(QStringLiteral("2.0"), 4000);
        ASSERT_FALSE(package.isEmpty()) << "dpkg-deb could not build a package";
    }

    // A Debian package of `version` carrying `payload` bytes, served as the one the feed
    // names; its bytes, or nothing when it could not be built.
    QByteArray makePackage(const QString& version, qint64 payload) {
        const auto tree = work.path() / ("tree-" + version.toStdString());
        // Two builds of the same version use the same tree, so what an earlier one left behind is
        // removed first.
        fs::remove_all(tree);
        fs::create_directories(tree / "DEBIAN");
        fs::create_directories(tree / "usr/share/tidewick");
        // This is the version the package states about itself. It is independent of what
        // packageItem() puts into the feed, which lets a test make the two disagree.
        writeFile(tree / "DEBIAN/control",
                  ("Package: tidewick\nVersion: " + version +
                   "\nArchitecture: all\nMaintainer: Tests <tests@localhost>\n"
                   "Description: a package for the updater's tests\n")
                      .toUtf8());
        writeFile(tree / "usr/share/tidewick/payload.bin", QByteArray(payload, 'p'));
        // The file name is fixed whatever the version, because packageItem() links to this name.
        // Each build therefore replaces the package served before it.
        const auto built = site / "tidewick_2.0_amd64.deb";
        QProcess dpkg;
        // With -Znone the payload is stored uncompressed. A run of one repeated byte would
        // otherwise shrink to almost nothing, and the large case would no longer be large. The
        // option --root-owner-group records root as the owner without the test running as root.
        dpkg.start(QStringLiteral("dpkg-deb"),
                   {QStringLiteral("--root-owner-group"), QStringLiteral("-Znone"), QStringLiteral("--build"),
                    QString::fromStdString(tree.string()), QString::fromStdString(built.string())});
        if (!dpkg.waitForFinished(120000) || dpkg.exitCode() != 0)
            return {};
        QFile file(QString::fromStdString(built.string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // An updater over the local feed, started, for a build numbered `running`.
    void start(const QString& running, bool regularPolicy = false) {
        // The log, the policy and the factory must be in place before updater->start() below,
        // which makes use of them.
        updater->log = std::make_shared<testing::RecordingLog>();
        updater->hasRegularActivationPolicy = [regularPolicy] { return regularPolicy; };
        // Builds the real AppcastUpdater with the test's key, certificate, folders and installer
        // in place of the application's.
        updater->frameworkFactory = [this, running](UpdaterDelegate& feed, UserDriverDelegate& reminders) {
            AppcastUpdaterOptions options;
            options.publicKey = key.publicKey();
            options.runningVersion = running;
            options.runningPackageVersion = QStringLiteral("1.0");
            options.checkTimeout = checkTimeout;
            // Trusts the fixture's own certificate; the server made with another one in the
            // refusal test fails on exactly this point.
            options.fetch.trustedCertificates = trusted;
            options.fetch.stepTimeout = std::chrono::seconds(10);
            options.defaults = &defaults;
            options.downloadFolder = downloads;
            options.installer = installer;
            options.firstCheckDelay = std::chrono::hours(1);  // the tests run checks themselves
            auto made = std::make_unique<AppcastUpdater>(feed, reminders, std::move(options));
            // The plain pointer is taken before ownership moves to the updater. It lets tests
            // reach the driver and lastError(), and is valid only as long as that updater lives.
            framework = made.get();
            return std::unique_ptr<UpdateFramework>(std::move(made));
        };
        QJsonObject info;
        // Only the key goes into the dictionary here; the feed's address is passed as the separate
        // argument.
        info.insert(updatePublicKeyKey, key.publicKeyBase64());
        updater->start(feedURL, info);
        ASSERT_TRUE(updater->isRunning()) << updater->disabledReasonText().toStdString();
    }
    void serveFeed(const QString& items) { writeFile(site / "appcast.xml", appcast(items)); }
    // Describes the package currently held in the fixture, so makePackage() has to come first. A
    // negative length, the default, means the package's real size.
    QString packageItem(const QString& version, const QString& display, const QString& signature,
                        qint64 length = -1) {
        return item(version, display, server->url("https", "tidewick_2.0_amd64.deb"),
                    length < 0 ? package.size() : length, signature);
    }
    void renew() {
        // Cleared first because the assignment below destroys the old updater together with the
        // framework this points to. It is set again by the next start(), which must follow before
        // any test uses it.
        framework = nullptr;
        owned = std::make_unique<QuillionUpdater>(nullptr);
        updater = owned.get();
    }
    // The updater is idle when it can check again. qWaitFor runs the event loop, without which no
    // reply would be processed, and returns at once if the condition already holds, so call this
    // after the call that begins the check.
    bool waitUntilIdle() {
        return QTest::qWaitFor([this] { return updater->canCheckForUpdates(); }, 30000);
    }
    // Checks as the user does and installs what that offers, until the download has ended.
    ::testing::AssertionResult checkAndInstall() {
        updater->checkForUpdates();
        if (!waitUntilIdle())
            return ::testing::AssertionFailure() << "the check never ended";
        if (framework->driver().stateValue() != UpdateUserDriver::State::available)
            return ::testing::AssertionFailure() << "nothing was offered";
        // Success from here on means only that the download has ended. It may have ended in a
        // refusal, so the caller still has to look at the driver's state, handedOver or failed.
        framework->driver().install();
        if (!QTest::qWaitFor([this] { return !framework->driver().busy(); }, 120000))
            return ::testing::AssertionFailure() << "the download never ended";
        return ::testing::AssertionSuccess();
    }
    // Lists every entry, so partial files left behind would show up too. The iterator throws if
    // the folder is missing, and the fixture does not create it, so call this only after an
    // install was tried.
    std::vector<fs::path> downloaded() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(downloads))
            out.push_back(entry.path());
        return out;
    }

    // Declared first because the paths, the certificate and the defaults below are initialised
    // from it. Members are destroyed in reverse order, so the folder outlives everything that uses
    // it.
    tidewick::testing::ScratchFolder work{"updates-live"};
    fs::path site = work.path() / "site";
    fs::path downloads = work.path() / "downloads";
    TestCertificate certificate{work.path(), "server"};
    std::optional<fs::path> trusted = certificate.cert;
    std::unique_ptr<FeedServer> server;
    QByteArray package;
    SigningKey key;
    UserDefaults defaults{work.path() / "defaults.json"};
    std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
    // Declared after defaults and the installer, so it is destroyed before them. The framework
    // inside it holds a plain pointer to defaults.
    std::unique_ptr<QuillionUpdater> owned = std::make_unique<QuillionUpdater>(nullptr);
    QuillionUpdater* updater = owned.get();
    AppcastUpdater* framework = nullptr;
    std::optional<QUrl> feedURL;
    // Copied into the options when the framework is made, so a change has an effect only on a
    // later start().
    std::chrono::milliseconds checkTimeout = std::chrono::minutes(2);
};

TEST_F(AppcastLive, ANewerVersionFromAScheduledCheckWaitsAsPendingWithItsTitle) {
    serveFeed(packageItem("46", "2.0", key.sign(package)));
    feedURL = QUrl(server->url("https", "appcast.xml"));
    // Uses the default policy, an application living only in the tray. That is the case in which a
    // found update is left to the application as a pending version.
    start("45");
    EXPECT_TRUE(framework->scheduled());
    framework->checkInBackground();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(framework->lastError(), QString());
    EXPECT_EQ(updater->pendingUpdateVersion(), QStringLiteral("2.0"));
    EXPECT_EQ(updater->updateMenuTitle(), QStringLiteral("Update Available (2.0)\u2026"));
    EXPECT_TRUE(updater->lastUpdateCheckDate().has_value());
    // Nothing shows before the user asks; then the framework's window offers it.
    EXPECT_EQ(framework->driver().stateValue(), UpdateUserDriver::State::idle);
    updater->checkForUpdates();
    // There is no wait before this check: the update already found is shown at once. The single
    // request expected at the end confirms that the feed was not fetched a second time.
    EXPECT_EQ(framework->driver().stateValue(), UpdateUserDriver::State::available);
    EXPECT_EQ(updater->pendingUpdateVersion(), std::nullopt);
    EXPECT_EQ(server->requests(), QStringList{QStringLiteral("/appcast.xml")});
}

TEST_F(AppcastLive, EqualOrOlderVersionsAreNotOffered) {
    // Both items are correctly signed and served over https, so the version is the only reason
    // left not to offer them: 45 equals the running build and 44 is older.
    serveFeed(packageItem("45", "1.0", key.sign(package)) + packageItem("44", "0.9", key.sign(package)));
    feedURL = QUrl(server->url("https", "appcast.xml"));
    start("45");
    framework->checkInBackground();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(updater->pendingUpdateVersion(), std::nullopt);
    // A check the user asks for says so.
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(framework->driver().stateValue(), UpdateUserDriver::State::upToDate);
    EXPECT_EQ(framework->driver().title(), QStringLiteral("You're up to date!"));
}

// Small, and larger than any answer the kit reads into memory: streamed to its file and
// verified there.
TEST_F(AppcastLive, AVerifiedPackageIsHandedToTheInstallerNeverRun) {
    // The sizes are 4,000 bytes and 34 times 1,048,576, which is 35,651,584 bytes.
    for (const qint64 payload : {qint64{4000}, qint64{34} << 20}) {
        package = makePackage(QStringLiteral("2.0"), payload);
        ASSERT_GT(package.size(), payload);
        serveFeed(packageItem("46", "2.0", key.sign(package)));
        feedURL = QUrl(server->url("https", "appcast.xml"));
        renew();
        // The installer is shared by both rounds while the updater is new in each, so the first
        // round's path must go or the count of one below would fail.
        installer->handed.clear();
        start("45", true);
        ASSERT_TRUE(checkAndInstall()) << payload;
        ASSERT_EQ(framework->driver().stateValue(), UpdateUserDriver::State::handedOver)
            << framework->driver().message().toStdString();
        ASSERT_EQ(installer->handed.size(), 1u);
        const fs::path handed = installer->handed[0];
        EXPECT_EQ(handed, downloads / "tidewick_2.0_amd64.deb");
        QFile saved(QString::fromStdString(handed.string()));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two packages of many
        // megabytes.
        EXPECT_TRUE(saved.readAll() == package) << payload;
        // Readable by this user only, and not executable by anyone; no partial file beside it.
        EXPECT_EQ(fs::status(handed).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(downloaded(), std::vector<fs::path>{handed});
    }
}

// The signature vouches for the package, not for what the feed says of it: a genuinely signed
// package whose own version is not the one offered, or not newer than this build, is refused.
TEST_F(AppcastLive, APackageWhoseOwnVersionIsNotTheOfferedNewerOneIsRefused) {
    struct Case {
        const char* name;
        QString packageVersion;
        QString offered;
    };
    // This build's package is 1.0.
    const Case cases[] = {{"an old package offered as 9.9.9", QStringLiteral("1.0"), QStringLiteral("9.9.9")},
                          {"another version than offered", QStringLiteral("2.0"), QStringLiteral("2.1")},
                          {"an old package under its own version", QStringLiteral("0.9"), QStringLiteral("0.9")},
                          {"this build's own version", QStringLiteral("1.0"), QStringLiteral("1.0")}};
    for (const auto& c : cases) {
        package = makePackage(c.packageVersion, 4000);
        ASSERT_FALSE(package.isEmpty()) << c.name;
        // The feed's build number 99 is above the running 45 in every case, so the update is
        // offered and downloaded. The refusal can then come only from the version inside the
        // package.
        serveFeed(packageItem("99", c.offered, key.sign(package)));
        feedURL = QUrl(server->url("https", "appcast.xml"));
        renew();
        start("45", true);
        ASSERT_TRUE(checkAndInstall()) << c.name;
        EXPECT_EQ(framework->driver().stateValue(), UpdateUserDriver::State::failed) << c.name;
        EXPECT_TRUE(framework->driver().message().startsWith(QStringLiteral("The update's version")))
            << c.name << ": " << framework->driver().message().toStdString();
        EXPECT_TRUE(installer->handed.empty()) << c.name;
        EXPECT_TRUE(downloaded().empty()) << c.name;
    }
}

TEST_F(AppcastLive, BadlySignedDownloadsAreRefusedAndDeleted) {
    SigningKey stranger;
    QByteArray altered = package;
    // Changes the copy only. The server goes on serving the original, so a genuine signature by
    // the right key over the altered bytes does not fit what is downloaded.
    altered[altered.size() - 1] = 'X';
    struct Case {
        const char* name;
        QString signature;
    };
    const Case cases[] = {{"another key", stranger.sign(package)},
                          {"other bytes", key.sign(altered)},
                          {"not a signature", QString(QByteArray(64, 'z').toBase64())}};
    for (const auto& c : cases) {
        // All three signatures have a form the feed parser accepts, so the update is offered and
        // the refusal happens after the download, where the file has to be deleted.
        serveFeed(packageItem("46", "2.0", c.signature));
        feedURL = QUrl(server->url("https", "appcast.xml"));
        // Each case on a fresh updater, started the same way.
        renew();
        start("45", true);
        ASSERT_TRUE(checkAndInstall()) << c.name;
        EXPECT_EQ(framework->driver().stateValue(), UpdateUserDriver::State::failed) << c.name;
        EXPECT_EQ(framework->driver().message(),
                  QStringLiteral("The update is improperly signed and could not be verified. "
                                 "It was deleted and nothing was installed."))
            << c.name;
        EXPECT_TRUE(installer->handed.empty()) << c.name;
        EXPECT_TRUE(downloaded().empty()) << c.name;
    }
}

TEST_F(AppcastLive, FeedsThatAreNotXMLOrNotTrustedOrTooSlowAreRefused) {
    writeFile(site / "feed.json", "{\"version\": \"46\"}");
    // A listener that takes the connection and never answers.
    QTcpServer silent;
    // The system completes the connection for a listening socket on its own, so the client
    // connects and sends but gets no reply.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // A second server whose certificate the updater does not trust.
    TestCertificate stranger(work.path(), "stranger");
    ASSERT_TRUE(stranger.made);
    // Serves the same folder as the trusted server, so the feed itself is good and the certificate
    // is the only difference.
    FeedServer untrusted(site, &stranger);
    serveFeed(packageItem("46", "2.0", key.sign(package)));
    struct Case {
        const char* name;
        QString url;
        QString error;
    };
    const Case cases[] = {
        {"not xml", server->url("https", "feed.json"), QStringLiteral("The update feed is not valid XML.")},
        {"missing", server->url("https", "nothing.xml"),
         QStringLiteral("The update server answered with status 404.")},
        {"untrusted certificate", untrusted.url("https", "appcast.xml"),
         QStringLiteral("The update server's identity could not be verified")},
        {"times out", QStringLiteral("https://127.0.0.1:%1/appcast.xml").arg(silent.serverPort()),
         QStringLiteral("The update server did not answer in time.")},
        // Every read well within the step's limit, the whole never: the check's own limit ends it.
        {"drips", server->url("https", "drip"), QStringLiteral("The update server did not answer in time.")},
    };
    // Shorter than the ten seconds start() allows for a single step, so the whole check's limit is
    // what ends the silent and the dripping server. It must be set before start() copies it.
    checkTimeout = std::chrono::seconds(3);
    for (const auto& c : cases) {
        renew();
        feedURL = QUrl(c.url);
        start("45");
        framework->checkInBackground();
        ASSERT_TRUE(waitUntilIdle()) << c.name;
        // Compares only the beginning, since a message may go on with details, as the one for the
        // untrusted certificate can.
        EXPECT_TRUE(framework->lastError().startsWith(c.error))
            << c.name << ": " << framework->lastError().toStdString();
        EXPECT_EQ(updater->pendingUpdateVersion(), std::nullopt) << c.name;
    }
}

TEST_F(AppcastLive, ThePlainHTTPFeedAndAMissingKeyAreRefusedWithoutAnyConnection) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    // Counts every connection that reaches the port, even one that would fail later in the TLS
    // handshake, so zero means that nothing was tried at all.
    QObject::connect(&listener, &QTcpServer::newConnection, [&connections] { ++connections; });
    const QString plain = QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(listener.serverPort());
    const QString secure = QStringLiteral("https://127.0.0.1:%1/appcast.xml").arg(listener.serverPort());
    int frameworksMade = 0;
    struct Case {
        QString feed;
        bool withKey;
        QString reason;
    };
    // Each case breaks one condition and keeps the other: a plain address with a key, then a
    // secure address without one. The reason expected therefore names exactly the condition that
    // failed.
    const Case cases[] = {
        {plain, true, QStringLiteral("Feed URL must be https: ") + plain},
        {secure, false, QStringLiteral("No TidewickUpdatePublicKey in Info.plist.")},
    };
    for (const auto& c : cases) {
        QuillionUpdater disabled{nullptr};
        disabled.log = std::make_shared<testing::RecordingLog>();
        // Counts the call and makes nothing. The count must stay 0, because the setup is to be
        // refused before any framework is asked for.
        disabled.frameworkFactory = [&frameworksMade](UpdaterDelegate&, UserDriverDelegate&) {
            ++frameworksMade;
            return std::unique_ptr<UpdateFramework>();
        };
        QJsonObject info;
        info.insert(updateFeedKey, c.feed);
        if (c.withKey)
            info.insert(updatePublicKeyKey, key.publicKeyBase64());
        // With no address passed as an argument, the feed comes from the dictionary entry inserted
        // above.
        disabled.start(std::nullopt, info);
        EXPECT_EQ(disabled.disabledReason(), c.reason);
        // A disabled updater must take both calls without acting on them. The wait then runs the
        // event loop for 300 milliseconds, so that a connection started by either would be noticed
        // by the listener.
        disabled.checkForUpdates();
        disabled.setAutomaticChecksEnabled(true);
        QTest::qWait(300);
    }
    EXPECT_EQ(frameworksMade, 0);
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(listener.hasPendingConnections());
}

}  // namespace
}  // namespace tidewick::app
