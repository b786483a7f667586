/*
 * Presents the transfer history to QML as a flat list with sidebar, search, selection, preview and
 * row actions. A change to the history, filter or search leads to recompute, which hands a
 * snapshot to a worker; the result returns to the main thread, where apply replaces the sections
 * and rebuilds the row tables in one model reset. A generation number, raised by each recompute,
 * marks older results as stale. Actions take record ids, look them up in the sections now shown
 * and check the disk afresh before they touch files. Answers that arrive later, from workers,
 * alerts or the file chooser, first test that the model still exists.
 */
#include "app/history/history_window_model.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "app/core/app_model.h"
#include "app/mainwindow/diruziz_rules.h"
#include "kit/common/text.h"
#include "app/history/history_retention.h"
#include "kit/engine/outgoing_text.h"

namespace tidewick::app {

namespace fs = std::filesystem;

namespace {

QString windowText(const char* text) {
    return QCoreApplication::translate("HistoryWindow", text);
}

QString qstr(const std::string& text) { return QString::fromStdString(text); }

// The length is passed along because a string view need not end in a NUL.
QString qview(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString availabilityName(FileAvailability availability) {
    switch (availability) {
        case FileAvailability::present:
            return QStringLiteral("present");
        case FileAvailability::missing:
            return QStringLiteral("missing");
        case FileAvailability::inPhotos:
            return QStringLiteral("inPhotos");
        case FileAvailability::unknown:
            break;
    }
    return QStringLiteral("unknown");
}

// The error_code overload doesn't throw: a path that can't be examined counts as absent, as does a
// link whose target is gone.
bool fileExistsNow(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::path(path), error);
}

}  // namespace

bool searchIsBlank(const QString& search) {
    for (const QChar c : search) {
        // Line breaks count as spaces to Qt, so they are tested first: "  " is blank, while "\n"
        // is a search. A blank search runs without the typing pause and makes an empty list
        // "empty" instead of "noResults".
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || !c.isSpace())
            return false;
    }
    return true;
}

// Reads back what text() writes: "device:ab12" becomes the device "ab12". Both prefixes are 7
// characters long, hence mid(7). An unknown filter or prefix gives no item.
std::optional<HistorySidebarItem> HistorySidebarItem::parse(const QString& text) {
    if (text.startsWith(QStringLiteral("filter:"))) {
        if (auto filter = fromRaw<HistoryFilter>(text.mid(7).toStdString()))
            return HistorySidebarItem{*filter, std::nullopt};
        return std::nullopt;
    }
    if (text.startsWith(QStringLiteral("device:")))
        return HistorySidebarItem{std::nullopt, text.mid(7).toStdString()};
    return std::nullopt;
}

QString HistorySidebarItem::text() const {
    if (device)
        return QStringLiteral("device:") + qstr(*device);
    return QStringLiteral("filter:") + qview(rawValue(filter.value_or(HistoryFilter::all)));
}

// Fills in the collaborators the caller left out, then computes the list for the first time. The
// defaults must be in place before recompute, which uses the clock, zone, query and timers. The
// history has no default and is dereferenced here, so the caller must supply it.
HistoryWindowModel::HistoryWindowModel(Options options, QObject* parent)
    : QAbstractListModel(parent), options_(std::move(options)), active_(options_.active) {
    if (!options_.timers)
        options_.timers = QtMainTimers::shared();
    if (!options_.thumbnails)
        options_.thumbnails = &ThumbnailCache::shared();
    if (!options_.timeZone)
        options_.timeZone = currentTimeZone;
    if (!options_.now)
        options_.now = wallClockNow;
    if (!options_.ask)
        options_.ask = askAlertLater;
    if (!options_.query)
        options_.query = [](const HistoryController::List& entries, HistoryFilter filter,
                            const std::optional<std::string>& device, const std::string& search,
                            const std::string& zone) {
            return HistoryQuery::sections(entries, filter, device, search, zone);
        };
    connect(options_.history, &HistoryController::entriesChanged, this,
            &HistoryWindowModel::recompute);
    connect(options_.history, &HistoryController::loadedChanged, this,
            &HistoryWindowModel::changed);
    connect(options_.history, &HistoryController::retentionChanged, this,
            &HistoryWindowModel::changed);
    // The model is optional: without it there are no peers to list and nothing can be sent again.
    if (options_.model)
        connect(options_.model, &AppModel::changed, this, &HistoryWindowModel::changed);
    recompute();
}

HistoryWindowModel::~HistoryWindowModel() {
    *alive_ = false;
    // Drops a search still waiting out its pause.
    if (cancelPause_)
        cancelPause_();
}

