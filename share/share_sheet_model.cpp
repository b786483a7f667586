/*
 * Takes the sheet from its first reading of the devices to a written request. start() reads the
 * device lists and queues loadItems(), which settles the phase; send() then stages, submits and
 * notifies, in that order. Meanwhile refresh() runs on a timer and updateRows() passes its lists
 * to the row model that the view reads. One request id, made in the constructor, serves every try.
 * A successful send() and cancel() both set finished_, after which neither acts again.
 */
#include "share/share_sheet_model.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "kit/foundations/paths.h"

namespace tidewick::app {

namespace fs = std::filesystem;

// The list is flat: a valid parent is itself a row and has no children, so it gets 0.
int ShareDeviceRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ShareDeviceRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case FingerprintRole:
            return QString::fromStdString(row.device.fingerprint);
        case Qt::DisplayRole:
        case AliasRole:
            return QString::fromStdString(row.device.alias);
        case SubtitleRole:
            return QString::fromStdString(row.device.subtitle());
        case SymbolNameRole:
            return QString::fromStdString(row.device.symbolName());
        case IsNearbyRole:
            return row.device.isNearby;
        case IsTrustedRole:
            return row.device.isTrusted;
        case SectionRole:
            return row.section;
        default:
            return {};
    }
}

QHash<int, QByteArray> ShareDeviceRows::roleNames() const {
    return {{FingerprintRole, "fingerprint"}, {AliasRole, "alias"},
            {SubtitleRole, "subtitle"},       {SymbolNameRole, "symbolName"},
            {IsNearbyRole, "isNearby"},       {IsTrustedRole, "isTrusted"},
            {SectionRole, "section"}};
}

int ShareDeviceRows::rowOf(const QString& fingerprint) const {
    const auto wanted = fingerprint.toStdString();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].device.fingerprint == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

QString ShareDeviceRows::fingerprintAt(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    return QString::fromStdString(rows_[static_cast<std::size_t>(row)].device.fingerprint);
}

