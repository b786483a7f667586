#pragma once
// What the Receiving settings page shows and does beyond binding a control to a preference:
// the save-folder row (name, tooltip, choose, show, reset), the photos-and-videos picker, the
// acceptance caption, and the message when a chosen folder cannot be used. Every change goes
// through the ReceivingPreferences, which stores it at once.

#include <QtQml/qqml.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/core/desktop_services.h"
#include "app/core/preferences.h"

namespace tidewick::app {

// QML reads the preference objects through their properties; it never makes one.
struct ReceivingPreferencesForeign {
    Q_GADGET
    QML_FOREIGN(tidewick::app::ReceivingPreferences)
    QML_ANONYMOUS
};
struct MediaReceivePreferencesForeign {
    Q_GADGET
    QML_FOREIGN(tidewick::app::MediaReceivePreferences)
    QML_ANONYMOUS
};

// The colours the settings window draws with beside the theme's.
class SettingsStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor brandRed READ brandRed CONSTANT)

public:
    QColor brandRed() const;
    // The tint of the window's controls: the theme's accent where it has one, else brandRed.
    Q_INVOKABLE QColor tint(const QString& themeID, bool dark) const;
};

class ReceivingSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tidewick::app::ReceivingPreferences* preferences READ preferences WRITE
                   setPreferences NOTIFY changed)
    Q_PROPERTY(QString folderName READ folderName NOTIFY changed)
    Q_PROPERTY(QString folderTooltip READ folderTooltip NOTIFY changed)
    Q_PROPERTY(bool folderIsDefault READ folderIsDefault NOTIFY changed)
    Q_PROPERTY(bool separateMedia READ separateMedia NOTIFY changed)
    Q_PROPERTY(QString mediaOption READ mediaOption NOTIFY changed)
    Q_PROPERTY(QString mediaTooltip READ mediaTooltip NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool captionWarning READ captionWarning NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    static inline const QString saveFolderPrompt =
        QStringLiteral("Choose where received files are saved.");
    static inline const QString mediaFolderPrompt =
        QStringLiteral("Choose where photos and videos should go.");

    explicit ReceivingSettingsModel(QObject* parent = nullptr);

    ReceivingPreferences* preferences() const { return preferences_; }
    void setPreferences(ReceivingPreferences* preferences);
    void setDesktop(DesktopServices& desktop) { desktop_ = &desktop; }

    QString folderName() const;
    QString folderTooltip() const;
    bool folderIsDefault() const;
    bool separateMedia() const;
    QString mediaOption() const;
    QString mediaTooltip() const;
    QString caption() const;
    bool captionWarning() const;
    // Why the last chosen folder was not taken, else a failed write of the settings.
    QString message() const;

    // "Choose Folder…": a usable chosen folder becomes the save folder.
    Q_INVOKABLE void chooseSaveFolder();
    // "Use Downloads/Tidewick".
    Q_INVOKABLE void resetSaveFolder();
    // "Show in Folder": makes the folder (a failure is ignored), then shows it.
    Q_INVOKABLE void showSaveFolder();
    // The photos-and-videos picker: false clears the media folder, true asks for one.
    Q_INVOKABLE void setSeparateMedia(bool separate);

signals:
    void changed();

private:
    // Asks for a folder and hands a usable one to `take`; anything else leaves all as it was.
    void choose(const QString& prompt, const std::filesystem::path& current,
                std::function<void(std::filesystem::path)> take);
    void setMessage(QString message);

    QPointer<ReceivingPreferences> preferences_;
    QMetaObject::Connection connection_;
    DesktopServices* desktop_;
    QString message_;
};

}  // namespace tidewick::app