// MARK: Recomputing the sections

void HistoryWindowModel::recompute() {
    // Raised even while inactive, so a result still on its way from an older list is thrown away.
    // generation_ is compared on the main thread; latest_ carries the same number to the workers.
    const auto generation = ++generation_;
    latest_->store(generation);
    // Each keystroke restarts the pause, so only the last text of a quick burst is searched.
    if (cancelPause_) {
        cancelPause_();
        cancelPause_ = nullptr;
    }
    if (!active_) {
        // Nobody sees the list: every record would otherwise copy the whole history again.
        pending_ = false;
        // Remembered for setActive, which computes once when the window shows again, however many
        // records came meanwhile.
        outdated_ = true;
        return;
    }
    pending_ = true;
    // The snapshot stays as it is while held, so the worker can read it without a lock while the
    // history goes on changing.
    auto entries = options_.history->snapshot();
    auto sidebar = sidebar_.value_or(HistorySidebarItem{HistoryFilter::all, {}});
    auto search = search_.toStdString();
    QPointer<HistoryWindowModel> self(this);
    auto run = [self, generation, entries, sidebar, search] {
        // The model may have gone, or a newer request may have been made, during the pause.
        if (!self || self->generation_ != generation)
            return;
        self->cancelPause_ = nullptr;
        ++self->computations_;
        // Copied here on the main thread because the worker must not reach into the model, which
        // could be destroyed under it. The worker only passes self along.
        auto query = self->options_.query;
        auto zone = self->options_.timeZone();
        auto now = self->options_.now();
        auto latest = self->latest_;
        QThreadPool::globalInstance()->start([self, generation, entries, sidebar, search, query,
                                              zone, now, latest] {
            // A run overtaken by a newer one computes nothing and hands nothing back: while
            // records arrive quickly, stale copies of the whole history would otherwise queue
            // up behind one another.
            if (latest->load() != generation)
                return;
            Computed computed;
            // A chosen device replaces the filter. Otherwise the item holds a filter, as parse and
            // the fallback above make sure, so it can be dereferenced.
            computed.sections =
                query(*entries, sidebar.device ? HistoryFilter::all : *sidebar.filter,
                      sidebar.device, search, zone);
            // One title for each section, in the same order: data() finds the title by section
            // index.
            for (const auto& section : computed.sections)
                computed.dayTitles.push_back(historyDayTitle(section.day, now, zone));
            // Taken from the whole history and not from the sections found, so a search or filter
            // doesn't remove devices from the sidebar.
            computed.devices = HistoryQuery::devices(*entries);
            computed.zone = zone;
            // Checked again because the query may have taken long enough for a newer request to
            // arrive.
            if (latest->load() != generation)
                return;
            // Goes through the application object, so that self is tested on the main thread,
            // where the model is also destroyed. The generation is compared once more there, since
            // it may have moved while the call was queued.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, computed = std::move(computed)]() mutable {
                    if (self && self->generation_ == generation)
                        self->apply(std::move(computed));
                },
                Qt::QueuedConnection);
        });
    };
    if (searchIsBlank(search_))
        run();
    else
        cancelPause_ = options_.timers->after(searchPauseMilliseconds / 1000.0, run);
}

// Takes over a finished computation on the main thread. Sections, titles and row tables change
// between beginResetModel and endResetModel, so a view never reads rows that point into old
// sections; selection, anchor and sidebar are put right afterwards, before the signals go out.
void HistoryWindowModel::apply(Computed computed) {
    pending_ = false;
    outdated_ = false;
    beginResetModel();
    // The list shown until now is released on a worker: freeing 50,000 records takes a while.
    auto previous = std::make_shared<std::vector<HistoryDaySection>>(std::move(sections_));
    QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable { previous.reset(); });
    sections_ = std::move(computed.sections);
    // Compared before the move below, so the sidebar is rebuilt only when its devices really
    // differ.
    const bool devicesDiffer = devices_ != computed.devices;
    devices_ = std::move(computed.devices);
    dayTitles_ = std::move(computed.dayTitles);
    zone_ = std::move(computed.zone);
    rows_.clear();
    rowOf_.clear();
    std::size_t total = 0;
    for (const auto& section : sections_)
        total += section.entries.size();
    rows_.reserve(total);
    rowOf_.reserve(total);
    // Flattens the sections: with 2 entries in the first and 3 in the second, row 1 is {0, 1} and
    // row 2 is {1, 0}. The size before push_back is the new entry's row number.
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        for (std::size_t i = 0; i < sections_[s].entries.size(); ++i) {
            rowOf_.emplace(sections_[s].entries[i].id, static_cast<int>(rows_.size()));
            rows_.push_back({s, i});
        }
    }
    endResetModel();
    // Records the list no longer shows leave the selection, so an action can't reach a record the
    // user doesn't see. This needs the rebuilt rowOf_.
    std::erase_if(selection_, [&](const Uuid& id) { return !rowOf_.count(id); });
    // The anchor is a row number, which may now belong to another record.
    anchor_.reset();
    refreshSelectedFiles();
    // The last record of the chosen device has gone, so the sidebar returns to the full history.
    // The sections just applied were made for that device, hence the second computation.
    if (sidebar_ && sidebar_->device &&
        std::none_of(devices_.begin(), devices_.end(),
                     [&](const HistoryDevice& d) { return d.fingerprint == *sidebar_->device; })) {
        sidebar_ = HistorySidebarItem{HistoryFilter::all, {}};
        recompute();
    }
    if (devicesDiffer)
        emit devicesChanged();
    emit changed();
    emit sectionsApplied();
}

