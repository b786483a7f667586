#pragma once
// The history window's state and rules: the sidebar's choice, the search, the day sections of
// the list (computed off the main thread while the window shows, the last 150 ms of typing at
// once, and applied only by the newest run), the selection with the existing files it names,
// what each row shows and what became of its files, and the actions on entries: show in folder,
// open, preview, copy texts, delete, clear, and send again. QML binds to it; it holds every rule.

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/alerts.h"
#include "app/core/desktop_services.h"
#include "app/core/engine_bridge.h"
#include "app/core/file_chooser.h"
#include "app/history/history_controller.h"
#include "app/history/history_rows.h"
#include "app/history/thumbnail_cache.h"
#include "kit/automation/history_query.h"

namespace tidewick::app {

class AppModel;

// The sidebar's choice: a filter, or one device by fingerprint. Written "filter:<raw>" or
// "device:<fingerprint>"; an empty text is no choice, which lists what "All" lists.
struct HistorySidebarItem {
    std::optional<HistoryFilter> filter;
    std::optional<std::string> device;
    static std::optional<HistorySidebarItem> parse(const QString& text);
    QString text() const;
    friend bool operator==(const HistorySidebarItem&, const HistorySidebarItem&) = default;
};

class HistoryWindowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString sidebar READ sidebarText WRITE setSidebarText NOTIFY changed)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QVariantList filters READ filters CONSTANT)
    Q_PROPERTY(QVariantList devices READ deviceItems NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList peers READ peerItems NOTIFY changed)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY changed)
    Q_PROPERTY(int selectedFileCount READ selectedFileCount NOTIFY changed)
    Q_PROPERTY(bool hasEntries READ hasEntries NOTIFY changed)
    Q_PROPERTY(QString retention READ retention WRITE setRetention NOTIFY changed)
    Q_PROPERTY(QVariantList retentions READ retentions CONSTANT)
    Q_PROPERTY(QString previewPath READ previewPath NOTIFY changed)
    Q_PROPERTY(QStringList previewFiles READ previewFiles NOTIFY changed)
    // The name of a received file that could run code, waiting for the person to confirm that
    // it opens; empty when nothing waits.
    Q_PROPERTY(QString openQuestion READ openQuestion NOTIFY changed)

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        TitleRole,
        TitleHelpRole,
        SubtitleRole,
        TileSymbolRole,
        DirectionSymbolRole,
        RouteSymbolRole,
        RouteLabelRole,
        StatusTextRole,
        StatusEmphasisedRole,
        StatusHelpRole,
        AvailabilityRole,
        ThumbnailRole,
        AccessibleLabelRole,
        SelectedRole,
        DayTitleRole,
    };

    struct Options {
        HistoryController* history = nullptr;
        AppModel* model = nullptr;  // peers and sending; none: "No Devices Nearby"
        std::shared_ptr<DesktopServices> desktop;
        std::shared_ptr<MainTimers> timers;
        std::shared_ptr<FileChooser> chooser;
        ThumbnailCache* thumbnails = nullptr;
        std::function<std::string()> timeZone;
        std::function<Timestamp()> now;
        qreal displayScale = 1;
        // Whether the sections are computed from the start (the window shows).
        bool active = true;
        // Replaces the query (tests make it slow); runs off the main thread.
        std::function<std::vector<HistoryDaySection>(const HistoryController::List&, HistoryFilter,
                                                     const std::optional<std::string>&,
                                                     const std::string&, const std::string&)>
            query;
        // Asks a question in the application's alert and calls back with the chosen button's
        // index, now or later (askAlertLater by default).
        std::function<void(const AlertQuestion&, std::function<void(int)>)> ask;
    };
    static constexpr int searchPauseMilliseconds = 150;

    explicit HistoryWindowModel(Options options, QObject* parent = nullptr);
    ~HistoryWindowModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // State.
    QString sidebarText() const;
    void setSidebarText(const QString& text);
    const std::optional<HistorySidebarItem>& sidebar() const { return sidebar_; }
    QString search() const { return search_; }
    void setSearch(const QString& text);
    // "loading", "empty" (nothing at all), "noResults" (a search found nothing) or "list".
    QString detail() const;
    QVariantList filters() const;
    QVariantList deviceItems() const;
    QVariantList peerItems() const;
    int selectionCount() const { return static_cast<int>(selection_.size()); }
    int selectedFileCount() const { return static_cast<int>(selectedFiles_.size()); }
    bool hasEntries() const;
    QString retention() const;
    void setRetention(const QString& raw);
    QVariantList retentions() const;
    QString previewPath() const;
    QStringList previewFiles() const;
    QString openQuestion() const;
    bool isActive() const { return active_; }
    // While inactive, changes of the history only mark the sections out of date; they are
    // computed again on activation.
    void setActive(bool on);
    // Active exactly while `window` shows, as the window itself reports it.
    Q_INVOKABLE void followWindow(QWindow* window);

    const std::vector<HistoryDaySection>& sections() const { return sections_; }
    const std::vector<HistoryDevice>& devices() const { return devices_; }
    const std::set<Uuid>& selection() const { return selection_; }
    void setSelection(std::set<Uuid> ids);
    const std::vector<std::filesystem::path>& selectedFiles() const { return selectedFiles_; }
    const std::optional<std::filesystem::path>& previewURL() const { return previewURL_; }
    // How many times the query ran, and whether a run is still pending (tests).
    int computations() const { return computations_; }
    bool settled() const { return !pending_; }
    FileAvailability availability(const Uuid& id) const;

    // Derived selections, in display order.
    std::vector<HistoryEntry> selectedEntries(const std::set<Uuid>& ids) const;
    std::vector<std::filesystem::path> selectedFileURLs(const std::set<Uuid>& ids) const;

    // The list's selection, by row.
    Q_INVOKABLE void clickRow(int row, int modifiers);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE int moveSelection(int from, int delta, bool extend);
    // The rows a context menu acts on: the selection when the row is in it, else the row.
    Q_INVOKABLE QStringList contextIds(int row) const;
    // What the context menu for those IDs shows, computed once when it opens.
    Q_INVOKABLE QVariantMap menuState(const QStringList& ids) const;
    Q_INVOKABLE QStringList selectionIds() const;

    // Actions.
    Q_INVOKABLE void revealFiles(const QStringList& ids);
    Q_INVOKABLE void openSelection(const QStringList& ids);
    // The answer to `openQuestion`: opens the file, or forgets it.
    Q_INVOKABLE void answerOpen(bool open);
    Q_INVOKABLE void quickLook(const QStringList& ids);
    Q_INVOKABLE void toggleQuickLook();
    Q_INVOKABLE void closePreview();
    Q_INVOKABLE void pagePreview(int delta);
    Q_INVOKABLE void copyTexts(const QStringList& ids);
    Q_INVOKABLE void deleteEntries(const QStringList& ids, bool moveFilesToTrash);
    Q_INVOKABLE void clearHistory();
    // "Clear History…": asks first, and clears once the person has confirmed.
    Q_INVOKABLE void askToClear();
    Q_INVOKABLE void resend(const QStringList& ids, int peerIndex);
    Q_INVOKABLE void examine(int row);
    Q_INVOKABLE void locate(int row);

    void copyTexts(const std::vector<std::string>& texts);
    void resend(const std::set<Uuid>& ids, const Peer& peer);
    void resendText(const std::string& text, const Peer& peer);
    void deleteEntries(const std::set<Uuid>& ids, bool moveFilesToTrash);
    void openSelection(const std::set<Uuid>& ids);
    void revealFiles(const std::set<Uuid>& ids);

