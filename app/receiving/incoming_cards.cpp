/*
 * Turns an incoming request or text into the values and actions that QML binds to. The request
 * card owns the request and the selected ids, and its file model reads both by reference, so a
 * selection change is written to the card's set first and then announced to the views. Decisions
 * leave through callbacks: the request card sends one only if its guards allow it, while the text
 * card lets the first answer win. Arming is a one-way switch, set at once or by a timer. The
 * expiry clock stands apart and recomputes its remaining seconds from the wall clock on each tick.
 */
#include "app/receiving/incoming_cards.h"

#include "app/receiving/incoming_images.h"
#include "app/receiving/incoming_texts.h"
#include "kit/common/format.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick::app {

namespace {

// QML gets times as milliseconds in a double: 1.5 s after the epoch becomes 1500.
double milliseconds(Timestamp t) {
    return unixSeconds(t) * 1000.0;
}

// Names are one line in the header: long ones are cut well before they cost layout time.
constexpr int aliasLimit = 256;

}  // namespace

// MARK: Countdown

ExpiryClock::ExpiryClock(QObject* parent) : QObject(parent) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &ExpiryClock::tick);
    timer_.start();
}

// Gives a reference to the one shared function, so assigning to the result changes the time source
// of every ExpiryClock at once.
std::function<Timestamp()>& ExpiryClock::clock() {
    static std::function<Timestamp()> now = wallClockNow;
    return now;
}

void ExpiryClock::setExpiresAt(double ms) {
    expiresAt_ = ms;
    // Ticks at once, or the old countdown would stand until the timer next fires, up to a second
    // later.
    tick();
}

void ExpiryClock::tick() {
    // The rest is worked out anew from the deadline, not counted down, so late or missed ticks add
    // no error. The division undoes the milliseconds: 90000 becomes 90 s.
    seconds_ = incoming::countdownSeconds(timestampFromUnix(expiresAt_ / 1000.0), clock()());
    emit changed();
}

QString ExpiryClock::text() const {
    return incoming::countdownText(seconds_);
}

QString ExpiryClock::accessibleText() const {
    return incoming::countdownAccessibleText(seconds_);
}

// MARK: Files

IncomingFilesModel::IncomingFilesModel(const IncomingRequest& request,
                                       const std::set<std::string>& selected, QObject* parent)
    : QAbstractListModel(parent), request_(request), selected_(selected) {
    // One key per file, in file order, because data() looks keys up by row. A file without a
    // usable picture still gets an empty key, or later rows would show their neighbour's preview.
    previewKeys_.reserve(request.files.size());
    for (const auto& file : request.files) {
        const bool picture =
            file.preview && file.preview->starts_with("data:image/") &&
            static_cast<qsizetype>(file.preview->size()) < incoming::maxPreviewBytes * 2;
        previewKeys_.push_back(picture ? incoming_previews::add(*file.preview) : QString());
    }
}

// The preview store is shared and outlives the model, so the entries added by the constructor have
// to be taken out here.
IncomingFilesModel::~IncomingFilesModel() {
    for (const auto& key : previewKeys_)
        if (!key.isEmpty())
            incoming_previews::remove(key);
}

int IncomingFilesModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(request_.files.size());
}

QVariant IncomingFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& file = request_.files[static_cast<std::size_t>(index.row())];
    const auto name =
        QString::fromUtf8(file.fileName.data(), static_cast<qsizetype>(file.fileName.size()));
    // The size comes with the request and may be negative; it then shows as zero bytes.
    const auto sizeText =
        QString::fromStdString(formatByteCount(std::max<std::int64_t>(file.size, 0)));
    switch (role) {
        case fileNameRole:
            return incoming::displayText(name, 1024);
        case labelRole:
            return incoming::displayText(incoming::lastPathComponent(name), 255);
        case sizeTextRole:
            return sizeText;
        case selectedRole:
            // Selection goes by file id, not by row.
            return selected_.contains(file.id);
        case previewRole:
            return incoming_previews::source(previewKeys_[static_cast<std::size_t>(index.row())],
                                             file.preview);
        case iconRole:
            return typeIconName(name);
        case accessibleRole:
            return QStringLiteral("%1, %2").arg(incoming::displayText(name, 1024), sizeText);
        default:
            return {};
    }
}