// MARK: The list

int HistoryWindowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// The pointer leads into sections_ and holds only until the next apply; code that waits for an
// answer must copy the entry first. Rows out of range, including the -1 of an invalid index, give
// null.
const HistoryEntry* HistoryWindowModel::entryAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return nullptr;
    const auto& at = rows_[static_cast<std::size_t>(row)];
    return &sections_[at.section].entries[at.index];
}

QVariant HistoryWindowModel::data(const QModelIndex& index, int role) const {
    const auto* entry = entryAt(index.row());
    if (!entry)
        return {};
    // An examination counts only for the version of the record it was made for. After a change the
    // hash differs, and the row reads "unknown" until it is examined again.
    auto examined = examined_.find(entry->id);
    const auto availability =
        examined != examined_.end() && examined->second.entryHash == std::hash<HistoryEntry>{}(*entry)
            ? examined->second.availability
            : FileAvailability::unknown;
    switch (role) {
        case EntryIdRole:
            return qstr(entry->id.toString());
        case TitleRole:
            return qstr(entry->title());
        case TitleHelpRole:
            return historyTitleHelp(*entry);
        case SubtitleRole:
            return historySubtitle(*entry, zone_);
        case TileSymbolRole:
            return historyTileSymbol(*entry);
        case DirectionSymbolRole:
            return entry->direction == TransferDirection::incoming ? QStringLiteral("arrow.down")
                                                                   : QStringLiteral("arrow.up");
        case RouteSymbolRole:
            return historyRouteSymbol(entry->route);
        case RouteLabelRole:
            return historyRouteLabel(entry->route);
        case StatusTextRole: {
            auto badge = historyStatusBadge(*entry);
            return badge ? badge->text : QString();
        }
        case StatusEmphasisedRole: {
            auto badge = historyStatusBadge(*entry);
            return badge && badge->emphasised;
        }
        case StatusHelpRole: {
            auto badge = historyStatusBadge(*entry);
            return badge ? badge->help : QString();
        }
        case AvailabilityRole:
            return availabilityName(availability);
        case ThumbnailRole:
            return examined != examined_.end() && availability == FileAvailability::present
                       ? examined->second.thumbnail
                       : QString();
        case AccessibleLabelRole:
            return historyAccessibilityLabel(*entry, availability);
        case SelectedRole:
            return selection_.count(entry->id) > 0;
        // Rows of one section share one title, which lets the view group them by it.
        case DayTitleRole:
            return dayTitles_[rows_[static_cast<std::size_t>(index.row())].section];
        default:
            return {};
    }
}

// QML delegates refer to these names, so renaming one means changing the delegates too.
QHash<int, QByteArray> HistoryWindowModel::roleNames() const {
    return {{EntryIdRole, "entryId"},
            {TitleRole, "title"},
            {TitleHelpRole, "titleHelp"},
            {SubtitleRole, "subtitle"},
            {TileSymbolRole, "tileSymbol"},
            {DirectionSymbolRole, "directionSymbol"},
            {RouteSymbolRole, "routeSymbol"},
            {RouteLabelRole, "routeLabel"},
            {StatusTextRole, "statusText"},
            {StatusEmphasisedRole, "statusEmphasised"},
            {StatusHelpRole, "statusHelp"},
            {AvailabilityRole, "availability"},
            {ThumbnailRole, "thumbnail"},
            {AccessibleLabelRole, "accessibleLabel"},
            {SelectedRole, "selected"},
            {DayTitleRole, "dayTitle"}};
}

