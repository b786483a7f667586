#pragma once
// The maker's six help links (documentation, guides, support, website, terms, privacy) and the
// ways they reach the user: the Help menu of the main window (through `HelpLinks`), a widget
// submenu for menus built in code, and the about window's link row.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <vector>

class QMenu;
class QWidget;

namespace tidewick::app {

struct QuillionHelpLink {
    QString title;       // menus
    QString shortTitle;  // the about window's row
    QUrl url;
    bool startsSection = false;  // a separator comes before it in a menu

    QString id() const { return url.toString(); }
    friend bool operator==(const QuillionHelpLink&, const QuillionHelpLink&) = default;

    // Always the six links, in menu order (none when the maker's base address is unusable).
    static std::vector<QuillionHelpLink> links(const QString& appID, const QString& appName);
    // The about window's row: every link but the website.
    static std::vector<QuillionHelpLink> aboutLinks(const QString& appID, const QString& appName);
};

namespace QuillionHelpMenu {
// A submenu titled `title` holding the registered product's links, a separator before the
// website; choosing one opens it in the browser.
QMenu* makeMenu(const QString& title, QWidget* parent = nullptr);
// The action of every item of such a menu: opens the item's address (its data), if it is one.
void openItem(const QVariant& data);
}  // namespace QuillionHelpMenu

// The help links as QML sees them, for the registered product.
class HelpLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Maps of title, shortTitle, url (text) and startsSection.
    Q_PROPERTY(QVariantList links READ links CONSTANT)

public:
    explicit HelpLinks(QObject* parent = nullptr) : QObject(parent) {}
    QVariantList links() const;
    // The about window's row, with `appName` as the product name.
    Q_INVOKABLE QVariantList aboutLinks(const QString& appName) const;
    // Opens a web page; false when the address is not one.
    Q_INVOKABLE bool open(const QString& url) const;
};

}  // namespace tidewick::app
