/*
 * Turns the state of the application model into the footer's texts, symbol names and row layout,
 * and passes the footer's actions back to that model. The free functions are rules over plain
 * values; the presenter feeds them with what the model holds at that moment, or with fixed
 * fallbacks while there is no model. For the layout, measured widths arrive as a map, become
 * FooterPieces, are summed per row, and the first row that fits is returned by name. Changes of
 * the model and of its devices are forwarded as one signal, after which bindings read their values
 * again.
 */
#include "app/mainwindow/board_footer.h"

#include <QCoreApplication>

#include "app/core/devices_model.h"

namespace tidewick::app {

namespace {
// The context is part of the key under which a translation is found, so changing it would leave
// these texts untranslated.
QString footerText(const char* text) {
    return QCoreApplication::translate("BoardFooter", text);
}
}  // namespace

QString footerLayoutName(FooterLayout layout) {
    switch (layout) {
        case FooterLayout::wide:
            return QStringLiteral("wide");
        case FooterLayout::medium:
            return QStringLiteral("medium");
        case FooterLayout::compact:
            break;
    }
    return QStringLiteral("compact");
}

FooterPieces FooterPieces::fromMap(const QVariantMap& map) {
    // A misspelt key or a value that is no number gives a width of 0 without any error, and the
    // row then seems narrower than it is.
    auto width = [&](const char* key) { return map.value(QLatin1String(key)).toDouble(); };
    FooterPieces pieces;
    pieces.prefix = width("prefix");
    pieces.name = width("name");
    pieces.separator = width("separator");
    pieces.networkFull = width("networkFull");
    pieces.networkIcon = width("networkIcon");
    pieces.pillFull = width("pillFull");
    pieces.pillIcon = width("pillIcon");
    pieces.warningFull = width("warningFull");
    pieces.warningIcon = width("warningIcon");
    pieces.addButton = width("addButton");
    pieces.moreMenu = width("moreMenu");
    pieces.pickButton = width("pickButton");
    pieces.warningShown = map.value(QStringLiteral("warningShown")).toBool();
    return pieces;
}

// Counts the pieces while summing them, because the spacing depends on how many there are. Compact
// without a warning has six: name, separator, network icon, gap, menu and pick button. If these
// add up to 212, the gap's 12 included, the row needs 32 + 212 + 50 = 294.
double footerRowWidth(FooterLayout layout, const FooterPieces& p) {
    const bool wide = layout == FooterLayout::wide;
    const bool compact = layout == FooterLayout::compact;
    double sum = 0;
    int items = 0;
    auto add = [&](double width) {
        sum += width;
        ++items;
    };
    // Prefix and name count as one piece, since the prefix width already holds the gap between
    // them.
    add((compact ? 0 : p.prefix) + p.name);
    add(p.separator);
    add(wide ? p.networkFull : p.networkIcon);
    if (!compact) {
        add(p.separator);
        add(wide ? p.pillFull : p.pillIcon);
    }
    if (p.warningShown)
        add(wide ? p.warningFull : p.warningIcon);
    // The gap is a piece too, so spacing falls on both sides of it: the two halves of the bar stay
    // at least 10 + 12 + 10 = 32 apart.
    add(footerMinimumGap);
    add(compact ? p.moreMenu : p.addButton);
    add(p.pickButton);
    return 2 * footerSideInset + sum + footerSpacing * (items - 1);
}

FooterLayout chooseFooterLayout(double available, const FooterPieces& pieces) {
    // Compact isn't measured, as it is the answer anyway once the other two fail. A row exactly as
    // wide as the space counts as fitting.
    for (auto layout : {FooterLayout::wide, FooterLayout::medium})
        if (footerRowWidth(layout, pieces) <= available)
            return layout;
    return FooterLayout::compact;
}

QString networkSymbolName(const AppModel::NetworkKind& network) {
    using Kind = AppModel::NetworkKind::Kind;
    switch (network.kind) {
        case Kind::wifi:
            return QStringLiteral("wifi");
        case Kind::wired:
            return QStringLiteral("cable.connector");
        case Kind::other:
            return QStringLiteral("network");
        case Kind::none:
            break;
    }
    return QStringLiteral("wifi.slash");
}

QString networkSymbolWords(const AppModel::NetworkKind& network) {
    using Kind = AppModel::NetworkKind::Kind;
    // A missing name and an empty one both end up empty here, so the checks below need only one
    // test.
    const auto name = network.name ? QString::fromStdString(*network.name) : QString();
    switch (network.kind) {
        case Kind::wifi:
            return name.isEmpty() ? footerText("On Wi-Fi")
                                  : footerText("On the Wi-Fi network %1").arg(name);
        case Kind::wired:
            return name.isEmpty() ? footerText("On a wired network")
                                  : footerText("On the wired network %1").arg(name);
        case Kind::other:
            return footerText("On a local network");
        case Kind::none:
            break;
    }
    return footerText("Not on a network");
}

bool receiveWarningShown(const EngineStatus::Server& server) {
    using Kind = EngineStatus::Server::Kind;
    return server.kind == Kind::portInUse || server.kind == Kind::failed;
}

QString receiveWarningHelp(FooterLayout layout) {
    return layout == FooterLayout::wide ? footerText("Open the troubleshooter")
                                        : footerText("Can't receive");
}

QString footerNameAccessibleName(const QString& alias) {
    return footerText("This computer is %1. Rename").arg(alias);
}

void BoardFooterPresenter::setAppModel(AppModel* model) {
    // Setting the same model again must not connect twice, or each change would be announced
    // twice.
    if (model == model_)
        return;
    if (model_) {
        // The old links are cut before the pointer is replaced, because the old device list is
        // reached through it. A model already destroyed reads as null here, and Qt has dropped its
        // connections itself.
        disconnect(model_, nullptr, this, nullptr);
        disconnect(&model_->devices(), nullptr, this, nullptr);
    }
    model_ = model;
    if (model_) {
        connect(model_, &AppModel::changed, this, &BoardFooterPresenter::changed);
        connect(&model_->devices(), &DevicesModel::changed, this, &BoardFooterPresenter::changed);
    }
    // Sent for a null model too, so that views switch to the fallback values.
    emit changed();
}

QObject* BoardFooterPresenter::appModelObject() const {
    return model_;
}

void BoardFooterPresenter::setAppModelObject(QObject* model) {
    // An object of another type casts to null and so clears the model.
    setAppModel(qobject_cast<AppModel*>(model));
}

QObject* BoardFooterPresenter::devicesObject() const {
    return model_ ? &model_->devices() : nullptr;
}

QString BoardFooterPresenter::alias() const {
    return model_ ? model_->aliasText() : QString();
}

QString BoardFooterPresenter::networkTitle() const {
    return model_ ? model_->networkTitle() : footerText("No network");
}

QString BoardFooterPresenter::networkSymbol() const {
    return networkSymbolName(model_ ? model_->network() : AppModel::NetworkKind{});
}

QString BoardFooterPresenter::networkWords() const {
    return networkSymbolWords(model_ ? model_->network() : AppModel::NetworkKind{});
}

bool BoardFooterPresenter::warningShown() const {
    return model_ && receiveWarningShown(model_->status().server);
}

bool BoardFooterPresenter::canAct() const {
    return model_ && model_->isRunning();
}

QString BoardFooterPresenter::layoutFor(double available, const QVariantMap& pieces) const {
    return footerLayoutName(chooseFooterLayout(available, FooterPieces::fromMap(pieces)));
}

QString BoardFooterPresenter::warningHelp(const QString& layout) const {
    // Medium may be treated as compact here because receiveWarningHelp gives both the same text.
    return receiveWarningHelp(layout == QLatin1String("wide") ? FooterLayout::wide
                                                              : FooterLayout::compact);
}

void BoardFooterPresenter::rename(const QString& text) {
    if (model_)
        model_->setAlias(text.toStdString());
}

void BoardFooterPresenter::addByAddress() {
    // Checked at the moment of the call, so a click that comes after the engine stopped does
    // nothing.
    if (canAct())
        model_->showSheet(QStringLiteral("addByAddress"));
}

void BoardFooterPresenter::pickFiles() {
    if (canAct())
        model_->chooseFiles(std::nullopt);
}

void BoardFooterPresenter::openTroubleshooter() {
    // Needs a model but no running engine, so the troubleshooter can be opened while nothing runs.
    if (model_)
        model_->showSheet(QStringLiteral("troubleshooter"));
}

}  // namespace tidewick::app