// Does nothing for a record not in the list now, such as one filtered away while its files were
// being checked. No roles are named, so views read the whole row again.
void HistoryWindowModel::emitRowChanged(const Uuid& id) {
    auto at = rowOf_.find(id);
    if (at == rowOf_.end())
        return;
    const auto changedIndex = index(at->second);
    emit dataChanged(changedIndex, changedIndex);
}

// MARK: State

QString HistoryWindowModel::sidebarText() const { return sidebar_ ? sidebar_->text() : QString(); }

void HistoryWindowModel::setSidebarText(const QString& text) {
    // Text that can't be parsed leaves nothing chosen; recompute then shows the full history.
    auto chosen = HistorySidebarItem::parse(text);
    if (chosen == sidebar_)
        return;
    sidebar_ = chosen;
    emit changed();
    recompute();
}

void HistoryWindowModel::setSearch(const QString& text) {
    if (text == search_)
        return;
    search_ = text;
    emit changed();
    recompute();
}

void HistoryWindowModel::setActive(bool on) {
    if (on == active_)
        return;
    // Must be set before recompute, which computes nothing while inactive.
    active_ = on;
    if (active_ && outdated_)
        recompute();
    emit changed();
}

void HistoryWindowModel::followWindow(QWindow* window) {
    if (!window)
        return;
    // The signal reports only later changes, so the present visibility is passed on separately
    // below.
    connect(window, &QWindow::visibleChanged, this, &HistoryWindowModel::setActive);
    setActive(window->isVisible());
}

QString HistoryWindowModel::detail() const {
    // An outdated list counts as loading, so a window shown again doesn't present the old rows as
    // current. apply ends that state.
    if (!options_.history->isLoaded() || outdated_)
        return QStringLiteral("loading");
    if (sections_.empty())
        return searchIsBlank(search_) ? QStringLiteral("empty") : QStringLiteral("noResults");
    return QStringLiteral("list");
}

QVariantList HistoryWindowModel::filters() const {
    const std::pair<HistoryFilter, const char*> symbols[] = {
        {HistoryFilter::all, "clock"},
        {HistoryFilter::received, "arrow.down.circle"},
        {HistoryFilter::sent, "arrow.up.circle"},
        {HistoryFilter::text, "text.bubble"}};
    QVariantList items;
    // The key is in the form parse reads, so QML can hand it straight back to setSidebarText.
    for (const auto& [filter, symbol] : symbols)
        items.push_back(QVariantMap{
            {QStringLiteral("key"), HistorySidebarItem{filter, {}}.text()},
            {QStringLiteral("title"), windowText(std::string(title(filter)).c_str())},
            {QStringLiteral("symbol"), QString::fromLatin1(symbol)}});
    return items;
}

QVariantList HistoryWindowModel::deviceItems() const {
    QVariantList items;
    for (const auto& device : devices_) {
        // A peer is put together only to ask for its symbol; the history knows no more about the
        // device than these fields.
        TransferPeer peer{device.fingerprint, device.alias, device.model, device.type, ""};
        items.push_back(QVariantMap{
            {QStringLiteral("key"), HistorySidebarItem{std::nullopt, device.fingerprint}.text()},
            {QStringLiteral("title"), qstr(device.alias)},
            {QStringLiteral("symbol"), qstr(transferPeerSymbolName(peer))}});
    }
    return items;
}

QVariantList HistoryWindowModel::peerItems() const {
    QVariantList items;
    if (!options_.model)
        return items;
    // The position in this list is the peerIndex that resend expects.
    for (const auto& peer : options_.model->peers())
        items.push_back(qstr(peer.alias));
    return items;
}

// Asks the history itself, so it stays true when a search or filter leaves the list empty.
bool HistoryWindowModel::hasEntries() const { return !options_.history->entries().empty(); }

QString HistoryWindowModel::retention() const { return options_.history->retentionText(); }

// Nothing is kept here: retention() reads from the history, whose retentionChanged is passed on as
// changed.
void HistoryWindowModel::setRetention(const QString& raw) { options_.history->setRetentionText(raw); }

QVariantList HistoryWindowModel::retentions() const {
    QVariantList items;
    for (auto retention : allCases<HistoryRetention>())
        items.push_back(QVariantMap{
            {QStringLiteral("key"), qview(rawValue(retention))},
            {QStringLiteral("title"), windowText(std::string(title(retention)).c_str())}});
    return items;
}

QString HistoryWindowModel::previewPath() const {
    return previewURL_ ? qstr(previewURL_->string()) : QString();
}

// The files found when the selection or the list last changed; the disk isn't checked again.
QStringList HistoryWindowModel::previewFiles() const {
    QStringList files;
    for (const auto& file : selectedFiles_)
        files << qstr(file.string());
    return files;
}

