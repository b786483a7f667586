import QtQuick
import Tidewick.Design
import Tidewick.App

// The first run's window: the walk-through, shown instead of the main window until its last
// step is left.
Window {
    id: window

    property QtObject walk
    property QtObject application
    property QtObject receivingPreferences

    title: qsTr("Welcome to Tidewick")
    width: 720
    height: 600
    minimumWidth: 560
    minimumHeight: 440
    visible: false
    color: themed.environment.windowBackground

    BrandThemed {
        id: themed
        anchors.fill: parent

        OnboardingView {
            objectName: "onboardingView"
            anchors.fill: parent
            environment: themed.environment
            onboarding: window.walk
            appModel: window.application
            receiving: window.receivingPreferences
        }
    }
}
