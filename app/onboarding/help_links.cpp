/*
 * Builds the list of help links for a product and hands it out as a widget menu or as maps for
 * QML. Both forms start from QuillionHelpLink::links, so order, titles and addresses are decided
 * in one place. The product comes from the MakerProduct registration, except that the about row
 * takes its name from the caller. A chosen link ends in openWebPage on either path.
 */
#include "app/onboarding/help_links.h"

#include <QAction>
#include <QMenu>
#include <QVariantMap>

#include "app/onboarding/maker_links.h"
#include "app/onboarding/web_pages.h"

namespace tidewick::app {

std::vector<QuillionHelpLink> QuillionHelpLink::links(const QString& appID,
                                                      const QString& appName) {
    // Every address is built on the base, so without one the entries would lead nowhere; callers
    // get an empty list instead.
    if (QuillionLinks::base().isEmpty())
        return {};
    return {
        {appName + QStringLiteral(" Documentation"), QStringLiteral("Docs"),
         QuillionLinks::docs(appID), false},
        {appName + QStringLiteral(" Guides"), QStringLiteral("Guides"),
         QuillionLinks::guides(appID), false},
        {QStringLiteral("Contact Support"), QStringLiteral("Support"), QuillionLinks::support(),
         false},
        {QStringLiteral("Quillion Website"), QStringLiteral("Website"), QuillionLinks::website(),
         true},
        {QStringLiteral("Terms of Use"), QStringLiteral("Terms"), QuillionLinks::terms(), false},
        {QStringLiteral("Privacy Policy"), QStringLiteral("Privacy"), QuillionLinks::privacy(),
         false},
    };
}

std::vector<QuillionHelpLink> QuillionHelpLink::aboutLinks(const QString& appID,
                                                           const QString& appName) {
    auto all = links(appID, appName);
    // The website is found by its address, not by its position, so the list can be reordered
    // without touching this.
    std::erase_if(all, [](const QuillionHelpLink& link) {
        return link.url == QuillionLinks::website();
    });
    return all;
}

namespace QuillionHelpMenu {

void openItem(const QVariant& data) {
    // The exact type check matters because canConvert alone would also accept a string.
    if (data.canConvert<QUrl>() && data.metaType() == QMetaType::fromType<QUrl>())
        openWebPage(data.toUrl());
}

QMenu* makeMenu(const QString& title, QWidget* parent) {
    auto* menu = new QMenu(title, parent);
    const auto product = MakerProduct::registered();
    for (const auto& link : QuillionHelpLink::links(product.identifier, product.name)) {
        if (link.startsSection)
            menu->addSeparator();
        auto* action = menu->addAction(link.title);
        action->setData(link.url);
        // The action is also the context object, so the connection ends with it and the captured
        // pointer cannot outlive it.
        QObject::connect(action, &QAction::triggered, action,
                         [action] { openItem(action->data()); });
    }
    return menu;
}

}  // namespace QuillionHelpMenu

namespace {
// The address travels as text, and HelpLinks::open turns it back into a QUrl. The keys are the
// names QML reads, so renaming one breaks its users.
QVariantList helpLinkMaps(const std::vector<QuillionHelpLink>& links) {
    QVariantList maps;
    for (const auto& link : links)
        maps.append(QVariantMap{{QStringLiteral("title"), link.title},
                                {QStringLiteral("shortTitle"), link.shortTitle},
                                {QStringLiteral("url"), link.url.toString()},
                                {QStringLiteral("startsSection"), link.startsSection}});
    return maps;
}
}  // namespace

QVariantList HelpLinks::links() const {
    // QML treats the links property as constant, so the product must be registered before the
    // first read.
    const auto product = MakerProduct::registered();
    return helpLinkMaps(QuillionHelpLink::links(product.identifier, product.name));
}

QVariantList HelpLinks::aboutLinks(const QString& appName) const {
    return helpLinkMaps(
        QuillionHelpLink::aboutLinks(MakerProduct::registered().identifier, appName));
}

bool HelpLinks::open(const QString& url) const {
    return openWebPage(QUrl(url));
}

}  // namespace tidewick::app