FileAvailability HistoryWindowModel::availability(const Uuid& id) const {
    auto at = examined_.find(id);
    return at == examined_.end() ? FileAvailability::unknown : at->second.availability;
}

// MARK: Selection

std::vector<HistoryEntry> HistoryWindowModel::selectedEntries(const std::set<Uuid>& ids) const {
    std::vector<HistoryEntry> found;
    if (ids.empty())
        return found;
    // Walks the list instead of the ids, so the results come in the order shown, not in the order
    // of the set. Ids not in the list are passed over. The entries are copies and outlive a later
    // apply.
    for (const auto& section : sections_)
        for (const auto& entry : section.entries)
            if (ids.count(entry.id))
                found.push_back(entry);
    return found;
}

// Keeps only files that were delivered, have a path and exist at this moment. Each call goes to
// the disk on the calling thread.
std::vector<fs::path> HistoryWindowModel::selectedFileURLs(const std::set<Uuid>& ids) const {
    std::vector<fs::path> files;
    for (const auto& entry : selectedEntries(ids))
        for (const auto& file : entry.files)
            if (file.succeeded && file.path && fileExistsNow(*file.path))
                files.emplace_back(*file.path);
    return files;
}

void HistoryWindowModel::refreshSelectedFiles() { selectedFiles_ = selectedFileURLs(selection_); }

void HistoryWindowModel::setSelection(std::set<Uuid> ids) {
    // The old selection is needed to redraw only what differs: going from {A, B} to {B, C} touches
    // the rows of A and C and leaves B alone.
    const auto before = selection_;
    selection_ = std::move(ids);
    refreshSelectedFiles();
    for (const auto& id : before)
        if (!selection_.count(id))
            emitRowChanged(id);
    for (const auto& id : selection_)
        if (!before.count(id))
            emitRowChanged(id);
    emit changed();
}

// A plain click selects one row, Control toggles it, and Shift selects from the anchor to the row,
// adding to the selection if Control is held too. Shift with no anchor acts as if it weren't
// pressed.
void HistoryWindowModel::clickRow(int row, int modifiers) {
    const auto* entry = entryAt(row);
    if (!entry)
        return;
    auto chosen = selection_;
    if ((modifiers & Qt::ShiftModifier) && anchor_) {
        if (!(modifiers & Qt::ControlModifier))
            chosen.clear();
        // Both ends are valid rows, because apply drops the anchor whenever the rows change. The
        // anchor itself stays put: with anchor 3, Shift on 6 selects 3 to 6, and Shift on 1 then
        // selects 1 to 3.
        for (int r = std::min(*anchor_, row); r <= std::max(*anchor_, row); ++r)
            chosen.insert(entryAt(r)->id);
        setSelection(std::move(chosen));
        return;
    }
    if (modifiers & Qt::ControlModifier) {
        // erase returns 0 when the id wasn't selected, and then it is added.
        if (!chosen.erase(entry->id))
            chosen.insert(entry->id);
    } else {
        chosen = {entry->id};
    }
    anchor_ = row;
    setSelection(std::move(chosen));
}

// Selects the rows shown, not records hidden by the filter or search.
void HistoryWindowModel::selectAll() {
    std::set<Uuid> all;
    for (const auto& [id, row] : rowOf_)
        all.insert(id);
    setSelection(std::move(all));
}

int HistoryWindowModel::moveSelection(int from, int delta, bool extend) {
    // Must come first: with no rows the upper bound below would be -1, and clamp needs it to be no
    // less than the lower one.
    if (rows_.empty())
        return -1;
    const int last = static_cast<int>(rows_.size()) - 1;
    // A negative start means no current row: moving down begins at the first row, moving up at the
    // last. With 5 rows, -1 and a delta of -1 give 4, and 4 with a delta of 1 stays at 4.
    const int to = std::clamp(from < 0 ? (delta > 0 ? 0 : last) : from + delta, 0, last);
    clickRow(to, extend ? int(Qt::ShiftModifier) : 0);
    return to;
}

QStringList HistoryWindowModel::selectionIds() const {
    QStringList ids;
    for (const auto& entry : selectedEntries(selection_))
        ids << qstr(entry.id.toString());
    return ids;
}

QStringList HistoryWindowModel::contextIds(int row) const {
    const auto* entry = entryAt(row);
    if (!entry)
        return {};
    // A menu opened on a selected row acts on the whole selection; on another row it acts on that
    // row alone and leaves the selection as it is.
    if (selection_.count(entry->id))
        return selectionIds();
    return {qstr(entry->id.toString())};
}