void ShareDeviceRows::setRows(std::vector<Row> rows) {
    // A reset makes attached views rebuild, so equal rows must not cause one.
    if (rows == rows_)
        return;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

HandoffRequest::Source shareSourceForIdentifier(const std::optional<std::string>& identifier) {
    // The presence test must come first, since the value is read through the optional. No
    // identifier, or "quickaction" without the dot, gives shareExtension.
    return identifier && identifier->ends_with(".quickaction")
               ? HandoffRequest::Source::quickAction
               : HandoffRequest::Source::shareExtension;
}

ShareSheetModel::ShareSheetModel(std::vector<ShareAttachment> attachments,
                                 HandoffRequest::Source source, Host host, QObject* parent)
    : QObject(parent),
      attachments_(std::move(attachments)),
      source_(source),
      host_(std::move(host)),
      requestID_(Uuid::random()) {
    // The container is asked for only here. Without one, inbox_ stays empty for the model's whole
    // life and start() ends in the unavailable phase.
    if (host_.container) {
        if (auto container = host_.container())
            inbox_.emplace(*container);
    }
    refreshTimer_.setInterval(refreshInterval);
    connect(&refreshTimer_, &QTimer::timeout, this, &ShareSheetModel::refresh);
}

ShareSheetModel::~ShareSheetModel() = default;

QString ShareSheetModel::phaseName() const {
    switch (phase_) {
        case Phase::loading:
            return QStringLiteral("loading");
        case Phase::ready:
            return QStringLiteral("ready");
        case Phase::nothingToSend:
            return QStringLiteral("nothingToSend");
        case Phase::unavailable:
            return QStringLiteral("unavailable");
    }
    return {};
}

void ShareSheetModel::start() {
    if (!inbox_) {
        phase_ = Phase::unavailable;
        emit changed();
        return;
    }
    // Reading first lets the sheet show the last snapshot at once; later ticks pick up what
    // discovery changes.
    refresh();
    if (host_.post)
        host_.post(TidewickSignals::wantsDiscovery());
    refreshTimer_.start();
    // Loading waits for the event loop, so start() returns first. A later start() does not load
    // the items twice, because loadStarted_ is set by then.
    if (!loadStarted_)
        QTimer::singleShot(0, this, &ShareSheetModel::loadItems);
}

void ShareSheetModel::stop() {
    refreshTimer_.stop();
}

void ShareSheetModel::refresh() {
    if (!inbox_)
        return;
    bool touched = false;
    const bool running = host_.applicationRunning && host_.applicationRunning();
    if (running != appRunning_) {
        appRunning_ = running;
        touched = true;
    }
    // Replaces a list only when it differs, so a tick that finds nothing new emits no signal.
    auto assign = [&](std::vector<DeviceSnapshot::Device>& field,
                      std::vector<DeviceSnapshot::Device> value) {
        if (field != value) {
            field = std::move(value);
            touched = true;
        }
    };
    // appRunning_ must be current before this, because displayDevices() takes it. A snapshot that
    // cannot be read empties both lists, so no old devices stay on show.
    if (const auto snapshot = DeviceSnapshot::read(inbox_->snapshotURL())) {
        auto display = snapshot->displayDevices(appRunning_);
        assign(nearby_, std::move(display.nearby));
        assign(remembered_, std::move(display.remembered));
    } else {
        assign(nearby_, {});
        assign(remembered_, {});
    }
    if (touched) {
        updateRows();
        emit changed();
    }
}

void ShareSheetModel::updateRows() {
    std::vector<ShareDeviceRows::Row> rows;
    for (const auto& device : nearby_)
        rows.push_back({device, tr("Nearby")});
    // This title follows appRunning_, so the rows can change although both lists stay the same.
    const auto second = appRunning_ ? tr("Not Seen Right Now") : tr("Recent");
    for (const auto& device : remembered_)
        rows.push_back({device, second});
    rows_.setRows(std::move(rows));
}

void ShareSheetModel::loadItems() {
    // The phase test also keeps loading from turning an unavailable sheet into a ready one.
    if (loadStarted_ || phase_ != Phase::loading)
        return;
    loadStarted_ = true;
    std::vector<std::string> files;
    std::vector<std::string> texts;
    for (const auto& attachment : attachments_) {
        auto result = loadAttachment(attachment, host_.workingFolder);
        if (!result.loaded) {
            skipped_.push_back(std::move(result.skipped));
            continue;
        }
        auto& list = result.loaded->kind == ShareLoaded::Kind::file ? files : texts;
        list.push_back(std::move(result.loaded->value));
    }
    fileURLs_ = std::move(files);
    text_.reset();
    // Puts one line break between texts, so "a", "b" and "c" become three lines with none at the
    // end. With no texts text_ stays unset, which the phase below relies on.
    for (const auto& text : texts)
        text_ = text_ ? *text_ + "\n" + text : text;
    phase_ = !fileURLs_.empty() || text_ ? Phase::ready : Phase::nothingToSend;
    emit changed();
}

std::string ShareSheetModel::summary() const {
    return shareSummary(fileURLs_, text_);
}

std::optional<std::string> ShareSheetModel::stage(const std::string& path,
                                                  std::set<std::string>& names) {
    // canonical() and copy() throw, for example when the path has vanished, and send() gets an
    // empty result to report. The name comes from the path as given: a link a.jpg to img001.jpg is
    // staged as a.jpg, if that name is free.
    try {
        const auto folder = inbox_->makeStagingFolder(requestID_);
        const auto name = HandoffPlanner::uniqueName(fs::path(path).filename().string(), names);
        // The item itself when it was given through a link; links inside a folder stay links.
        fs::copy(fs::canonical(path), folder / name,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        names.insert(name);
        return (folder / name).string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Works through copying, submitting and notifying in one call. A failure at any of these steps
// goes through fail(), which clears isSending_ so that the next try passes the guard below; on
// success isSending_ stays set.
void ShareSheetModel::send(const DeviceSnapshot::Device& device) {
    // A cancelled sheet sends nothing, whatever still reaches it.
    if (isSending_ || phase_ != Phase::ready || !inbox_ || finished_)
        return;
    isSending_ = true;
    problem_.clear();
    emit changed();

    // The closing slash limits the prefix test to this folder's contents. Without it, a sibling
    // folder whose name merely begins with this id would match too.
    const auto staging = inbox_->stagingFolder(requestID_).string() + "/";
    // Nothing half-staged: one item that cannot be copied stops the request, and the copies made
    // for it go again, so the user can try once more from a clean folder.
    const auto fail = [&](const QString& problem) {
        inbox_->removeFiles(requestID_);
        isSending_ = false;
        problem_ = problem;
        emit changed();
    };
    std::vector<std::string> paths;
    paths.reserve(fileURLs_.size());
    // The names in the staging folder, read once: thousands of items stay quick.
    std::set<std::string> names;
    // With an error code, a staging folder that does not exist yet ends the loop at once instead
    // of throwing, and names starts empty.
    std::error_code error;
    for (fs::directory_iterator it(inbox_->stagingFolder(requestID_), error), end;
         !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    for (const auto& path : fileURLs_) {
        if (path.starts_with(staging) ||
            !HandoffPlanner::needsCopy(path, host_.homeDirectory.string(),
                                       host_.temporaryDirectory.string(),
                                       host_.runtimeDirectory.string())) {
            paths.push_back(path);
            continue;
        }
        auto copy = stage(path, names);
        if (!copy) {
            fail(tr("Couldn\u2019t copy \u201c%1\u201d.")
                     .arg(QString::fromStdString(fs::path(path).filename().string())));
            return;
        }
        paths.push_back(std::move(*copy));
    }

    HandoffRequest request;
    request.id = requestID_;
    request.createdAt = host_.now ? host_.now() : wallClockNow();
    request.source = source_;
    request.deviceFingerprint = device.fingerprint;
    request.deviceAlias = device.alias;
    request.paths = std::move(paths);
    // A text goes along only when there are no paths; beside files it is left out.
    if (request.paths.empty())
        request.text = text_;
    // The request is written before the application is signalled or started, so that it is already
    // there when the application looks.
    try {
        inbox_->submit(request);
    } catch (const std::exception&) {
        fail(tr("Couldn\u2019t hand the items to Tidewick. Try again."));
        return;
    }
    if (!notifyApplication()) {
        // Nobody would read the request: it goes, and the sheet stays for another try.
        std::error_code ignored;
        // The error code keeps a failed removal from throwing out of send(), so fail() still runs.
        fs::remove(inbox_->requestsDirectory() / (requestID_.toString() + ".json"), ignored);
        fail(couldNotStart());
        return;
    }
    // Set before the callback: if onFinish leads to the window closing, cancel() returns early and
    // the staged copies stay for the application.
    finished_ = true;
    emit changed();
    if (onFinish)
        onFinish(true);
}

// Searches the lists as they are now, so a device that a refresh has dropped since it was shown
// finds no match.
void ShareSheetModel::sendTo(const QString& fingerprint) {
    const auto wanted = fingerprint.toStdString();
    for (const auto* list : {&nearby_, &remembered_}) {
        const auto found = std::find_if(list->begin(), list->end(), [&](const auto& device) {
            return device.fingerprint == wanted;
        });
        if (found != list->end()) {
            // A copy: the send may change the lists it came from.
            const auto device = *found;
            send(device);
            return;
        }
    }
}

QString ShareSheetModel::couldNotStart() {
    return tr(
        "Tidewick couldn\u2019t be started. Open it from the application launcher, then try "
        "again.");
}

bool ShareSheetModel::notifyApplication() {
    // This is what the last refresh() saw, not a new question to the host. It decides between
    // signalling and launching; with no launcher set, the launch counts as failed.
    if (appRunning_) {
        if (host_.post)
            host_.post(TidewickSignals::handoffQueued());
        return true;
    }
    // "--autostart" is the application's start without its window (as at log-in).
    return host_.launchApplication && host_.launchApplication({"--autostart"});
}

void ShareSheetModel::openApplication(bool inBackground) {
    if (!host_.launchApplication)
        return;
    if (host_.launchApplication(inBackground ? std::vector<std::string>{"--autostart"}
                                             : std::vector<std::string>{}))
        return;
    problem_ = couldNotStart();
    emit changed();
}

void ShareSheetModel::cancel() {
    if (finished_)
        return;
    // Set before onFinish runs, so that a window close caused by it does not cancel a second time.
    finished_ = true;
    if (inbox_)
        inbox_->removeFiles(requestID_);
    if (onFinish)
        onFinish(false);
}

}  // namespace tidewick::app