signals:
    void changed();
    // Only when the sidebar's devices differ: the sidebar is rebuilt from them.
    void devicesChanged();
    // A run of the query was applied (tests, benchmarks).
    void sectionsApplied();

private:
    struct Row {
        std::size_t section;
        std::size_t index;
    };
    struct Examined {
        std::size_t entryHash = 0;
        FileAvailability availability = FileAvailability::unknown;
        QString thumbnail;
    };
    struct Computed {
        std::vector<HistoryDaySection> sections;
        std::vector<QString> dayTitles;
        std::vector<HistoryDevice> devices;
        std::string zone;
    };

    void recompute();
    void apply(Computed computed);
    void refreshSelectedFiles();
    void emitRowChanged(const Uuid& id);
    const HistoryEntry* entryAt(int row) const;
    std::set<Uuid> idsFrom(const QStringList& ids) const;
    std::vector<std::string> textsOf(const std::set<Uuid>& ids) const;

    Options options_;
    std::optional<HistorySidebarItem> sidebar_ = HistorySidebarItem{HistoryFilter::all, {}};
    QString search_;
    std::vector<HistoryDaySection> sections_;
    std::vector<QString> dayTitles_;
    // The time zone of the sections shown.
    std::string zone_;
    std::vector<HistoryDevice> devices_;
    std::vector<Row> rows_;
    struct UuidHash {
        std::size_t operator()(const Uuid& id) const noexcept {
            std::size_t h = 0;
            std::memcpy(&h, id.bytes.data(), sizeof h);  // random bits already
            return h;
        }
    };
    std::unordered_map<Uuid, int, UuidHash> rowOf_;
    std::set<Uuid> selection_;
    std::optional<int> anchor_;
    std::vector<std::filesystem::path> selectedFiles_;
    std::optional<std::filesystem::path> previewURL_;
    std::optional<std::filesystem::path> unsafeOpen_;
    std::map<Uuid, Examined> examined_;
    std::uint64_t generation_ = 0;
    // The newest generation, for the workers to see when their run was overtaken.
    std::shared_ptr<std::atomic<std::uint64_t>> latest_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::function<void()> cancelPause_;
    bool pending_ = false;
    int computations_ = 0;
    bool active_ = true;
    // The sections miss changes made while inactive.
    bool outdated_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The search as the window tests it: blank when only white space other than line breaks.
bool searchIsBlank(const QString& search);

}  // namespace tidewick::app