std::set<Uuid> HistoryWindowModel::idsFrom(const QStringList& ids) const {
    std::set<Uuid> parsed;
    // Strings that aren't valid ids are dropped silently.
    for (const auto& id : ids)
        if (auto uuid = Uuid::parse(id.toStdString()))
            parsed.insert(*uuid);
    return parsed;
}

std::vector<std::string> HistoryWindowModel::textsOf(const std::set<Uuid>& ids) const {
    std::vector<std::string> texts;
    for (const auto& entry : selectedEntries(ids))
        if (entry.text)
            texts.push_back(*entry.text);
    return texts;
}

QVariantMap HistoryWindowModel::menuState(const QStringList& list) const {
    const auto ids = idsFrom(list);
    const auto files = selectedFileURLs(ids);
    const auto entries = selectedEntries(ids);
    const auto texts = textsOf(ids);
    // Looks at the records and not at the disk: received records with files offer the trash even
    // when those files are gone, while the reveal, preview and send items go by files found now.
    const bool trashable = std::any_of(entries.begin(), entries.end(), [](const HistoryEntry& e) {
        return e.direction == TransferDirection::incoming && !e.files.empty();
    });
    return {{QStringLiteral("canReveal"), !files.empty()},
            {QStringLiteral("canQuickLook"), !files.empty()},
            {QStringLiteral("canSendAgain"), !files.empty() || !texts.empty()},
            {QStringLiteral("showCopyText"), !texts.empty()},
            {QStringLiteral("showTrash"), trashable},
            {QStringLiteral("peers"), peerItems()}};
}

// MARK: Actions

void HistoryWindowModel::revealFiles(const std::set<Uuid>& ids) {
    auto files = selectedFileURLs(ids);
    if (!files.empty())
        options_.desktop->reveal(files);
}

void HistoryWindowModel::revealFiles(const QStringList& ids) { revealFiles(idsFrom(ids)); }

// What happens depends on how many files still exist: one is opened, after a question if need be;
// several are shown in their folder; with none, the texts of the records are copied.
void HistoryWindowModel::openSelection(const std::set<Uuid>& ids) {
    auto files = selectedFileURLs(ids);
    if (files.size() == 1) {
        // A file a peer chose opens at once only when it is plain data, as when it arrived.
        const auto entries = selectedEntries(ids);
        const bool received =
            std::any_of(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
                return e.direction == TransferDirection::incoming &&
                       std::any_of(e.files.begin(), e.files.end(), [&](const HistoryFile& f) {
                           return f.path && fs::path(*f.path) == files.front();
                       });
            });
        if (received && !safeToOpenAutomatically(files.front())) {
            // Set before asking, because openQuestion takes the file name for the alert from it.
            unsafeOpen_ = files.front();
            emit changed();
            options_.ask({windowText("Open this received file?"),
                          windowText("\u201C%1\u201D could run a program on this computer when it "
                                     "opens. Open it only if you trust its sender.")
                              .arg(openQuestion()),
                          {windowText("Open"), windowText("Cancel")},
                          AlertKind::warning},
                         [self = QPointer<HistoryWindowModel>(this)](int index) {
                             // Index 0 is the first button, "Open"; another answer counts as a
                             // refusal. Either way answerOpen clears the waiting file.
                             if (self)
                                 self->answerOpen(index == 0);
                         });
            return;
        }
        options_.desktop->open(files.front());
        return;
    }
    if (files.size() > 1) {
        options_.desktop->reveal(files);
        return;
    }
    auto texts = textsOf(ids);
    if (!texts.empty())
        copyTexts(texts);
}

void HistoryWindowModel::openSelection(const QStringList& ids) { openSelection(idsFrom(ids)); }

QString HistoryWindowModel::openQuestion() const {
    return unsafeOpen_ ? qstr(unsafeOpen_->filename().string()) : QString();
}

void HistoryWindowModel::answerOpen(bool open) {
    if (!unsafeOpen_)
        return;
    // Cleared before the file opens, so a second answer finds nothing waiting and does nothing.
    const auto file = *std::exchange(unsafeOpen_, std::nullopt);
    if (open)
        options_.desktop->open(file);
    emit changed();
}

void HistoryWindowModel::quickLook(const QStringList& ids) {
    // The selection comes first because the preview and its paging both work on the selected
    // files.
    setSelection(idsFrom(ids));
    toggleQuickLook();
}

void HistoryWindowModel::toggleQuickLook() {
    auto files = selectedFileURLs(selection_);
    if (files.empty())
        return;
    // With a preview showing, the same command closes it.
    if (!previewURL_)
        previewURL_ = files.front();
    else
        previewURL_.reset();
    emit changed();
}