QHash<int, QByteArray> IncomingFilesModel::roleNames() const {
    return {{fileNameRole, "fileName"},         {labelRole, "label"},
            {sizeTextRole, "sizeText"},         {selectedRole, "selected"},
            {previewRole, "previewSource"},     {iconRole, "iconName"},
            {accessibleRole, "accessibleLabel"}};
}

void IncomingFilesModel::selectionChanged() {
    // An empty list has no last row to name. Only the selected role is announced, so names, icons
    // and previews need not be read again.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {selectedRole});
}

// MARK: Request card

IncomingRequestCard::IncomingRequestCard(IncomingRequest request, bool trusted, QObject* parent)
    : QObject(parent),
      request_(std::move(request)),
      trusted_(trusted),
      files_(request_, selected_, this) {
    // All files start selected. The model was built while the set was still empty, which is fine
    // because it keeps a reference and looks only when asked. The members must stay declared in
    // the order request, selection, model.
    for (const auto& file : request_.files)
        selected_.insert(file.id);
}

QString IncomingRequestCard::alias() const {
    return incoming::displayText(request_.sender.alias, aliasLimit);
}

QString IncomingRequestCard::fullAlias() const {
    return incoming::displayText(request_.sender.alias);
}

QString IncomingRequestCard::symbolName() const {
    return incoming::peerSymbolName(request_.sender);
}

QString IncomingRequestCard::caption() const {
    return incoming::summary(request_);
}

QString IncomingRequestCard::accessibleLabel() const {
    return QStringLiteral("%1 %2").arg(alias(), caption());
}

double IncomingRequestCard::expiresAt() const {
    return milliseconds(request_.expiresAt);
}

QString IncomingRequestCard::selectionText() const {
    return incoming::selectionText(request_, selected_);
}

QString IncomingRequestCard::selectionButtonTitle() const {
    return allSelected() ? QStringLiteral("Select None") : QStringLiteral("Select All");
}

void IncomingRequestCard::arm() {
    // The exchange gives the old value, so the signal goes out on the first call only.
    if (!std::exchange(armed_, true))
        emit armedChanged();
}

void IncomingRequestCard::armAfter(int milliseconds) {
    // With the card as context, the timer's call is dropped if the card is destroyed first.
    QTimer::singleShot(milliseconds, this, &IncomingRequestCard::arm);
}

void IncomingRequestCard::toggle(int row) {
    // A single file has no checkbox, so its row cannot be toggled.
    if (!showsCheckboxes() || row < 0 || row >= fileCount())
        return;
    const auto& id = request_.files[static_cast<std::size_t>(row)].id;
    // erase() gives the number removed: 0 means the id was not selected, so it is added instead.
    if (!selected_.erase(id))
        selected_.insert(id);
    files_.selectionChanged();
    emit selectionChanged();
}

void IncomingRequestCard::toggleAll() {
    // A partial selection is completed first: with 2 of 3 selected this selects all 3, and the
    // next call clears them.
    if (allSelected()) {
        selected_.clear();
    } else {
        for (const auto& file : request_.files)
            selected_.insert(file.id);
    }
    // Two audiences: the model's signal refreshes the rows' checkboxes, the card's own refreshes
    // the summary text, button title and canAccept.
    files_.selectionChanged();
    emit selectionChanged();
}

void IncomingRequestCard::decide(IncomingDecision decision) {
    if (onDecision)
        onDecision(std::move(decision));
}

void IncomingRequestCard::decline() {
    decide(IncomingDecision::decline());
}

void IncomingRequestCard::accept() {
    if (canAccept() && armed_)
        decide(IncomingDecision::accept(selected_));
}

void IncomingRequestCard::acceptAlways() {
    // The empty second argument means no chosen folder; saveTo() passes one there.
    if (canAccept() && canAlwaysAccept())
        decide(IncomingDecision::accept(selected_, std::nullopt, true));
}

