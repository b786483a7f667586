#pragma once
// The bar under the board: this computer's name (and renaming it), its network, who may see it,
// whether it can receive, and adding a device by address or picking files. It keeps no copy of
// the models: every value is read from the application model when asked.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "app/core/app_model.h"

namespace tidewick::app {

enum class FooterLayout { wide, medium, compact };

QString footerLayoutName(FooterLayout layout);

// Ideal widths of the footer's pieces as drawn; the rows are put together from them.
struct FooterPieces {
    double prefix = 0;  // "This computer is" and the 4-point gap after it
    double name = 0;    // the alias and the pencil
    double separator = 0;
    double networkFull = 0;
    double networkIcon = 0;
    double pillFull = 0;
    double pillIcon = 0;
    double warningFull = 0;
    double warningIcon = 0;
    double addButton = 0;
    double moreMenu = 0;
    double pickButton = 0;
    bool warningShown = false;

    // From a map whose keys are the field names; missing keys read as 0.
    static FooterPieces fromMap(const QVariantMap& map);
};

inline constexpr double footerSideInset = 16;
inline constexpr double footerSpacing = 10;
inline constexpr double footerMinimumGap = 12;

// The ideal width of a row, insets included.
double footerRowWidth(FooterLayout layout, const FooterPieces& pieces);
// The first of wide, medium and compact whose row fits; compact when none does.
FooterLayout chooseFooterLayout(double available, const FooterPieces& pieces);

QString networkSymbolName(const AppModel::NetworkKind& network);
// What the network symbol means, said as a sentence: its tooltip and its spoken name.
QString networkSymbolWords(const AppModel::NetworkKind& network);
// Only a server that could not listen: not while it starts, stops or listens.
bool receiveWarningShown(const EngineStatus::Server& server);
QString receiveWarningHelp(FooterLayout layout);
QString footerNameAccessibleName(const QString& alias);

class BoardFooterPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The application model; without one the footer shows nothing to act on.
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY changed)
    Q_PROPERTY(QObject* devices READ devicesObject NOTIFY changed)
    Q_PROPERTY(QString alias READ alias NOTIFY changed)
    Q_PROPERTY(QString nameAccessibleName READ nameAccessibleName NOTIFY changed)
    Q_PROPERTY(QString networkTitle READ networkTitle NOTIFY changed)
    Q_PROPERTY(QString networkSymbol READ networkSymbol NOTIFY changed)
    Q_PROPERTY(QString networkWords READ networkWords NOTIFY changed)
    Q_PROPERTY(bool warningShown READ warningShown NOTIFY changed)
    // Adding a device and picking files need the engine.
    Q_PROPERTY(bool canAct READ canAct NOTIFY changed)

public:
    using QObject::QObject;

    void setAppModel(AppModel* model);
    QObject* appModelObject() const;
    void setAppModelObject(QObject* model);
    QObject* devicesObject() const;

    QString alias() const;
    QString nameAccessibleName() const { return footerNameAccessibleName(alias()); }
    QString networkTitle() const;
    QString networkSymbol() const;
    QString networkWords() const;
    bool warningShown() const;
    bool canAct() const;

    Q_INVOKABLE QString layoutFor(double available, const QVariantMap& pieces) const;
    Q_INVOKABLE QString warningHelp(const QString& layout) const;

    // The rename popover's commit; the model cleans the name again and ignores an unchanged one.
    Q_INVOKABLE void rename(const QString& text);
    Q_INVOKABLE void addByAddress();
    Q_INVOKABLE void pickFiles();
    Q_INVOKABLE void openTroubleshooter();

signals:
    void changed();

private:
    QPointer<AppModel> model_;
};

}  // namespace tidewick::app