void HistoryWindowModel::closePreview() {
    if (!previewURL_)
        return;
    previewURL_.reset();
    emit changed();
}

void HistoryWindowModel::pagePreview(int delta) {
    if (!previewURL_ || selectedFiles_.empty())
        return;
    auto at = std::find(selectedFiles_.begin(), selectedFiles_.end(), *previewURL_);
    const int count = static_cast<int>(selectedFiles_.size());
    // If the file shown has left the selection, paging counts from the first file.
    const int from = at == selectedFiles_.end() ? 0 : static_cast<int>(at - selectedFiles_.begin());
    // Wraps round at both ends. In C++ the remainder of a negative number is negative, so count is
    // added before the second remainder: with 3 files, going back from 0 gives -1, then 2.
    previewURL_ = selectedFiles_[static_cast<std::size_t>(((from + delta) % count + count) % count)];
    emit changed();
}

void HistoryWindowModel::copyTexts(const std::vector<std::string>& texts) {
    QStringList joined;
    for (const auto& text : texts)
        joined << qstr(text);
    options_.desktop->copyText(joined.join(QStringLiteral("\n\n")));
}

void HistoryWindowModel::copyTexts(const QStringList& ids) { copyTexts(textsOf(idsFrom(ids))); }

void HistoryWindowModel::deleteEntries(const std::set<Uuid>& ids, bool moveFilesToTrash) {
    if (ids.empty())
        return;
    auto kept = selection_;
    for (const auto& id : ids)
        kept.erase(id);
    // The ids leave the selection before their records go, so the selected files no longer include
    // any that are about to move to the trash.
    setSelection(std::move(kept));
    options_.history->deleteEntries(ids, moveFilesToTrash);
}

void HistoryWindowModel::deleteEntries(const QStringList& ids, bool moveFilesToTrash) {
    deleteEntries(idsFrom(ids), moveFilesToTrash);
}

void HistoryWindowModel::clearHistory() {
    setSelection({});
    options_.history->clear();
}

void HistoryWindowModel::askToClear() {
    options_.ask({windowText("Clear all transfer history?"),
                  windowText("Received files stay where they are."),
                  {windowText("Clear History"), windowText("Cancel")},
                  AlertKind::warning},
                 [self = QPointer<HistoryWindowModel>(this)](int index) {
                     // The alert may be answered after the window has closed, hence the test of
                     // self.
                     if (self && index == 0)
                         self->clearHistory();
                 });
}

void HistoryWindowModel::resend(const QStringList& ids, int peerIndex) {
    // The index comes from a menu built earlier, so it is checked against the peers there are now.
    if (!options_.model || peerIndex < 0 ||
        peerIndex >= static_cast<int>(options_.model->peers().size()))
        return;
    resend(idsFrom(ids), options_.model->peers()[static_cast<std::size_t>(peerIndex)]);
}

void HistoryWindowModel::resend(const std::set<Uuid>& ids, const Peer& peer) {
    auto files = selectedFileURLs(ids);
    // The files go in one transfer, unlike the texts below.
    if (!files.empty() && options_.model)
        options_.model->send(files, peer);
    for (const auto& text : textsOf(ids)) {
        // Each text goes on its own turn of the loop, none waiting for another.
        QPointer<HistoryWindowModel> self(this);
        QMetaObject::invokeMethod(
            this, [self, text, peer] { if (self) self->resendText(text, peer); },
            Qt::QueuedConnection);
    }
}

// Sends one text as a new transfer, or tells the user why it can't. The checks run in order: an
// empty text, then discovery not yet introduced, then an engine that is still absent after
// start().
void HistoryWindowModel::resendText(const std::string& text, const Peer& peer) {
    auto desktop = options_.desktop;
    const auto title = windowText("Couldn't send to ") + qstr(peer.alias);
    // Captures the desktop and the title rather than this, since the send may finish after this
    // object is gone.
    auto fail = [desktop, title](const QString& message) { desktop->alert(title, message); };
    if (QString::fromStdString(text).trimmed().isEmpty()) {
        fail(windowText("There's nothing to send."));
        return;
    }
    auto* model = options_.model;
    const auto notSetUp =
        windowText("Open Tidewick once and allow it to find devices on your network.");
    if (!model || !model->discoveryIntroduced()) {
        fail(notSetUp);
        return;
    }
    // The engine is asked for only after start(), and may still be null then.
    model->start();
    auto engine = model->engine();
    if (!engine) {
        fail(notSetUp);
        return;
    }
    // The alert is shown even when the window has gone: the model outlives it.
    model->bridge().start(model,
                          engine->send(text, peer, std::nullopt, OutgoingText::defaultDirectory()),
                          [fail](std::exception_ptr error, Uuid) {
                              // A null error means the text was sent; nothing is shown then.
                              if (error)
                                  fail(errorMessage(error));
                          });
}