void IncomingRequestCard::saveTo() {
    if (!canAccept() || !chooseFolder)
        return;
    const auto message = QStringLiteral("Choose where to save the files from %1.").arg(alias());
    // The selection at the moment of the choice; the host drops the answer when the request
    // is no longer the one on screen.
    QPointer<IncomingRequestCard> self(this);
    // The answer may come after the card is gone, hence the guarded pointer. A cancelled chooser
    // gives no folder and leaves the card undecided.
    chooseFolder(message, [self](std::optional<std::filesystem::path> folder) {
        if (self && folder)
            self->decide(IncomingDecision::accept(self->selected_, std::move(folder)));
    });
}

// MARK: Text card

TextMessageCard::TextMessageCard(std::string text, TransferPeer sender, bool trusted,
                                 std::optional<Timestamp> expiresAt, QObject* parent)
    : QObject(parent),
      text_(std::move(text)),
      sender_(std::move(sender)),
      trusted_(trusted),
      expiresAt_(expiresAt),
      link_(incoming::openableLink(text_)) {}

QString TextMessageCard::alias() const {
    return incoming::displayText(sender_.alias, aliasLimit);
}

QString TextMessageCard::fullAlias() const {
    return incoming::displayText(sender_.alias);
}

QString TextMessageCard::symbolName() const {
    return incoming::peerSymbolName(sender_);
}

QString TextMessageCard::caption() const {
    return incoming::isLink(text_) ? QStringLiteral("sent you a link")
                                   : QStringLiteral("sent you a message");
}

QString TextMessageCard::text() const {
    // The message itself keeps its lines; only characters that reorder or hide text go.
    const auto raw = QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size()));
    QString shown;
    // Cleaned line by line and joined again, so empty lines survive: "a\n\nb" splits into "a", ""
    // and "b" and gets both breaks back. The length limit holds for each line, not for the whole
    // text.
    const auto lines = raw.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            shown.append(QLatin1Char('\n'));
        shown.append(incoming::displayText(lines[i], 1 << 20));
    }
    return shown;
}

double TextMessageCard::expiresAt() const {
    // 0 stands for no deadline; hasExpiry() tells the two apart.
    return expiresAt_ ? milliseconds(*expiresAt_) : 0;
}

QString TextMessageCard::dismissTitle() const {
    // A deadline exists only for a text that still awaits an answer, which can be declined;
    // otherwise there is nothing left but to close it.
    return expiresAt_ ? QStringLiteral("Decline") : QStringLiteral("Close");
}

QString TextMessageCard::dismissHelp() const {
    return expiresAt_ ? QStringLiteral(
                            "Tells the sender you didn\u2019t accept the text. Copy "
                            "accepts it; after the countdown it is declined.")
                      : QString();
}

QString TextMessageCard::link() const {
    // Shown fully encoded, so a space reads as %20 and the address appears in plain ASCII.
    return link_ ? link_->toString(QUrl::FullyEncoded) : QString();
}

QString TextMessageCard::accessibleLabel() const {
    return QStringLiteral("Message from %1").arg(alias());
}

void TextMessageCard::arm() {
    if (!std::exchange(armed_, true))
        emit armedChanged();
}

void TextMessageCard::armAfter(int milliseconds) {
    QTimer::singleShot(milliseconds, this, &TextMessageCard::arm);
}

void TextMessageCard::dismiss() {
    // done_ is shared with accept(): whichever answer comes first counts, and later ones do
    // nothing.
    if (std::exchange(done_, true))
        return;
    if (onDismiss)
        onDismiss();
}

void TextMessageCard::open() {
    if (!link_ || done_)
        return;
    if (openUrl)
        openUrl(*link_);
    // Accepting comes last, since its callback may lead the host to take the card down.
    accept();
}

void TextMessageCard::copy() {
    if (!armed_ || done_)
        return;
    // Copies the message as received, not the cleaned form that text() shows.
    if (copyText)
        copyText(QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size())));
    accept();
}

void TextMessageCard::accept() {
    // Set before the callback runs, so a call that comes back into the card finds it already
    // answered.
    if (std::exchange(done_, true))
        return;
    if (onAccept)
        onAccept();
}

}  // namespace tidewick::app