// MARK: Files of a row

void HistoryWindowModel::examine(int row) {
    const auto* entry = entryAt(row);
    if (!entry)
        return;
    const auto hash = std::hash<HistoryEntry>{}(*entry);
    // Once per version of the entry: a changed entry (a located file) is examined again.
    if (auto seen = examined_.find(entry->id); seen != examined_.end() && seen->second.entryHash == hash)
        return;
    // Stored before the check begins, so asking for the same row again meanwhile doesn't start a
    // second one. A record with no delivered paths stays "unknown".
    examined_[entry->id] = Examined{hash, FileAvailability::unknown, {}};
    auto paths = deliveredPaths(*entry);
    if (paths.empty())
        return;
    QPointer<HistoryWindowModel> self(this);
    // The entry is copied because the list may be replaced while the disk is being read.
    QThreadPool::globalInstance()->start([self, entry = *entry, hash, paths] {
        std::vector<std::string> existing;
        for (const auto& path : paths)
            if (fileExistsNow(path))
                existing.push_back(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, entry, hash, existing] {
                if (!self)
                    return;
                auto at = self->examined_.find(entry.id);
                // The record may have changed and been examined again meanwhile; this older answer
                // must not overwrite the newer one.
                if (at == self->examined_.end() || at->second.entryHash != hash)
                    return;
                at->second.availability = historyAvailability(entry, existing);
                self->emitRowChanged(entry.id);
                if (existing.empty())
                    return;
                // The first delivered file still on disk supplies the picture for the row.
                const auto path = QString::fromStdString(existing.front());
                auto* cache = self->options_.thumbnails;
                if (cache->cached(path)) {
                    at->second.thumbnail = thumbnailSource(path);
                    self->emitRowChanged(entry.id);
                    return;
                }
                cache->thumbnail(path, 32, self->options_.displayScale, self.data(),
                                 [self, id = entry.id, hash, path](QImage image) {
                                     // Looked up afresh, as the map may have changed while the
                                     // thumbnail was made. Without an image the row keeps its
                                     // availability and simply has no picture.
                                     auto found = self->examined_.find(id);
                                     if (image.isNull() || found == self->examined_.end() ||
                                         found->second.entryHash != hash)
                                         return;
                                     found->second.thumbnail = thumbnailSource(path);
                                     self->emitRowChanged(id);
                                 });
            },
            Qt::QueuedConnection);
    });
}

// Asks the user where the first missing file is now, then looks beside it for the others. Each
// file found is written into the record through the history's update; the changed record gets a
// new hash, so its row can be examined again.
void HistoryWindowModel::locate(int row) {
    const auto* found = entryAt(row);
    if (!found || !options_.chooser)
        return;
    // Copied because the chooser answers later, when the pointer may no longer hold.
    const auto entry = *found;
    std::vector<HistoryFile> missing;
    // A delivered file with no recorded path counts as missing too; files that never arrived
    // don't.
    for (const auto& file : entry.files)
        if (file.succeeded && (!file.path || !fileExistsNow(*file.path)))
            missing.push_back(file);
    if (missing.empty())
        return;
    ChooserRequest request;
    request.title = windowText("Where is “%1” now?").arg(qstr(missing.front().displayName()));
    request.acceptLabel = windowText("Choose");
    QPointer<HistoryWindowModel> self(this);
    options_.chooser->choose(request, [self, entry, missing](ChooserAnswer answer) {
        if (!self || answer.paths.empty())
            return;
        auto* history = self->options_.history;
        const auto chosen = answer.paths.front();
        // The chosen file is taken at the user's word, without the size check the guesses below
        // must pass.
        history->update(entry.id, [&](HistoryEntry& e) { relocateFile(e, missing.front().id, chosen); });
        const auto folder = chosen.parent_path();
        // The rest are guessed by name, so a file there counts only when it is the one received:
        // a wrong guess would later go to the trash with its record.
        for (std::size_t i = 1; i < missing.size(); ++i) {
            // If a.jpg and b.jpg are missing and the user picks a.jpg in a folder, b.jpg is looked
            // for in that same folder.
            const auto beside = folder / missing[i].displayName();
            if (matchesRecord(missing[i], beside))
                history->update(entry.id,
                                [&](HistoryEntry& e) { relocateFile(e, missing[i].id, beside); });
        }
    });
}

}  // namespace tidewick::app
